CREATE TABLE projects (
  id UUID PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT,
  gateway_id TEXT NOT NULL,
  service_id TEXT NOT NULL,
  access_key_prefix TEXT NOT NULL,
  access_key_hash BYTEA NOT NULL UNIQUE,
  enabled BOOLEAN NOT NULL DEFAULT TRUE,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE UNIQUE INDEX projects_service_id_idx ON projects (service_id);

CREATE TABLE project_bindings (
  project_id UUID NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  binding_id UUID NOT NULL REFERENCES agent_bindings (id) ON DELETE CASCADE,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  PRIMARY KEY (project_id, binding_id)
);
