#pragma once
// PortableProjectSnapshot: every session of one project, as the embedding host exports and
// restores them (RuntimeApplication::export_snapshot / restore_snapshot).
//
// JSON form, written in this order: {"version":1,"projectId":"p","sessions":{"s1":{"revision":1,
// "state":...}}}. All three members are required when read, other members are skipped, and the
// array form is read too. `version` is read as any integer from 0 to 4294967295 (the restore
// then refuses all but 1); a session named twice keeps its last entry.

#include "common/json/codec.hpp"
#include "runtime/session_snapshot.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace wexo::runtime {

inline constexpr std::uint32_t PORTABLE_SNAPSHOT_VERSION = 1;

struct PortableProjectSnapshot {
  std::uint32_t version = PORTABLE_SNAPSHOT_VERSION;
  std::string project_id;
  std::map<std::string, RuntimeSnapshot> sessions;

  bool operator==(const PortableProjectSnapshot&) const = default;
};

}  // namespace wexo::runtime

namespace wexo::json {

template <>
struct RecordTraits<runtime::PortableProjectSnapshot> {
  using T = runtime::PortableProjectSnapshot;
  static constexpr std::string_view name = "PortableProjectSnapshot";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::tuple{field("version", &T::version), field("projectId", &T::project_id), field("sessions", &T::sessions)};
};

}  // namespace wexo::json
