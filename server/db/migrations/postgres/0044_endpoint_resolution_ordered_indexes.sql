-- Endpoint resolution takes a profile's or a binding's enabled endpoints oldest first (then by id)
-- straight from the index and stops at the first one the App lists; profiles by slug and bindings by
-- agent id give their ids from the index too. These replace the narrower indexes on the same columns.
DROP INDEX agent_endpoints_profile_idx;

CREATE INDEX agent_endpoints_profile_enabled_created_idx
  ON agent_endpoints (profile_id, enabled, created_at, id, binding_id);

DROP INDEX agent_endpoints_binding_idx;

CREATE INDEX agent_endpoints_binding_enabled_created_idx
  ON agent_endpoints (binding_id, enabled, created_at, id);

DROP INDEX agent_profiles_slug_idx;

CREATE INDEX agent_profiles_slug_id_idx ON agent_profiles (slug, id);

DROP INDEX agent_bindings_agent_idx;

CREATE INDEX agent_bindings_agent_id_idx ON agent_bindings (agent_id, id);
