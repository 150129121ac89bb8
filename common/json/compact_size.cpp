#include "common/json/compact_size.hpp"

#include "common/json/detail/word_scan.hpp"
#include "common/json/writer.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace wexo::json {
namespace {

// Bytes each byte of a string takes in the writer's escaping.
constexpr unsigned char escaped_width(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return c < 0x20 ? 6 : 1;
  }
}

class SizeCounter {
 public:
  explicit SizeCounter(std::size_t limit) : limit_(limit) {}

  // False once the count has passed the limit.
  bool add(std::size_t bytes) {
    if (bytes > limit_ - total_) {
      total_ = limit_;
      over_ = true;
      return false;
    }
    total_ += bytes;
    return true;
  }

  bool add_string(std::string_view text) {
    // The quotes and one byte for each byte, then what the escaped ones add.
    std::size_t bytes = 2 + text.size();
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
      if (!detail::needs_escape(detail::load_word(p))) continue;
      for (int i = 0; i < 8; ++i) bytes += escaped_width(static_cast<unsigned char>(p[i])) - 1;
    }
    for (; p != end; ++p) bytes += escaped_width(static_cast<unsigned char>(*p)) - 1;
    return add(bytes);
  }

  bool add_value(const Json& value) {
    switch (value.type()) {
      case Json::value_t::boolean:
        return add(value.get<bool>() ? 4 : 5);
      case Json::value_t::number_unsigned: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::uint64_t>());
        return add(static_cast<std::size_t>(r.ptr - buf));
      }
      case Json::value_t::number_integer: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, value.get<std::int64_t>());
        return add(static_cast<std::size_t>(r.ptr - buf));
      }
      case Json::value_t::number_float:
        return add(format_json_float(value.get<double>()).size());
      case Json::value_t::string:
        return add_string(value.get_ref<const std::string&>());
      case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        if (!add(elements.empty() ? 2 : 1 + elements.size())) return false;  // brackets and commas
        for (const auto& element : elements) {
          if (!add_value(element)) return false;
        }
        return true;
      }
      case Json::value_t::object: {
        const auto& members = value.get_ref<const Json::object_t&>();
        if (!add(members.empty() ? 2 : 2 * members.size() + 1)) return false;  // braces, colons, commas
        for (const auto& [key, member] : members) {
          if (!add_string(key) || !add_value(member)) return false;
        }
        return true;
      }
      default:
        return add(4);  // null
    }
  }

  std::optional<std::size_t> result() const {
    if (over_) return std::nullopt;
    return total_;
  }

 private:
  std::size_t limit_;
  std::size_t total_ = 0;
  bool over_ = false;
};

}  // namespace

std::optional<std::size_t> compact_json_size(const Json& value, std::size_t limit) {
  SizeCounter counter(limit);
  counter.add_value(value);
  return counter.result();
}

}  // namespace wexo::json
