ALTER TABLE api_keys ADD COLUMN permissions JSONB NOT NULL
  DEFAULT '{"chatCompletions": "access", "agents": "none", "project": "none"}'
  CONSTRAINT api_keys_permissions_check CHECK (
    CASE WHEN jsonb_typeof(permissions) = 'object' THEN
      permissions ?& ARRAY['chatCompletions', 'agents', 'project']
      AND (permissions - ARRAY['chatCompletions', 'agents', 'project']) = '{}'::jsonb
      AND (permissions -> 'chatCompletions') IN ('"none"', '"access"')
      AND (permissions -> 'agents') IN ('"none"', '"read"', '"write"')
      AND (permissions -> 'project') IN ('"none"', '"read"', '"write"')
    ELSE FALSE END
  );

-- Keys that existed before keep the permissions they had.
UPDATE api_keys k
SET permissions = c.permissions
FROM api_key_permissions_carried c
WHERE c.api_key_id = k.id;

DROP TABLE api_key_permissions_carried;
