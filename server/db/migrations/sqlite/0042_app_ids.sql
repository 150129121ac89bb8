ALTER TABLE projects ADD COLUMN app_id TEXT;

CREATE UNIQUE INDEX projects_app_id_unique ON projects (app_id);

-- Existing Apps: "wexo_app_" followed by the 32 hex digits of the id, twice.
UPDATE projects
SET app_id = 'wexo_app_'
  || CASE WHEN typeof(id) = 'blob' THEN lower(hex(id)) ELSE replace(lower(id), '-', '') END
  || CASE WHEN typeof(id) = 'blob' THEN lower(hex(id)) ELSE replace(lower(id), '-', '') END
WHERE app_id IS NULL;

-- Every App with a primary deployment gets its registration distribution.
INSERT OR IGNORE INTO runtime_distributions
  (id, project_id, deployment_id, name, public_id, status, max_gateways)
SELECT randomblob(16), d.project_id, d.id, 'App registration', p.app_id, 'active', 1000
FROM runtime_deployments d
JOIN projects p ON p.id = d.project_id
WHERE d.is_primary = 1;
