-- Profiles belong to Apps and serve immutable numbered versions.
ALTER TABLE agent_profiles
  ADD COLUMN project_id UUID REFERENCES projects (id) ON DELETE CASCADE,
  ADD COLUMN archived_at TIMESTAMPTZ,
  ADD COLUMN active_version_id UUID;

ALTER TABLE agent_profiles DROP CONSTRAINT agent_profiles_slug_key;

ALTER TABLE agent_profiles ADD CONSTRAINT agent_profiles_id_project_key UNIQUE (id, project_id);

CREATE TABLE agent_profile_versions (
  id UUID PRIMARY KEY,
  profile_id UUID NOT NULL REFERENCES agent_profiles (id) ON DELETE CASCADE,
  version_number INTEGER NOT NULL CHECK (version_number > 0),
  persona JSONB NOT NULL DEFAULT '{"files": {}}' CHECK (jsonb_typeof(persona) = 'object'),
  runtime JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(runtime) = 'object'),
  presentation JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(presentation) = 'object'),
  source JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(source) = 'object'),
  content_hash TEXT NOT NULL,
  change_summary TEXT,
  archived_at TIMESTAMPTZ,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  UNIQUE (profile_id, version_number),
  UNIQUE (id, profile_id)
);

CREATE INDEX agent_profile_versions_profile_created_idx
  ON agent_profile_versions (profile_id, version_number DESC);

ALTER TABLE agent_profiles ADD CONSTRAINT agent_profiles_active_version_fk
  FOREIGN KEY (active_version_id, id) REFERENCES agent_profile_versions (id, profile_id)
  DEFERRABLE INITIALLY DEFERRED;

CREATE TABLE agent_profile_capabilities (
  id UUID PRIMARY KEY,
  profile_version_id UUID NOT NULL REFERENCES agent_profile_versions (id) ON DELETE CASCADE,
  kind TEXT NOT NULL CONSTRAINT agent_profile_capabilities_kind_check
    CHECK (kind IN ('chat', 'speech', 'transcription', 'realtime', 'tool')),
  provider_type TEXT NOT NULL,
  provider_key TEXT NOT NULL,
  resource_id TEXT,
  config JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(config) = 'object'),
  input_schema JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(input_schema) = 'object'),
  output_schema JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(output_schema) = 'object'),
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

CREATE INDEX agent_profile_capabilities_version_kind_idx
  ON agent_profile_capabilities (profile_version_id, kind, created_at ASC);

CREATE TABLE agent_profile_rollouts (
  profile_id UUID NOT NULL REFERENCES agent_profiles (id) ON DELETE CASCADE,
  profile_version_id UUID NOT NULL,
  weight_bps INTEGER NOT NULL CHECK (weight_bps BETWEEN 1 AND 10000),
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  PRIMARY KEY (profile_id, profile_version_id),
  FOREIGN KEY (profile_version_id, profile_id) REFERENCES agent_profile_versions (id, profile_id)
    ON DELETE CASCADE
);

ALTER TABLE api_keys ADD CONSTRAINT api_keys_id_project_key UNIQUE (id, project_id);

CREATE TABLE api_key_profile_scopes (
  api_key_id UUID NOT NULL,
  project_id UUID NOT NULL,
  profile_id UUID NOT NULL,
  PRIMARY KEY (api_key_id, profile_id),
  FOREIGN KEY (api_key_id, project_id) REFERENCES api_keys (id, project_id) ON DELETE CASCADE,
  FOREIGN KEY (profile_id, project_id) REFERENCES agent_profiles (id, project_id) ON DELETE CASCADE
);

CREATE INDEX api_key_profile_scopes_project_profile_idx
  ON api_key_profile_scopes (project_id, profile_id);

CREATE TABLE trace_spans (
  id UUID PRIMARY KEY,
  trace_id UUID NOT NULL REFERENCES endpoint_traces (id) ON DELETE CASCADE,
  parent_span_id UUID REFERENCES trace_spans (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  provider_key TEXT,
  capability_kind TEXT,
  duration_ms BIGINT,
  input_summary JSONB,
  output_summary JSONB,
  attributes JSONB NOT NULL DEFAULT '{}' CHECK (jsonb_typeof(attributes) = 'object'),
  error TEXT,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  completed_at TIMESTAMPTZ
);

CREATE INDEX trace_spans_trace_created_idx ON trace_spans (trace_id, created_at ASC);

CREATE TABLE realtime_sessions (
  id UUID PRIMARY KEY,
  project_id UUID NOT NULL REFERENCES projects (id) ON DELETE CASCADE,
  profile_id UUID NOT NULL,
  api_key_id UUID REFERENCES api_keys (id) ON DELETE CASCADE,
  token_hash BYTEA NOT NULL UNIQUE,
  expires_at TIMESTAMPTZ NOT NULL,
  created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
  FOREIGN KEY (profile_id, project_id) REFERENCES agent_profiles (id, project_id) ON DELETE CASCADE
);

CREATE INDEX realtime_sessions_expires_idx ON realtime_sessions (expires_at);

ALTER TABLE endpoint_traces
  ADD COLUMN profile_id UUID REFERENCES agent_profiles (id) ON DELETE SET NULL,
  ADD COLUMN profile_version_id UUID REFERENCES agent_profile_versions (id) ON DELETE SET NULL,
  ADD COLUMN operation TEXT NOT NULL DEFAULT 'chat.completions',
  ADD COLUMN provider_key TEXT,
  ADD COLUMN capability_kind TEXT,
  ADD COLUMN selection_key TEXT;

-- 1. A profile joins the App of its earliest App binding; without one it stays App-less.
UPDATE agent_profiles p
SET project_id = (
  SELECT pb.project_id
  FROM agent_bindings b
  JOIN project_bindings pb ON pb.binding_id = b.id
  WHERE b.profile_id = p.id
  ORDER BY pb.created_at, pb.project_id
  LIMIT 1
);

CREATE UNIQUE INDEX agent_profiles_project_slug_idx
  ON agent_profiles (project_id, slug) WHERE project_id IS NOT NULL;

-- 2. Every profile gets version 1, its source taken from the profile's earliest binding.
INSERT INTO agent_profile_versions
  (id, profile_id, version_number, persona, runtime, presentation, source, content_hash,
   change_summary, created_at)
SELECT gen_random_uuid(), p.id, 1, '{"files": {}}', '{}', '{}',
  CASE WHEN b.id IS NULL THEN '{}'::jsonb
  ELSE jsonb_build_object('type', b.provider, 'gatewayId', b.gateway_id,
                          'resourceId', b.agent_id, 'managed', b.provider = 'openclaw')
  END,
  md5(p.id::text || ':1'), 'Imported from the existing runtime configuration', p.created_at
FROM agent_profiles p
LEFT JOIN (
  SELECT DISTINCT ON (profile_id) id, profile_id, provider, gateway_id, agent_id
  FROM agent_bindings
  ORDER BY profile_id, created_at, id
) b ON b.profile_id = p.id;

-- 3. Each binding of a profile becomes a chat capability of its version 1.
INSERT INTO agent_profile_capabilities
  (id, profile_version_id, kind, provider_type, provider_key, resource_id, config,
   input_schema, output_schema, created_at)
SELECT gen_random_uuid(), v.id, 'chat', b.provider, b.provider, b.agent_id,
  CASE WHEN jsonb_typeof(b.config) = 'object' THEN b.config ELSE '{}'::jsonb END
    || jsonb_build_object('gatewayId', b.gateway_id),
  '{}', '{}', b.created_at
FROM agent_profile_versions v
JOIN agent_bindings b ON b.profile_id = v.profile_id
WHERE v.version_number = 1;

-- 4. Version 1 becomes the active version.
UPDATE agent_profiles p
SET active_version_id = v.id
FROM agent_profile_versions v
WHERE v.profile_id = p.id AND v.version_number = 1;

-- 5. The active version serves every invocation.
INSERT INTO agent_profile_rollouts (profile_id, profile_version_id, weight_bps)
SELECT id, active_version_id, 10000
FROM agent_profiles
WHERE active_version_id IS NOT NULL;

-- 6. Keys scoped to bindings become keys scoped to the profiles of those bindings in their App.
INSERT INTO api_key_profile_scopes (api_key_id, project_id, profile_id)
SELECT DISTINCT s.api_key_id, k.project_id, b.profile_id
FROM api_key_agent_scopes s
JOIN api_keys k ON k.id = s.api_key_id
JOIN agent_bindings b ON b.id = s.binding_id
JOIN agent_profiles p ON p.id = b.profile_id AND p.project_id = k.project_id;

DROP TABLE api_key_agent_scopes;

-- 7. The new capabilities start without permission.
ALTER TABLE api_keys DROP CONSTRAINT api_keys_permissions_check;

UPDATE api_keys
SET permissions = permissions || '{"speech": "none", "transcriptions": "none", "realtime": "none"}';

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
