// MultipartReader: heads and data part by part, the per-part limit, skipping, text charsets and the
// malformed bodies it refuses.
#include <gtest/gtest.h>

#include "common/net/multipart.hpp"
#include "common/net/multipart_reader.hpp"

namespace wexo::net {
namespace multipart_reader_test {

// Feeds hand-built bodies to MultipartReader and checks what each step returns. The helpers below
// write the boundary XyZ named here, so the type and the bodies must change together. The usual
// path is open_reader(), then next_part() for a head, then read_bytes() or read_text() for that
// part's data, until next_part() yields an empty optional. A failed result is an error, whereas a
// successful but empty one is the end of the body.
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// Each header passed in must bring its own line break, because only the blank line is added here;
// empty headers give a part with no header lines. The line break after the data belongs to the
// next delimiter and is not part of the data.
std::string part(std::string_view headers, std::string_view data) {
  return "--XyZ\r\n" + std::string(headers) + "\r\n" + std::string(data) + "\r\n";
}
// Adds the closing boundary, so the result is a complete body. Tests of truncated input cut pieces
// off it afterwards.
std::string body_of(std::initializer_list<std::string> parts) {
  std::string body;
  for (const auto& p : parts) body += p;
  return body + "--XyZ--\r\n";
}

// A fatal assertion needs a function that returns void, so a failed open is thrown and ends the
// test with the reader's own message.
MultipartReader open_reader(std::string_view body, std::string_view type = kType) {
  auto reader = MultipartReader::open(type, body);
  if (!reader) throw std::runtime_error(reader.error().message);
  return std::move(reader).value();
}

std::string text_of(const Bytes& bytes) { return to_string(bytes); }

TEST(MultipartReader, ReadsHeadsAndDataPartByPartAndSkipsUnreadParts) {
  // The boundary text appears inside the data without a line break before it, so it must not end
  // the part. The length 13 counts the NUL and what follows.
  const std::string binary("RIFF\0--XyZ\r\nx", 13);
  const std::string body =
      "preamble\r\n" +
      body_of(
          {part("Content-Disposition: form-data; name=\"skipped\"\r\n", std::string(1000, 's')),
           part("content-disposition: form-data; name=\"file\"; filename=\"a;b \\\"c\\\".wav\"\r\n"
                "Content-Type: audio/wav; x=1\r\n",
                binary),
           part("Content-Disposition: form-data; filename=\"nameless.bin\"\r\n", "x"), part("", "no headers at all"),
           part("Content-Disposition: form-data; name=model\r\nContent-Type: text/plain; charset=\"ISO-8859-1\"\r\n",
                "caf\xE9")}) +
      "epilogue";
  MultipartReader reader = open_reader(body);

  auto skipped = reader.next_part();
  // The first check is for an error, the second for a part being there at all.
  ASSERT_TRUE(skipped && *skipped) << (skipped ? "" : skipped.error().message);
  EXPECT_EQ((*skipped)->name, "skipped");
  EXPECT_FALSE((*skipped)->filename);
  EXPECT_FALSE((*skipped)->content_type);

  // The first part's 1000 bytes were not read; next_part() has to step over them by itself.
  auto file = reader.next_part();
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->name, "file");
  // The semicolon inside the quotes does not split the parameters, and each escaped quote loses
  // its backslash.
  EXPECT_EQ((*file)->filename, "a;b \"c\".wav");
  EXPECT_EQ((*file)->content_type, "audio/wav; x=1");
  EXPECT_FALSE((*file)->charset);
  // The limit equals the size of the data, which is still accepted.
  auto bytes = reader.read_bytes(binary.size());
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(text_of(*bytes), binary);
  EXPECT_FALSE(reader.read_bytes(binary.size())) << "a part is read once";

  auto nameless = reader.next_part();
  ASSERT_TRUE(nameless && *nameless);
  // The reader hands out a part without a name and leaves the judgement to its caller, unlike
  // parse_multipart_form(), which refuses the whole body.
  EXPECT_FALSE((*nameless)->name);
  EXPECT_EQ((*nameless)->filename, "nameless.bin");

  auto bare = reader.next_part();
  ASSERT_TRUE(bare && *bare);
  EXPECT_FALSE((*bare)->name);
  EXPECT_EQ(text_of(reader.read_bytes(100).value()), "no headers at all");

  auto model = reader.next_part();
  ASSERT_TRUE(model && *model);
  EXPECT_EQ((*model)->name, "model");
  // The quotes are dropped but the letter case stays as sent.
  EXPECT_EQ((*model)->charset, "ISO-8859-1");
  // The single Latin-1 byte E9 comes out as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(reader.read_text(100).value(), "caf\xC3\xA9");

  // The end is stable: asking again gives the same empty result, not an error.
  for (int i = 0; i < 2; ++i) {
    auto end = reader.next_part();
    ASSERT_TRUE(end) << end.error().message;
    EXPECT_FALSE(*end);
  }
}

TEST(MultipartReader, TheLimitIsExactAndALargerPartIsRefusedThenSkipped) {
  const std::string body = body_of({part("Content-Disposition: form-data; name=\"file\"\r\n", std::string(64, 'a')),
                                    part("Content-Disposition: form-data; name=\"next\"\r\n", "n")});
  // The part holds 64 bytes, so 64 is the smallest limit that passes and 63 the largest that
  // fails.
  for (const std::size_t limit : {std::size_t{64}, std::size_t{63}}) {
    SCOPED_TRACE(limit);
    MultipartReader reader = open_reader(body);
    ASSERT_TRUE(reader.next_part().value());
    auto read = reader.read_bytes(limit);
    if (limit == 64) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->size(), 64u);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().code, MultipartErrc::too_large);
      EXPECT_EQ(read.error().message, "the part exceeds 63 bytes");
    }
    // Checked after both outcomes: a part that is too large spoils neither the reader nor the
    // parts behind it.
    auto next = reader.next_part();
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->name, "next");
  }
}

TEST(MultipartReader, TextIsDecodedInItsCharsetAndBadBytesFail) {
  struct Case {
    std::string content_type;  // empty: no Content-Type header
    std::string data;
    std::optional<std::string> text;  // none: undecodable
  };
  // Without a charset the data is read as UTF-8. There, E9 opens a longer sequence that does not
  // follow, and C0 AF is an overlong form of the slash, so both fail. US-ASCII refuses bytes above
  // 7F even when they form good UTF-8, while Latin-1 maps E9 and FF to two bytes each.
  const std::vector<Case> cases = {
      {"", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"", "caf\xE9", std::nullopt},
      {"text/plain; charset=utf-8", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"text/plain; charset=UTF-8", "\xC0\xAF", std::nullopt},
      {"text/plain; charset=us-ascii", "plain", "plain"},
      {"text/plain; charset=US-ASCII", "caf\xC3\xA9", std::nullopt},
      {"text/plain; charset=iso-8859-1", "\xE9\xFF\x41", "\xC3\xA9\xC3\xBF\x41"},
      {"text/plain; charset=latin1", "\xE9", "\xC3\xA9"},
      // Another charset is read as UTF-8.
      {"text/plain; charset=windows-1252", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain; charset=windows-1252", "caf\xE9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type + " / " + c.data);
    std::string headers = "Content-Disposition: form-data; name=\"model\"\r\n";
    // The empty case leaves the header out altogether, which is not the same as sending it with no
    // value.
    if (!c.content_type.empty()) headers += "Content-Type: " + c.content_type + "\r\n";
    const std::string body = body_of({part(headers, c.data)});
    MultipartReader reader = open_reader(body);
    ASSERT_TRUE(reader.next_part().value());
    // The limit is far above the size of the data in the table, so a failure here comes from
    // decoding.
    auto text = reader.read_text(1024);
    if (c.text) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, *c.text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().code, MultipartErrc::undecodable);
      EXPECT_TRUE(text.error().message.starts_with("the field is not valid ")) << text.error().message;
    }
  }
}

TEST(MultipartReader, AnExtendedFileNameWinsWhenReadable) {
  struct Case {
    std::string disposition;
    std::optional<std::string> filename;
  };
  // filename* is percent-decoded and converted from its own charset to UTF-8. If that fails, as
  // with a lone E9 in UTF-8 or with koi8-r, the plain filename is used. A backslash that does not
  // escape a quote is kept, so the Windows path survives whole. With a disposition other than
  // form-data the file name is not taken.
  const std::vector<Case> cases = {
      {"form-data; name=f; filename=\"plain.wav\"; filename*=UTF-8''na%C3%AFve.wav", "na\xC3\xAFve.wav"},
      {"form-data; name=f; filename*=iso-8859-1'en'caf%E9.wav", "caf\xC3\xA9.wav"},
      {"form-data; name=f; filename=\"plain.wav\"; filename*=UTF-8''bad%E9.wav", "plain.wav"},
      {"form-data; name=f; filename=\"plain.wav\"; filename*=koi8-r''x.wav", "plain.wav"},
      {"form-data; name=f; filename=\"C:\\dir\\a.wav\"", "C:\\dir\\a.wav"},
      {"attachment; name=f; filename=\"x.wav\"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposition);
    const std::string body = body_of({part("Content-Disposition: " + c.disposition + "\r\n", "x")});
    MultipartReader reader = open_reader(body);
    auto head = reader.next_part();
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->filename, c.filename);
  }
}

TEST(MultipartReader, RefusesContentTypesWithoutABoundary) {
  // Covers another media type, a missing and an empty boundary, multipart/mixed with an otherwise
  // good boundary, and a boundary of 71 characters, one above the 70 that MIME allows.
  const std::vector<std::string> types = {"application/json", "multipart/form-data",
                                          "multipart/form-data; boundary=\"\"", "multipart/mixed; boundary=XyZ",
                                          "multipart/form-data; boundary=" + std::string(71, 'b')};
  for (const std::string& type : types) {
    SCOPED_TRACE(type);
    auto reader = MultipartReader::open(type, "");
    ASSERT_FALSE(reader);
    EXPECT_FALSE(reader.error().message.empty());
  }
  // The type and parameter names ignore case, and other parameters may come first. The empty body
  // does no harm here, as open() judges the type and a missing boundary shows up at next_part().
  EXPECT_TRUE(MultipartReader::open("Multipart/Form-Data; charset=x; BOUNDARY=\"XyZ\"", ""));
}

TEST(MultipartReader, MalformedAndTruncatedBodiesFailWithATextOfTheirOwn) {
  const std::string whole = body_of({part("Content-Disposition: form-data; name=\"model\"\r\n", "m"),
                                     part("Content-Disposition: form-data; name=\"file\"\r\n", "audio-bytes")});
  struct Case {
    std::string body;
    std::string message;
  };
  // The cuts are counted from the end of the body, --XyZ-- plus a line break, 9 characters.
  // Dropping 4 leaves --XyZ without its closing dashes; dropping 9 removes the boundary line, so
  // the last part has no end. The other two cuts stop after "audio" and within the second part's
  // header name. In the last row the value alone fills the header limit, and the name in front
  // pushes it over.
  const std::vector<Case> cases = {
      {"", "the body holds no boundary"},
      {"no boundary here", "the body holds no boundary"},
      {whole.substr(0, whole.size() - 4), "the body ends before its closing boundary"},
      {whole.substr(0, whole.size() - 9), "the body ends inside a part"},
      {whole.substr(0, whole.find("audio-bytes") + 5), "the body ends inside a part"},
      {whole.substr(0, whole.rfind("Content-Disposition") + 10), "the body ends inside a part's headers"},
      {"--XyZ junk\r\n\r\nx\r\n--XyZ--", "a boundary line holds more than the boundary"},
      {"--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--", "a part header line has no name"},
      {"--XyZ\r\nX-Big: " + std::string(MultipartReader::kMaxPartHeaderBytes, 'h') + "\r\n\r\nx\r\n--XyZ--",
       "a part's headers exceed 16384 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MultipartReader reader = open_reader(c.body);
    std::optional<MultipartError> failure;
    // Some bodies yield good parts before they fail, so parts are read until an error appears. The
    // bound of four stops a reader that neither fails nor ends.
    for (int parts = 0; parts < 4 && !failure; ++parts) {
      auto next = reader.next_part();
      if (!next)
        failure = next.error();
      else if (!*next)
        break;
    }
    // Also fails when the loop left through the break, meaning that a bad body was read to its end
    // without an error.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, MultipartErrc::malformed);
    EXPECT_EQ(failure->message, c.message);
  }
}

TEST(MultipartReader, ReadsWhatTheEncoderWrites) {
  // The data itself ends in a line break, directly before the one that belongs to the delimiter.
  // Just the latter may be removed, or the 11 bytes would come back as 9.
  const std::string audio("RIFF\0\r\n--\r\n", 11);
  auto encoded = MultipartForm().text("model", "whisper").file("file", "a.wav", "audio/wav", audio).encode();
  ASSERT_TRUE(encoded);
  // The encoder chooses its own boundary, so the reader must be given its content type and not
  // kType.
  MultipartReader reader = open_reader(encoded->body, encoded->content_type);
  auto model = reader.next_part();
  ASSERT_TRUE(model && *model);
  EXPECT_EQ(reader.read_text(64).value(), "whisper");
  auto file = reader.next_part();
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(text_of(reader.read_bytes(64).value()), audio);
  EXPECT_FALSE(reader.next_part().value());
}

}  // namespace multipart_reader_test
}  // namespace wexo::net
