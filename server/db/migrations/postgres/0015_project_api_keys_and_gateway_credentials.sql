ALTER TABLE api_keys ADD COLUMN scope_mode TEXT;

-- An agent key becomes a key limited to selected bindings; every other key reaches all of them.
UPDATE api_keys SET scope_mode = CASE WHEN key_type = 'agent' THEN 'selected' ELSE 'all' END;

ALTER TABLE api_keys ALTER COLUMN scope_mode SET NOT NULL;

ALTER TABLE api_keys ADD CONSTRAINT api_keys_scope_mode_check
  CHECK (scope_mode IN ('all', 'selected'));

CREATE TABLE api_key_agent_scopes (
  api_key_id UUID NOT NULL REFERENCES api_keys (id) ON DELETE CASCADE,
  binding_id UUID NOT NULL REFERENCES agent_bindings (id) ON DELETE CASCADE,
  PRIMARY KEY (api_key_id, binding_id)
);

-- An agent key is scoped to every binding of its App that reaches its agent.
INSERT INTO api_key_agent_scopes (api_key_id, binding_id)
SELECT k.id, b.id
FROM api_keys k
JOIN project_bindings pb ON pb.project_id = k.project_id
JOIN agent_bindings b ON b.id = pb.binding_id
WHERE k.key_type = 'agent' AND b.agent_id = k.agent_id;

-- The permissions leave this table for one version; they are kept aside so that the next version
-- puts every key's own permissions back instead of the default.
CREATE TABLE api_key_permissions_carried (
  api_key_id UUID PRIMARY KEY REFERENCES api_keys (id) ON DELETE CASCADE,
  permissions JSONB NOT NULL
);

INSERT INTO api_key_permissions_carried (api_key_id, permissions)
SELECT id, permissions FROM api_keys;

DROP INDEX api_keys_project_active_idx;

ALTER TABLE api_keys DROP CONSTRAINT api_keys_agent_id_check;

ALTER TABLE api_keys DROP CONSTRAINT api_keys_key_type_check;

ALTER TABLE api_keys DROP CONSTRAINT api_keys_permissions_check;

ALTER TABLE api_keys DROP COLUMN key_type, DROP COLUMN agent_id, DROP COLUMN permissions;

CREATE INDEX api_keys_project_active_idx ON api_keys (project_id, scope_mode)
  WHERE revoked_at IS NULL;

ALTER TABLE endpoint_traces DROP CONSTRAINT endpoint_traces_resource_check;

ALTER TABLE endpoint_traces ADD CONSTRAINT endpoint_traces_resource_check
  CHECK (endpoint_id IS NOT NULL OR project_id IS NOT NULL);

CREATE TABLE agent_gateway_credentials (
  gateway_id TEXT PRIMARY KEY,
  credential_prefix TEXT NOT NULL,
  credential_hash BYTEA NOT NULL UNIQUE,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  last_used_at TIMESTAMPTZ,
  revoked_at TIMESTAMPTZ
);

CREATE INDEX agent_gateway_credentials_active_idx
  ON agent_gateway_credentials (gateway_id) WHERE revoked_at IS NULL;
