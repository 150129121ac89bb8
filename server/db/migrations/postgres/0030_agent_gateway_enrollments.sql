ALTER TABLE agent_gateway_credentials ADD COLUMN owner_user_id TEXT;

CREATE INDEX agent_gateway_credentials_owner_idx
  ON agent_gateway_credentials (owner_user_id) WHERE owner_user_id IS NOT NULL;

CREATE TABLE agent_gateway_enrollments (
  id UUID PRIMARY KEY,
  project_id UUID NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  owner_user_id TEXT NOT NULL,
  token_hash BYTEA NOT NULL UNIQUE,
  expires_at TIMESTAMPTZ NOT NULL,
  consumed_at TIMESTAMPTZ,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX agent_gateway_enrollments_active_idx
  ON agent_gateway_enrollments (expires_at) WHERE consumed_at IS NULL;

-- A credential without an owner takes the owner of the Apps on its gateway, when they agree on one.
UPDATE agent_gateway_credentials c
SET owner_user_id = o.owner_user_id
FROM (
  SELECT gateway_id, MIN(owner_user_id) AS owner_user_id
  FROM projects
  WHERE owner_user_id IS NOT NULL
  GROUP BY gateway_id
  HAVING COUNT(DISTINCT owner_user_id) = 1
) o
WHERE c.gateway_id = o.gateway_id AND c.owner_user_id IS NULL;
