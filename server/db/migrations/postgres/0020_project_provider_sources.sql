ALTER TABLE provider_connections
  ADD COLUMN source_kind TEXT NOT NULL DEFAULT 'registry'
    CONSTRAINT provider_connections_source_kind_check CHECK (source_kind IN ('registry', 'custom')),
  ADD COLUMN source_key TEXT;

-- 1. Existing connections came from the registry entry of their provider type.
UPDATE provider_connections SET source_key = provider_type WHERE source_key IS NULL;

ALTER TABLE provider_connections ALTER COLUMN source_key SET NOT NULL;

-- 2. An assignment becomes a connection of its App copied from the stock provider, unless the App
-- already has a connection with that key.
INSERT INTO provider_connections
  (id, project_id, provider_key, name, provider_type, base_url, config, encrypted_secret_json,
   secret_keys, display_secret, status, last_checked_at, source_kind, source_key, created_at,
   updated_at)
SELECT gen_random_uuid(), a.project_id, s.provider_key, s.name, s.provider_type, s.base_url,
  s.config, s.encrypted_secret_json, s.secret_keys, s.display_secret, s.status,
  s.last_checked_at, 'custom', s.provider_key, a.created_at, s.updated_at
FROM project_provider_assignments a
JOIN provider_stock s ON s.provider_key = a.provider_key
ON CONFLICT (project_id, provider_key) DO NOTHING;

DROP TABLE project_provider_assignments;

ALTER TABLE provider_stock RENAME TO custom_providers;

ALTER TABLE custom_providers RENAME CONSTRAINT provider_stock_pkey TO custom_providers_pkey;

ALTER TABLE custom_providers
  RENAME CONSTRAINT provider_stock_provider_key_key TO custom_providers_provider_key_key;
