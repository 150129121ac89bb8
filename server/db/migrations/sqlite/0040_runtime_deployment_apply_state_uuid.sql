CREATE TABLE runtime_deployment_apply_states_rebuilt (
  deployment_id BLOB NOT NULL REFERENCES runtime_deployments (id) ON DELETE CASCADE,
  gateway_id TEXT NOT NULL,
  release_version INTEGER NOT NULL CHECK (release_version > 0),
  content_hash TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  PRIMARY KEY (deployment_id, gateway_id)
);

INSERT INTO runtime_deployment_apply_states_rebuilt
  (deployment_id, gateway_id, release_version, content_hash, applied_at)
SELECT deployment_id, gateway_id, release_version, content_hash, applied_at
FROM runtime_deployment_apply_states;

DROP TABLE runtime_deployment_apply_states;

ALTER TABLE runtime_deployment_apply_states_rebuilt RENAME TO runtime_deployment_apply_states;

CREATE INDEX runtime_deployment_apply_states_gateway_idx
  ON runtime_deployment_apply_states (gateway_id, applied_at DESC);
