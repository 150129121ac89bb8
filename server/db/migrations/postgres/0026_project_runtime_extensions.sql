ALTER TABLE api_keys DROP CONSTRAINT api_keys_permissions_check;

UPDATE api_keys SET permissions = permissions || '{"runtime": "none"}';

ALTER TABLE api_keys ALTER COLUMN permissions SET DEFAULT
  '{"chatCompletions": "access", "speech": "none", "transcriptions": "none", "realtime": "none", "runtime": "none", "agents": "none", "project": "none"}';

ALTER TABLE api_keys ADD CONSTRAINT api_keys_permissions_check CHECK (
  CASE WHEN jsonb_typeof(permissions) = 'object' THEN
    permissions ?& ARRAY['chatCompletions', 'speech', 'transcriptions', 'realtime', 'runtime',
                         'agents', 'project']
    AND (permissions - ARRAY['chatCompletions', 'speech', 'transcriptions', 'realtime', 'runtime',
                             'agents', 'project']) = '{}'::jsonb
    AND (permissions -> 'chatCompletions') IN ('"none"', '"access"')
    AND (permissions -> 'speech') IN ('"none"', '"access"')
    AND (permissions -> 'transcriptions') IN ('"none"', '"access"')
    AND (permissions -> 'realtime') IN ('"none"', '"access"')
    AND (permissions -> 'runtime') IN ('"none"', '"access"')
    AND (permissions -> 'agents') IN ('"none"', '"read"', '"write"')
    AND (permissions -> 'project') IN ('"none"', '"read"', '"write"')
  ELSE FALSE END
);

CREATE TABLE project_runtime_extensions (
  project_id UUID PRIMARY KEY REFERENCES projects (id) ON DELETE CASCADE,
  extension_id TEXT NOT NULL CHECK (extension_id ~ '^[A-Za-z0-9._:-]{3,128}$'),
  enabled BOOLEAN NOT NULL DEFAULT TRUE,
  active_release_ref TEXT CHECK (
    active_release_ref IS NULL
    OR (char_length(active_release_ref) BETWEEN 1 AND 512
      AND active_release_ref !~ '[[:cntrl:]]')
  ),
  metadata JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(metadata) = 'object'),
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX project_runtime_extensions_extension_idx
  ON project_runtime_extensions (extension_id);
