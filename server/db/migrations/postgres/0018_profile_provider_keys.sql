-- The provider key of every binding: its configured `providerKey`, else the `providerId` that a
-- session of its gateway announced (connected sessions first, then the most recently seen), else
-- its provider.
CREATE TEMPORARY TABLE binding_provider_keys ON COMMIT DROP AS
SELECT b.id AS binding_id, b.profile_id, b.provider, b.agent_id, b.created_at,
  COALESCE(
    NULLIF(b.config ->> 'providerKey', ''),
    (
      SELECT s.metadata ->> 'providerId'
      FROM agent_gateway_sessions s
      WHERE s.gateway_id = b.gateway_id AND COALESCE(s.metadata ->> 'providerId', '') <> ''
      ORDER BY s.status = 'connected' DESC, s.last_seen_at DESC
      LIMIT 1
    ),
    b.provider
  ) AS provider_key
FROM agent_bindings b;

-- 1. Versions of profiles with bindings record the key of the profile's earliest binding.
UPDATE agent_profile_versions v
SET source = v.source || jsonb_build_object('providerKey', k.provider_key)
FROM (
  SELECT DISTINCT ON (profile_id) profile_id, provider_key
  FROM binding_provider_keys
  ORDER BY profile_id, created_at, binding_id
) k
WHERE k.profile_id = v.profile_id;

-- 2. A capability takes the key of the earliest binding of its profile with its provider and agent.
UPDATE agent_profile_capabilities c
SET provider_key = k.provider_key
FROM agent_profile_versions v, (
  SELECT DISTINCT ON (profile_id, provider, agent_id) profile_id, provider, agent_id, provider_key
  FROM binding_provider_keys
  ORDER BY profile_id, provider, agent_id, created_at, binding_id
) k
WHERE v.id = c.profile_version_id
  AND k.profile_id = v.profile_id
  AND k.provider = c.provider_type
  AND k.agent_id = c.resource_id;
