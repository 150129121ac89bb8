#pragma once
// The launch channels of an App: created, listed and deleted by the admin key or the App owner's
// deployment credential (project:write to change, project:read to list). Path and body are read
// before the guard; a request without credentials is refused before its App is looked up. The launch
// key is shown once, in the creation's answer; no answer carries its digest.

#include "common/async/awaitable.hpp"
#include "common/json/value.hpp"
#include "common/net/http_headers.hpp"
#include "common/net/http_message.hpp"
#include "common/result.hpp"
#include "common/uuid.hpp"
#include "server/api/models/runtime_release_models.hpp"
#include "server/router/extractors.hpp"
#include "server/router/reply.hpp"
#include "server/state/app_state.hpp"

namespace wexo::server::runtime_extensions {

using AppSlug = router::Param<"slug">;
using ChannelId = router::Param<"channel_id", Uuid>;

// POST /v1/apps/{slug}/runtime-channels: 201 {"channel": view, "launchKey": key}. The name is trimmed
// (1 to 128 bytes, no control characters: "channel name is invalid"); each origin takes its stored
// form (normalize_allowed_origin), the first bad one answering; duplicates stay, in the given order.
asio::awaitable<Result<router::WithStatus<Json>, ApiError>> create_runtime_channel(
    const AppState& state, const net::HttpHeaders& headers, AppSlug slug,
    router::JsonBody<api::CreateProjectRuntimeChannel> body);
// GET /v1/apps/{slug}/runtime-channels: {"channels": [view, ...]}, newest first.
asio::awaitable<Result<Json, ApiError>> list_runtime_channels(const AppState& state, const net::HttpHeaders& headers,
                                                              AppSlug slug);
// DELETE /v1/apps/{slug}/runtime-channels/{channel_id}: 204, its launch sessions ending with it;
// NotFound for a channel that is not the App's (the id, not the public id).
asio::awaitable<Result<net::HttpResponse, ApiError>> delete_runtime_channel(const AppState& state,
                                                                            const net::HttpHeaders& headers,
                                                                            AppSlug slug, ChannelId channel_id);

}  // namespace wexo::server::runtime_extensions
