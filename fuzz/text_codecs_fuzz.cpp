// The small text codecs. The first byte picks the codec, the rest is the text:
//   0 query strings: pairs are valid UTF-8; reading a record never crashes
//   1 URLs: a parsed URL's serialization parses to itself; resolving, editing and the origin hold up
//   2 UUIDs: a parsed UUID's two written forms parse back to it
//   3 base64: every variant decodes only canonical text (decoded bytes encode to the same text), and
//     any bytes encode to text that decodes back to them
//   4 multipart bodies (the boundary, a line feed, the body): the reader ends, a part's data never
//     holds the delimiter, and text read from a part is UTF-8

#include "common/encoding/base64.hpp"
#include "common/json/codec.hpp"
#include "common/json/query.hpp"
#include "common/json/uuid_codec.hpp"
#include "common/net/multipart_reader.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"
#include "common/uuid.hpp"
#include "fuzz/fuzz_target.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace wexo;

// A list query shaped like the Server's: every kind of field a query carries.
struct ListQuery {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> cursor;
  std::optional<Uuid> project_id;
  bool include_archived = false;
  std::int64_t offset = 0;
};

}  // namespace

template <>
struct wexo::json::RecordTraits<ListQuery> {
  static constexpr std::string_view name = "ListQuery";
  static constexpr auto unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::tuple{
      optional("limit", &ListQuery::limit), optional("cursor", &ListQuery::cursor),
      optional("projectId", &ListQuery::project_id), with_default("includeArchived", &ListQuery::include_archived),
      with_default("offset", &ListQuery::offset)};
};

namespace {

void query(std::string_view text) {
  for (const auto& [key, value] : json::parse_query(json::query_of_target(text))) {
    WEXO_FUZZ_REQUIRE(is_valid_utf8(key) && is_valid_utf8(value), "a decoded query pair is not UTF-8");
  }
  (void)json::decode_query<ListQuery>(text);
}

void require_reparses(const Url& url) {
  auto again = Url::parse(url.serialize());
  WEXO_FUZZ_REQUIRE(again.has_value(), "a URL's serialization does not parse");
  WEXO_FUZZ_REQUIRE(again->serialize() == url.serialize(), "a URL's serialization is not stable");
}

void url(std::string_view text) {
  // A line feed splits a base URL from a reference resolved against it.
  const auto split = text.find('\n');
  auto base = Url::parse(text.substr(0, split));
  if (!base) return;
  require_reparses(*base);
  (void)base->origin();
  (void)base->host_unbracketed();
  (void)base->port_or_default();
  if (split == std::string_view::npos) return;
  const std::string_view rest = text.substr(split + 1);
  if (auto resolved = base->resolve(rest)) require_reparses(*resolved);
  if (auto changed = base->with_scheme(rest)) require_reparses(*changed);
  require_reparses(base->with_path(rest));
  require_reparses(base->join(rest));
  require_reparses(base->with_query(rest));
  require_reparses(base->with_fragment(rest));
}

void uuid(std::string_view text) {
  auto parsed = Uuid::parse(text);
  if (!parsed) return;
  auto hyphenated = Uuid::parse(parsed->to_string());
  auto simple = Uuid::parse(parsed->to_simple_string());
  WEXO_FUZZ_REQUIRE(hyphenated && *hyphenated == *parsed, "a UUID's hyphenated form reads back different");
  WEXO_FUZZ_REQUIRE(simple && *simple == *parsed, "a UUID's simple form reads back different");
}

void base64(std::string_view text) {
  constexpr std::array variants = {Base64::standard, Base64::standard_no_pad, Base64::url_safe_no_pad};
  for (const Base64 variant : variants) {
    if (auto decoded = base64_decode(text, variant)) {
      WEXO_FUZZ_REQUIRE(base64_encode(*decoded, variant) == text, "base64 decoded a text that is not canonical");
    }
    auto round_trip = base64_decode(base64_encode(text, variant), variant);
    WEXO_FUZZ_REQUIRE(
        round_trip && std::string_view(reinterpret_cast<const char*>(round_trip->data()), round_trip->size()) == text,
        "base64 does not give back the encoded bytes");
  }
}

void multipart(std::string_view text) {
  const auto split = text.find('\n');
  if (split == std::string_view::npos) return;
  const std::string boundary(text.substr(0, split));
  if (boundary.find_first_of("\"\\") != std::string::npos) return;  // quoted, it would read as another
  auto reader =
      net::MultipartReader::open("multipart/form-data; boundary=\"" + boundary + "\"", text.substr(split + 1));
  if (!reader) return;
  const std::string delimiter = "\r\n--" + boundary;
  // Every part takes at least a delimiter's bytes, so the parts cannot outnumber the bytes.
  for (std::size_t parts = 0; parts <= text.size(); ++parts) {
    auto head = reader->next_part();
    if (!head || !*head) return;
    if (parts % 2 == 0) {
      if (auto read = reader->read_text(64)) {
        WEXO_FUZZ_REQUIRE(is_valid_utf8(*read), "a text part read as bad UTF-8");
      }
    } else if (auto read = reader->read_bytes(1 << 20)) {
      const std::string_view bytes(reinterpret_cast<const char*>(read->data()), read->size());
      WEXO_FUZZ_REQUIRE(bytes.find(delimiter) == std::string_view::npos, "a part's data holds the delimiter");
    }
  }
  WEXO_FUZZ_REQUIRE(false, "the multipart reader does not end");
}

}  // namespace

WEXO_FUZZ_TARGET(text_codecs) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: query(text); break;
    case 1: url(text); break;
    case 2: uuid(text); break;
    case 3: base64(text); break;
    default: multipart(text); break;
  }
  return 0;
}
