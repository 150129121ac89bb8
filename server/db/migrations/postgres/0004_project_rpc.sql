DROP INDEX projects_service_id_idx;

ALTER TABLE projects DROP COLUMN service_id;

ALTER TABLE endpoint_traces
  ADD COLUMN project_id UUID REFERENCES projects (id) ON DELETE CASCADE;

ALTER TABLE endpoint_traces ALTER COLUMN endpoint_id DROP NOT NULL;

-- A trace belongs to an endpoint or, when an App is invoked directly, to that App.
ALTER TABLE endpoint_traces ADD CONSTRAINT endpoint_traces_resource_check
  CHECK ((endpoint_id IS NULL) <> (project_id IS NULL));

CREATE INDEX endpoint_traces_project_created_idx
  ON endpoint_traces (project_id, created_at DESC) WHERE project_id IS NOT NULL;
