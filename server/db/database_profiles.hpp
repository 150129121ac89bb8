// The Database methods of one area, Agent profiles: defined in profile_queries.cpp,
// profile_rollout.cpp, profile_version_create.cpp, profile_version_archive.cpp,
// profile_restore.cpp, profile_archive.cpp, profile_resolution.cpp (all in server/db/). Part of the
// class body: server/db/database.hpp includes it between the braces of class Database, and nothing
// else may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// Reads fail with NotFound when the row is missing and Database for driver or decoding failures.
// Any profile by id, archived or not, of any App.
Awaitable<Result<AgentProfileRow, ApiError>> get_profile(const Uuid& profile_id) const;
// An unarchived profile of the App; another App's profile or an archived one is NotFound.
Awaitable<Result<AgentProfileRow, ApiError>> get_project_profile(const Uuid& project_id, const Uuid& profile_id) const;
// Stores what it is given (no validation). Conflict "resource already exists" for a slug taken in
// the App; Invalid "referenced resource does not exist" for an unknown App.
Awaitable<Result<AgentProfileRow, ApiError>> create_profile(const Uuid& id, const Uuid& project_id,
                                                            const std::string& slug, const std::string& name,
                                                            const std::optional<std::string>& description) const;
// Changes the given slug and name; the description only when `description_given` (none clears
// it); updated_at always. Conflict for a slug taken in the App; NotFound for an unknown id.
Awaitable<Result<AgentProfileRow, ApiError>> update_profile(const Uuid& profile_id,
                                                            const std::optional<std::string>& slug,
                                                            const std::optional<std::string>& name,
                                                            bool description_given,
                                                            const std::optional<std::string>& description) const;
// A version of this profile, archived or not; a version of another profile is NotFound.
Awaitable<Result<ProfileVersionRow, ApiError>> get_profile_version(const Uuid& profile_id,
                                                                   const Uuid& version_id) const;
// The profile's rollout: heaviest weight first, then oldest, then by version id (a complete
// order, so equal shares are always walked the same way).
Awaitable<Result<std::vector<ProfileRolloutRow>, ApiError>> list_profile_rollouts(const Uuid& profile_id) const;
// The App's unarchived profiles, oldest first.
Awaitable<Result<std::vector<AgentProfileRow>, ApiError>> list_profiles(const Uuid& project_id) const;
// The unarchived profiles of every App (and of none), oldest first.
Awaitable<Result<std::vector<AgentProfileRow>, ApiError>> list_all_profiles() const;
// Every version of the profile, archived ones included, highest version number first.
Awaitable<Result<std::vector<ProfileVersionRow>, ApiError>> list_profile_versions(Uuid profile_id) const;
// The capabilities of every version of the profile in one statement: grouped by version, highest
// version number first, and within a version in list_version_capabilities' order.
Awaitable<Result<std::vector<ProfileCapabilityRow>, ApiError>> list_profile_capabilities(Uuid profile_id) const;
// The version's capabilities of every kind, oldest first, then by id.
Awaitable<Result<std::vector<ProfileCapabilityRow>, ApiError>> list_version_capabilities(const Uuid& version_id) const;
// The App's unarchived profiles that have an active version (restricted to `profile_filter` when
// given; an empty filter gives an empty list), sorted by slug.
Awaitable<Result<std::vector<ActiveProfileSummary>, ApiError>> list_profiles_with_active_version(
    const Uuid& project_id, const std::optional<std::vector<Uuid>>& profile_filter) const;
// Replaces the profile's whole rollout and makes the heaviest allocation (the last of equal
// heaviest) the active version, in one transaction; returns the stored rollout. Invalid or
// Conflict (one active version for source-managed OpenClaw profiles) before anything is written.
Awaitable<Result<std::vector<ProfileRolloutRow>, ApiError>> set_profile_rollout(
    const Uuid& profile_id, std::vector<ProfileRolloutAllocation> allocations) const;
// The checks of set_profile_rollout alone, writing nothing: count, positive unique weights, no
// overflow, a total of 10000, every version an unarchived one of the profile, one version only
// when any is source-managed OpenClaw. Whoever acts on a rollout before storing it runs this first.
Awaitable<Result<void, ApiError>> check_profile_rollout(const Uuid& profile_id,
                                                        const std::vector<ProfileRolloutAllocation>& allocations) const;
// Whether the version holds a row of the profile's rollout.
Awaitable<Result<bool, ApiError>> profile_version_in_rollout(const Uuid& profile_id, const Uuid& version_id) const;
// Marks the version of the profile archived, keeping an earlier archive time; the rows changed, 0
// or 1. Touches neither the rollout nor the active version.
Awaitable<Result<std::int64_t, ApiError>> archive_profile_version(const Uuid& profile_id, const Uuid& version_id) const;
// Stores the profile's next version (highest number, archived ones included, plus one) with its
// content hash and capabilities in one transaction; for a profile without an active version it
// also becomes the active version with a rollout row of 10000. Returns the version as read back.
// NotFound for an unknown profile (an archived one is accepted); Conflict / Invalid for the
// inserts' unique and foreign-key violations; any other failure (a kind the schema refuses)
// is Database and leaves nothing behind.
Awaitable<Result<ProfileVersionRow, ApiError>> create_profile_version(const Uuid& profile_id,
                                                                      const NewProfileVersion& version) const;
// The profile, version and capability that serve one invocation. The selector is a profile id when
// it reads as a UUID (any of Uuid::parse's forms), else a slug compared exactly; archived profiles
// are not found. The version: the pinned one (NotFound when it is not a version of the profile),
// else the rollout row of the caller's bucket (profile_resolution.hpp), else, with no rollout rows,
// the active version. The oldest capability of `capability_kind` of that version (then the smallest
// id); NotFound when the version is archived or has none, without trying another version.
Awaitable<Result<ResolvedProfileCapabilityRow, ApiError>> resolve_invocation_profile(
    const Uuid& project_id, const std::string& profile_selector, const std::optional<Uuid>& pinned_version_id,
    const std::string& capability_kind, const std::optional<std::string>& caller_id) const;
// resolve_invocation_profile's two reads, for callers that keep what they read: the unarchived
// profile the selector names with its active version and rollout rows (NotFound when there is
// none), and the capability a version of the profile resolves to (NotFound as there). Neither
// depends on the caller: choose_profile_version (profile_resolution.hpp) picks the version.
Awaitable<Result<ProfileVersionChoices, ApiError>> find_invocation_profile_versions(
    const Uuid& project_id, const std::string& profile_selector) const;
Awaitable<Result<ResolvedProfileCapabilityRow, ApiError>> resolve_profile_version_capability(
    const Uuid& profile_id, const Uuid& version_id, const std::string& capability_kind) const;
// resolve_invocation_profile of every unarchived profile of the App by its id, unpinned, in two
// statements: one row per profile that resolves, in no particular order.
Awaitable<Result<std::vector<ResolvedProfileCapabilityRow>, ApiError>> resolve_app_invocation_profiles(
    const Uuid& project_id, const std::string& capability_kind, const std::optional<std::string>& caller_id) const;
// Clears an archived profile's archived_at, moves updated_at and links every binding of the
// profile to the App (existing links stay), in one transaction; returns the profile row. NotFound
// when the App has no archived profile with the id.
Awaitable<Result<AgentProfileRow, ApiError>> restore_profile(const Uuid& project_id, const Uuid& profile_id) const;
// Marks the profile archived (a profile archived already keeps its first archived_at) and moves
// updated_at, whatever its App; touches nothing else. The number of rows changed, 0 or 1.
Awaitable<Result<std::int64_t, ApiError>> archive_profile(Uuid profile_id) const;
// The same for a profile of the App, in one transaction with disabling every endpoint that serves
// the profile and removing the profile's bindings from this App (other Apps keep theirs). NotFound,
// with nothing changed, when the App has no profile with the id.
Awaitable<Result<void, ApiError>> archive_project_profile(Uuid project_id, Uuid profile_id) const;
