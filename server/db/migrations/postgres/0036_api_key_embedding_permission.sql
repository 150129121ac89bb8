ALTER TABLE api_keys DROP CONSTRAINT api_keys_permissions_check;

-- Keys issued before embeddings existed do not gain them; new keys have them by default.
UPDATE api_keys
SET permissions = permissions || '{"embeddings": "none"}'
WHERE NOT permissions ? 'embeddings';

ALTER TABLE api_keys ALTER COLUMN permissions SET DEFAULT
  '{"chatCompletions": "access", "embeddings": "access", "speech": "none", "transcriptions": "none", "realtime": "none", "runtime": "none", "agents": "none", "project": "none"}';

ALTER TABLE api_keys ADD CONSTRAINT api_keys_permissions_check CHECK (
  CASE WHEN jsonb_typeof(permissions) = 'object' THEN
    permissions ?& ARRAY['chatCompletions', 'embeddings', 'speech', 'transcriptions', 'realtime',
                         'runtime', 'agents', 'project']
    AND (permissions - ARRAY['chatCompletions', 'embeddings', 'speech', 'transcriptions',
                             'realtime', 'runtime', 'agents', 'project']) = '{}'::jsonb
    AND (permissions -> 'chatCompletions') IN ('"none"', '"access"')
    AND (permissions -> 'embeddings') IN ('"none"', '"access"')
    AND (permissions -> 'speech') IN ('"none"', '"access"')
    AND (permissions -> 'transcriptions') IN ('"none"', '"access"')
    AND (permissions -> 'realtime') IN ('"none"', '"access"')
    AND (permissions -> 'runtime') IN ('"none"', '"access"')
    AND (permissions -> 'agents') IN ('"none"', '"read"', '"write"')
    AND (permissions -> 'project') IN ('"none"', '"read"', '"write"')
  ELSE FALSE END
);
