ALTER TABLE api_keys DROP CONSTRAINT IF EXISTS api_keys_permissions_check;

UPDATE api_keys SET permissions = permissions - 'game' WHERE permissions ? 'game';

ALTER TABLE api_keys ALTER COLUMN permissions SET DEFAULT
  '{"chatCompletions": "access", "speech": "none", "transcriptions": "none", "realtime": "none", "agents": "none", "project": "none"}';

ALTER TABLE api_keys ADD CONSTRAINT api_keys_permissions_check CHECK (
  CASE WHEN jsonb_typeof(permissions) = 'object' THEN
    permissions ?& ARRAY['chatCompletions', 'speech', 'transcriptions', 'realtime', 'agents',
                         'project']
    AND (permissions - ARRAY['chatCompletions', 'speech', 'transcriptions', 'realtime', 'agents',
                             'project']) = '{}'::jsonb
    AND (permissions -> 'chatCompletions') IN ('"none"', '"access"')
    AND (permissions -> 'speech') IN ('"none"', '"access"')
    AND (permissions -> 'transcriptions') IN ('"none"', '"access"')
    AND (permissions -> 'realtime') IN ('"none"', '"access"')
    AND (permissions -> 'agents') IN ('"none"', '"read"', '"write"')
    AND (permissions -> 'project') IN ('"none"', '"read"', '"write"')
  ELSE FALSE END
);
