// The Database methods of one area, Runtime releases, apply states and gateway placement: defined
// in release_queries.cpp, deployment_queries.cpp, deployment_promotion.cpp,
// deployment_assignment.cpp, distribution_registration.cpp (all in server/db/). Part of the class
// body: server/db/database.hpp includes it between the braces of class Database, and nothing else
// may.
#ifndef WEXO_DATABASE_CLASS_BODY
#error "included by server/db/database.hpp only, inside class Database"
#endif

// The App's release of that version; NotFound when it has none (versions below 1 included).
Awaitable<Result<RuntimeReleaseRow, ApiError>> get_runtime_release(Uuid project_id, std::int64_t version) const;
// The App's releases, highest version first.
Awaitable<Result<std::vector<RuntimeReleaseRow>, ApiError>> list_runtime_releases(Uuid project_id) const;
// Stores a release and returns it as stored. Conflict "resource already exists" for a version or
// content hash the App has already; Invalid "referenced resource does not exist" for an unknown App.
Awaitable<Result<RuntimeReleaseRow, ApiError>> insert_runtime_release(Uuid id, Uuid project_id, std::int64_t version,
                                                                      std::string content_hash, Json manifest,
                                                                      std::optional<std::string> created_by) const;
// Makes an existing release of the App (any version) active on its deployment of that name and
// returns the deployment. NotFound, with nothing written, for a missing release or deployment.
Awaitable<Result<RuntimeDeploymentRow, ApiError>> set_active_release_version(Uuid project_id, std::string name,
                                                                             std::int64_t version) const;
// Makes the change's release active on the primary deployment, storing it first unless `stored`
// (created_by NULL), in one transaction. The deployment is updated only while it is still the
// App's primary deployment with configuration sync on: Conflict "primary deployment must enable
// runtime configuration sync" otherwise. Conflict "resource already exists" for a version or
// content hash taken meanwhile. Nothing of a failed call remains.
Awaitable<Result<void, ApiError>> publish_primary_runtime_release(const PrimaryReleaseChange& change) const;
// The same for a profile version going live: with the release, the profile's rollout becomes the
// version alone at 10000 basis points and the version its active version. Conflict "profile and
// primary deployment could not be activated together" when the profile was archived or the
// deployment stopped being primary since they were read.
Awaitable<Result<void, ApiError>> make_profile_version_live(const PrimaryReleaseChange& change, const Uuid& profile_id,
                                                            const Uuid& version_id) const;
// What each gateway last acknowledged as applied on the deployment, ascending gateway id.
Awaitable<Result<std::vector<DeploymentApplyStateRow>, ApiError>> list_deployment_apply_states(
    Uuid deployment_id) const;
// Makes the App's deployment of that name its only primary one, in one transaction; the App's
// gateway_id becomes the gateway of its oldest assignment (unchanged without one). NotFound, with
// nothing written, when the App has no deployment of that name.
Awaitable<Result<RuntimeDeploymentRow, ApiError>> promote_deployment(Uuid project_id, std::string name) const;
// Places the gateway on the deployment and off the App's other deployments (other Apps keep
// theirs), and brings the App's gateway_id in line with its primary deployment, in one
// transaction. NotFound when the deployment is not the App's.
Awaitable<Result<void, ApiError>> assign_deployment_gateway(Uuid project_id, Uuid deployment_id,
                                                            std::string gateway_id) const;
// Takes the gateway off the App's deployment, in one transaction; the number of assignments removed
// (0 when the deployment is not the App's or the gateway not on it). When the deployment is primary
// and the gateway was the App's gateway_id, that becomes the primary deployment's oldest remaining
// gateway, or "".
Awaitable<Result<std::int64_t, ApiError>> remove_deployment_gateway(Uuid deployment_id, Uuid project_id,
                                                                    std::string gateway_id) const;
// Stores a new active distribution and returns it. Conflict "resource already exists" for a taken
// id or public id; Invalid "referenced resource does not exist" for an App or deployment gone.
Awaitable<Result<RuntimeDistributionRow, ApiError>> create_runtime_distribution(
    NewRuntimeDistribution distribution) const;
// Marks the App's distribution revoked (a second call keeps the first revoked_at) and returns it;
// NotFound when the App has no distribution with the id.
Awaitable<Result<RuntimeDistributionRow, ApiError>> revoke_runtime_distribution(Uuid project_id,
                                                                                Uuid distribution_id) const;
// Stores what the gateway last applied on the deployment (one row per deployment and gateway;
// applied_at is now).
Awaitable<Result<void, ApiError>> record_deployment_apply_state(Uuid deployment_id, std::string gateway_id,
                                                                std::int64_t release_version,
                                                                std::string content_hash) const;
// Every distribution of the App, active and revoked, newest first.
Awaitable<Result<std::vector<RuntimeDistributionRow>, ApiError>> list_runtime_distributions(Uuid project_id) const;
// Registers the machine under the active distribution of `public_id` within its device limit and
// places the registered gateway on the distribution's deployment. Unauthorized for an unknown or
// revoked distribution; Conflict "runtime distribution device limit reached" for a new machine
// when full; Conflict "resource already exists" for a gateway id another machine holds.
Awaitable<Result<DistributionRegistration, ApiError>> register_distribution_gateway(std::string public_id,
                                                                                    std::string machine_id,
                                                                                    std::string gateway_id) const;
