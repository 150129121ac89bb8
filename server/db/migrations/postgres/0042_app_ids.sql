ALTER TABLE projects ADD COLUMN app_id TEXT;

-- Existing Apps: "wexo_app_" followed by the 32 hex digits of the id, twice.
UPDATE projects
SET app_id = 'wexo_app_' || replace(id::text, '-', '') || replace(id::text, '-', '')
WHERE app_id IS NULL;

ALTER TABLE projects ALTER COLUMN app_id SET NOT NULL;

ALTER TABLE projects ADD CONSTRAINT projects_app_id_unique UNIQUE (app_id);

-- Every App with a primary deployment gets its registration distribution.
INSERT INTO runtime_distributions
  (id, project_id, deployment_id, name, public_id, status, max_gateways)
SELECT gen_random_uuid(), d.project_id, d.id, 'App registration', p.app_id, 'active', 1000
FROM runtime_deployments d
JOIN projects p ON p.id = d.project_id
WHERE d.is_primary
ON CONFLICT (public_id) DO NOTHING;
