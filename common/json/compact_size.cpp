#include "common/json/compact_size.hpp"

#include "common/json/detail/text_cursor.hpp"
#include "common/json/detail/word_scan.hpp"
#include "common/json/writer.hpp"
#include "common/text/unicode.hpp"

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
    case '\t': return 2;
    default: return c < 0x20 ? 6 : 1;
  }
}

// kChecked: also checks that the text reads back (see checked_compact_json_size), and keeps
// walking past the limit for that.
template <bool kChecked>
class SizeCounter {
 public:
  SizeCounter(std::size_t limit, std::size_t max_depth) : limit_(limit), max_depth_(max_depth) {}

  // False once the count has passed the limit (checked: only once the value is found unwritable).
  bool add(std::size_t bytes) {
    if (over_) return kChecked;
    if (bytes > limit_ - total_) {
      total_ = limit_;
      over_ = true;
      return kChecked;
    }
    total_ += bytes;
    return true;
  }

  bool add_string(std::string_view text) {
    // The quotes and one byte for each byte, then what the escaped ones add.
    std::size_t bytes = 2 + text.size();
    const std::size_t size = text.size();
    std::size_t i = 0;
    if constexpr (kChecked) {
      // A word of plain ASCII needs neither; any other goes byte by byte, a multi-byte character
      // as a whole (it may end in the next word).
      const auto add_byte = [&]() {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
          bytes += escaped_width(c) - 1;
          ++i;
          return true;
        }
        return decode_utf8(text, i).has_value();
      };
      for (;;) {
        i = static_cast<std::size_t>(detail::skip_plain<true>(text.data() + i, text.data() + size) - text.data());
        if (size - i < 8) break;
        for (const std::size_t stop = i + 8; i < stop;) {
          if (!add_byte()) return unwritable();
        }
      }
      while (i < size) {
        if (!add_byte()) return unwritable();
      }
    } else {
      const char* p = text.data();
      const char* const end = p + size;
      for (;;) {
        p = detail::skip_plain<false>(p, end);
        if (end - p < 8) break;
        for (int k = 0; k < 8; ++k) bytes += escaped_width(static_cast<unsigned char>(p[k])) - 1;
        p += 8;
      }
      for (; p != end; ++p) bytes += escaped_width(static_cast<unsigned char>(*p)) - 1;
    }
    return add(bytes);
  }

  bool add_value(const Json& value, std::size_t depth) {
    switch (value.type()) {
      case Json::value_t::boolean: return add(value.get<bool>() ? 4 : 5);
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
      case Json::value_t::number_float: return add(format_json_float(value.get<double>()).size());
      case Json::value_t::string: return add_string(value.get_ref<const std::string&>());
      case Json::value_t::array: {
        if (kChecked && depth >= max_depth_) return unwritable();
        const auto& elements = value.get_ref<const Json::array_t&>();
        if (!add(elements.empty() ? 2 : 1 + elements.size())) return false;  // brackets and commas
        for (const auto& element : elements) {
          if (!add_value(element, depth + 1)) return false;
        }
        return true;
      }
      case Json::value_t::object: {
        if (kChecked && depth >= max_depth_) return unwritable();
        const auto& members = value.get_ref<const Json::object_t&>();
        if (!add(members.empty() ? 2 : 2 * members.size() + 1)) return false;  // braces, colons, commas
        for (const auto& [key, member] : members) {
          if (!add_string(key) || !add_value(member, depth + 1)) return false;
        }
        return true;
      }
      case Json::value_t::binary:
      case Json::value_t::discarded:
        if (kChecked) return unwritable();
        [[fallthrough]];
      default: return add(4);  // null
    }
  }

  bool writable() const { return !unwritable_; }

  std::optional<std::size_t> result() const {
    if (over_ || unwritable_) return std::nullopt;
    return total_;
  }

 private:
  bool unwritable() {
    unwritable_ = true;
    return false;
  }

  std::size_t limit_;
  std::size_t max_depth_;
  std::size_t total_ = 0;
  bool over_ = false;
  bool unwritable_ = false;
};

}  // namespace

std::optional<std::size_t> compact_json_size(const Json& value, std::size_t limit) {
  SizeCounter<false> counter(limit, 0);
  counter.add_value(value, 0);
  return counter.result();
}

CheckedCompactSize checked_compact_json_size(const Json& value, std::size_t limit, std::size_t max_depth) {
  SizeCounter<true> counter(limit, max_depth);
  counter.add_value(value, 0);
  return CheckedCompactSize{counter.writable(), counter.result()};
}

bool read_value_fits(std::size_t text_bytes, std::size_t limit, std::size_t max_depth) {
  // The reader opens at most kDepthLimit - 1 arrays and objects at once: levels 0 to kDepthLimit - 2.
  constexpr auto kReadLevels = static_cast<std::size_t>(detail::kDepthLimit - 1);
  return max_depth >= kReadLevels && text_bytes <= limit / kMaxCompactGrowthOfReadText;
}

}  // namespace wexo::json
