#include "server/router/path_trie.hpp"

#include <stdexcept>
#include <utility>

namespace wexo::server::router {

struct PathTrie::Node {
  // The fixed segments that go on from here, looked through in turn: a node has a few of them (the
  // largest a score or so), most of which differ from the one sought in length already, where a
  // tree of texts compares texts at every step.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> fixed;
  std::unique_ptr<Node> param;            // "{name}"
  std::optional<std::size_t> rest_index;  // "{*name}" ends a pattern here
  std::optional<std::size_t> index;       // a pattern ends here

  Node* fixed_child(std::string_view segment) const {
    for (const auto& [text, child] : fixed) {
      if (text == segment) return child.get();  // lengths first, then the bytes
    }
    return nullptr;
  }
};

namespace {

// The segments of a path after its leading "/": "/" is one empty segment, "/a/" is "a" and "".
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return segments;
}

[[noreturn]] void refuse(std::string_view pattern, std::string_view why) {
  throw std::invalid_argument("route pattern " + std::string(pattern) + ": " + std::string(why));
}

}  // namespace

PathTrie::PathTrie() : root_(std::make_unique<Node>()) {}
PathTrie::PathTrie(PathTrie&&) noexcept = default;
PathTrie& PathTrie::operator=(PathTrie&&) noexcept = default;
PathTrie::~PathTrie() = default;

std::vector<std::string> PathTrie::parameter_names(std::string_view pattern) {
  std::vector<std::string> names;
  if (pattern.empty() || pattern.front() != '/') return names;
  for (std::string_view segment : split_segments(pattern)) {
    if (segment.size() < 2 || segment.front() != '{' || segment.back() != '}') continue;
    std::string_view name = segment.substr(1, segment.size() - 2);
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);
    names.emplace_back(name);
  }
  return names;
}

std::size_t PathTrie::insert(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') refuse(pattern, "must start with /");
  const std::vector<std::string_view> segments = split_segments(pattern);
  Node* node = root_.get();
  std::optional<std::size_t>* end = nullptr;
  for (std::size_t i = 0; i < segments.size() && !end; ++i) {
    const std::string_view segment = segments[i];
    const bool braces = segment.find_first_of("{}") != std::string_view::npos;
    if (!braces) {
      Node* child = node->fixed_child(segment);
      if (child == nullptr) {
        child = node->fixed.emplace_back(std::string(segment), std::make_unique<Node>()).second.get();
      }
      node = child;
      continue;
    }
    if (segment.size() < 3 || segment.front() != '{' || segment.back() != '}' ||
        segment.substr(1, segment.size() - 2).find_first_of("{}") != std::string_view::npos) {
      refuse(pattern, "a parameter must fill its whole segment");
    }
    std::string_view name = segment.substr(1, segment.size() - 2);
    if (name.front() == '*') {
      if (name.size() == 1) refuse(pattern, "empty parameter name");
      if (i + 1 != segments.size()) refuse(pattern, "a rest parameter must come last");
      end = &node->rest_index;
      continue;
    }
    if (!node->param) node->param = std::make_unique<Node>();
    node = node->param.get();
  }
  if (!end) end = &node->index;
  if (!*end) {
    *end = names_.size();
    names_.push_back(parameter_names(pattern));
  }
  return **end;
}

// Depth first: the fixed segment, then a parameter, then a rest parameter. `at` is one past the
// "/" that opens the current segment; npos once the path is used up.
std::optional<std::size_t> PathTrie::match_from(const Node& node, std::string_view path, std::size_t at,
                                                std::vector<PathParam>& params) {
  if (at == std::string_view::npos) return node.index;
  const std::size_t slash = path.find('/', at);
  const std::string_view segment = path.substr(at, slash == std::string_view::npos ? slash : slash - at);
  const std::size_t next = slash == std::string_view::npos ? slash : slash + 1;

  if (const Node* fixed = node.fixed_child(segment)) {
    if (auto hit = match_from(*fixed, path, next, params)) return hit;
  }
  if (node.param && !segment.empty()) {
    params.push_back(PathParam{{}, segment});
    if (auto hit = match_from(*node.param, path, next, params)) return hit;
    params.pop_back();
  }
  if (node.rest_index && at < path.size()) {
    params.push_back(PathParam{{}, path.substr(at)});
    return node.rest_index;
  }
  return std::nullopt;
}

std::optional<std::size_t> PathTrie::match(std::string_view path, std::vector<PathParam>& params) const {
  params.clear();
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::optional<std::size_t> index = match_from(*root_, path, 1, params);
  if (!index) {
    params.clear();
    return std::nullopt;
  }
  const std::vector<std::string>& names = names_[*index];
  for (std::size_t i = 0; i < params.size() && i < names.size(); ++i) params[i].name = names[i];
  return index;
}

}  // namespace wexo::server::router
