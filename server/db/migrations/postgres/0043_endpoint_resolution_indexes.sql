-- Endpoint resolution starts from the model text: an endpoint slug or id, a profile slug or an
-- agent id, each through its own index; endpoints are then reached by binding or profile.
CREATE INDEX agent_endpoints_binding_idx ON agent_endpoints (binding_id);

CREATE INDEX agent_endpoints_profile_idx ON agent_endpoints (profile_id);

CREATE INDEX agent_profiles_slug_idx ON agent_profiles (slug);

CREATE INDEX agent_bindings_agent_idx ON agent_bindings (agent_id);
