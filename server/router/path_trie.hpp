#pragma once
// The path patterns of the route table and their matching. A pattern is "/" followed by segments:
// a fixed text, "{name}" (exactly one non-empty segment), or a final "{*name}" (the whole non-empty
// rest of the path). Paths match exactly: "/apps" and "/apps/" are different paths. A fixed
// segment is preferred to a parameter at the same place, and a parameter to a rest parameter;
// when the preferred branch leads nowhere the next one is tried. Patterns may give a parameter at
// the same place different names ("/v1/apps/{id}", "/v1/apps/{slug}/profiles").

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexo::server::router {

// One parameter of a matched path: its name in the matched pattern and its text in the request
// path, still percent-encoded (a view into the path given to match()).
struct PathParam {
  std::string_view name;
  std::string_view raw;
};

class PathTrie {
 public:
  PathTrie();
  PathTrie(PathTrie&&) noexcept;
  PathTrie& operator=(PathTrie&&) noexcept;
  ~PathTrie();

  // The pattern's index: a new one (0, 1, 2, ...), or the earlier index of the same pattern.
  // Throws std::invalid_argument for a pattern that does not start with "/", a parameter that does
  // not fill its segment, an empty parameter name, or a rest parameter before the end.
  std::size_t insert(std::string_view pattern);

  // The index of the pattern that `path` (without query) matches, with its parameters in path
  // order in `params` (replaced); none when nothing matches.
  std::optional<std::size_t> match(std::string_view path, std::vector<PathParam>& params) const;

  // The parameter names of a pattern, in order.
  static std::vector<std::string> parameter_names(std::string_view pattern);

 private:
  struct Node;
  static std::optional<std::size_t> match_from(const Node& node, std::string_view path, std::size_t at,
                                               std::vector<PathParam>& params);
  std::unique_ptr<Node> root_;
  std::vector<std::vector<std::string>> names_;  // by pattern index
};

}  // namespace wexo::server::router
