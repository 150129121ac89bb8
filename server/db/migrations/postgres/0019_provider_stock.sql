CREATE TABLE provider_stock (
  id UUID PRIMARY KEY,
  provider_key TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  provider_type TEXT NOT NULL,
  base_url TEXT NOT NULL,
  config JSONB NOT NULL DEFAULT '{}',
  encrypted_secret_json TEXT NOT NULL,
  secret_keys TEXT[] NOT NULL DEFAULT '{}',
  display_secret TEXT,
  status TEXT NOT NULL DEFAULT 'configured',
  last_checked_at TIMESTAMPTZ,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE TABLE project_provider_assignments (
  project_id UUID NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  provider_key TEXT NOT NULL REFERENCES provider_stock (provider_key) ON DELETE CASCADE,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  PRIMARY KEY (project_id, provider_key)
);

-- 1. One stock provider per key, from the most recently updated connection with that key.
INSERT INTO provider_stock
  (id, provider_key, name, provider_type, base_url, config, encrypted_secret_json, secret_keys,
   display_secret, status, last_checked_at, created_at, updated_at)
SELECT DISTINCT ON (provider_key)
  id, provider_key, name, provider_type, base_url, config, encrypted_secret_json, secret_keys,
  display_secret, status, last_checked_at, created_at, updated_at
FROM provider_connections
ORDER BY provider_key, updated_at DESC, id;

-- 2. Every App is assigned the providers it had a connection for.
INSERT INTO project_provider_assignments (project_id, provider_key, created_at)
SELECT project_id, provider_key, MIN(created_at)
FROM provider_connections
GROUP BY project_id, provider_key
ON CONFLICT DO NOTHING;
