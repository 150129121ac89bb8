-- Profile resolution walks a profile's rollout rows heaviest first (then oldest, then by version id)
-- and takes a version's first capability of a kind (oldest, then by id) straight from these indexes
-- instead of sorting on every invocation. The capability index replaces the narrower one.
CREATE INDEX agent_profile_rollouts_order_idx
  ON agent_profile_rollouts (profile_id, weight_bps DESC, created_at, profile_version_id);

DROP INDEX agent_profile_capabilities_version_kind_idx;

CREATE INDEX agent_profile_capabilities_version_kind_created_idx
  ON agent_profile_capabilities (profile_version_id, kind, created_at, id);
