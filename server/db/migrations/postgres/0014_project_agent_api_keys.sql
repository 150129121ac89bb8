DROP TABLE endpoint_api_keys;

CREATE TABLE api_keys (
  id UUID PRIMARY KEY,
  project_id UUID NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  key_type TEXT NOT NULL CONSTRAINT api_keys_key_type_check CHECK (key_type IN ('project', 'agent')),
  agent_id TEXT,
  permissions JSONB NOT NULL CONSTRAINT api_keys_permissions_check CHECK (
    CASE WHEN jsonb_typeof(permissions) = 'object' THEN
      permissions ?& ARRAY['chatCompletions', 'agents', 'project']
      AND (permissions - ARRAY['chatCompletions', 'agents', 'project']) = '{}'::jsonb
      AND (permissions -> 'chatCompletions') IN ('"none"', '"access"')
      AND (permissions -> 'agents') IN ('"none"', '"read"', '"write"')
      AND (permissions -> 'project') IN ('"none"', '"read"', '"write"')
    ELSE FALSE END
  ),
  key_prefix TEXT NOT NULL,
  key_hash BYTEA NOT NULL UNIQUE,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  revoked_at TIMESTAMPTZ,
  CONSTRAINT api_keys_agent_id_check CHECK ((key_type = 'agent') = (agent_id IS NOT NULL))
);

CREATE INDEX api_keys_project_created_idx ON api_keys (project_id, created_at DESC);

CREATE INDEX api_keys_project_active_idx ON api_keys (project_id, key_type)
  WHERE revoked_at IS NULL;
