/*
 * Checks how a reply is taken apart in its two forms, JSON through parse_response and XML through
 * parse_xml_status. One table runs JSON envelope shapes with NoPayload, so that the outer object,
 * the status and the error are tested alone; separate tests then add an album under a named key.
 * JSON failures are compared by the beginning of their error text. The XML reader yields either a
 * status with an optional error or nothing at all, so its table compares values instead.
 */
#include "subsonic/envelope.h"

#include <gtest/gtest.h>

#include "subsonic/records.h"

namespace halvo::subsonic {
namespace {

struct EnvelopeCase {
  std::string name;
  std::string text;
  std::string error;  // expected beginning; empty: the reply reads
};

class EnvelopeShapeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeShapeTest, ReadsOrFails) {
  auto env = parse_response<NoPayload>(GetParam().text, "");
  if (GetParam().error.empty()) {
    EXPECT_TRUE(env.has_value()) << env.error();
  } else {
    // ASSERT leaves the test here if the reply did read, because error() on the next line needs a
    // failed result.
    ASSERT_FALSE(env.has_value());
    EXPECT_TRUE(env.error().starts_with(GetParam().error)) << env.error();
  }
}

// The outer level may be an object or an array of exactly one element, while the envelope inside
// it must be an object. A repeated `error` fails even when both are null, since the key is counted
// and not its value. In the nesting case the two objects take levels 1 and 2 and the 255 brackets
// reach level 257, one past the limit, although they sit under a key that is otherwise skipped.
INSTANTIATE_TEST_SUITE_P(
    Replies, EnvelopeShapeTest,
    ::testing::Values(
        EnvelopeCase{"outer_as_one_element_array", R"([{"status":"ok","version":"1"}])", ""},
        EnvelopeCase{"outer_empty_array", "[]",
                     "invalid length 0, expected struct SubsonicResponse with 1 element"},
        EnvelopeCase{"outer_two_elements", R"([{"status":"ok","version":"1"},1])",
                     "invalid length 2"},
        EnvelopeCase{"outer_other_keys_skipped",
                     R"({"x":[1,2],"subsonic-response":{"status":"ok","version":"1"},"y":null})",
                     ""},
        EnvelopeCase{"outer_key_missing", R"({"subsonic":{}})",
                     "missing field `subsonic-response`"},
        EnvelopeCase{"outer_key_twice",
                     R"({"subsonic-response":{"status":"ok","version":"1"},)"
                     R"("subsonic-response":{"status":"ok","version":"1"}})",
                     "duplicate field `subsonic-response`"},
        EnvelopeCase{"outer_text", R"("ok")",
                     "invalid type: string \"ok\", expected struct SubsonicResponse"},
        EnvelopeCase{"envelope_as_array", R"({"subsonic-response":["ok","1"]})",
                     "invalid type: sequence, expected struct SubsonicEnvelope"},
        EnvelopeCase{"status_missing", R"({"subsonic-response":{"version":"1"}})",
                     "missing field `status`"},
        EnvelopeCase{
            "error_twice",
            R"({"subsonic-response":{"status":"ok","version":"1","error":null,"error":null}})",
            "duplicate field `error`"},
        EnvelopeCase{"error_without_message",
                     R"({"subsonic-response":{"status":"ok","version":"1","error":{"code":1}}})",
                     "missing field `message`"},
        EnvelopeCase{"error_pair_too_short",
                     R"({"subsonic-response":{"status":"ok","version":"1","error":[1]}})",
                     "invalid length 1, expected struct SubsonicError with 2 elements"},
        EnvelopeCase{"white_space_around",
                     " \n{\"subsonic-response\":{\"status\":\"ok\",\"version\":\"1\"}}\t\r\n", ""},
        EnvelopeCase{"trailing_characters",
                     R"({"subsonic-response":{"status":"ok","version":"1"}}{})",
                     "trailing characters"},
        EnvelopeCase{"nesting_too_deep",
                     R"({"subsonic-response":{"status":"ok","version":"1","x":)" +
                         std::string(255, '[') + std::string(255, ']') + "}}",
                     "JSON nested too deeply (more than 256 levels)"}),
    [](const auto& info) { return info.param.name; });

TEST(EnvelopePayload, ReadBeforeTheStatusAndOnlyOnce) {
  auto failed_with_album = parse_response<AlbumDetail>(
      R"({"subsonic-response":{"status":"failed","version":"1","album":{"id":"a","name":"n"}}})",
      "album");
  ASSERT_TRUE(failed_with_album.has_value());
  // A failed status does not fail the parse: the reply comes back as a value, payload included,
  // and the caller has to look at the status.
  EXPECT_EQ(failed_with_album->status, "failed");
  ASSERT_TRUE(failed_with_album->payload.has_value());

  // The payload is read whatever the status says, so an album without a name fails the reply even
  // though the server already reported a failure.
  auto malformed = parse_response<AlbumDetail>(
      R"({"subsonic-response":{"status":"failed","version":"1","album":{"id":"a"}}})", "album");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().starts_with("missing field `name`")) << malformed.error();

  auto twice = parse_response<AlbumDetail>(
      R"({"subsonic-response":{"status":"ok","version":"1","album":null,"album":null}})", "album");
  ASSERT_FALSE(twice.has_value());
  EXPECT_TRUE(twice.error().starts_with("duplicate field `album`")) << twice.error();

  // One null payload reads as no payload, unlike the repeated null above.
  auto null_payload = parse_response<AlbumDetail>(
      R"({"subsonic-response":{"status":"ok","version":"1","album":null}})", "album");
  ASSERT_TRUE(null_payload.has_value());
  EXPECT_FALSE(null_payload->payload.has_value());

  auto wrong_kind = parse_response<AlbumDetail>(
      R"({"subsonic-response":{"status":"ok","version":"1","album":7}})", "album");
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_TRUE(
      wrong_kind.error().starts_with("invalid type: integer `7`, expected struct AlbumDetail"))
      << wrong_kind.error();
}

// The same kind of input fails under AlbumDetail with the key "album", once for the number 7 and
// once for the repeat. Here no payload is read from that key, so neither its type nor its
// repetition counts.
TEST(EnvelopePayload, PingKindSkipsEveryOtherKey) {
  auto env = parse_response<NoPayload>(
      R"({"subsonic-response":{"status":"ok","version":"1","album":7,"album":8}})", "");
  EXPECT_TRUE(env.has_value());
}

struct XmlStatusCase {
  std::string name;
  std::string text;
  std::optional<std::string> status;  // none: no reply in the XML form
  std::optional<SubsonicError> error;
};

class XmlStatusTest : public ::testing::TestWithParam<XmlStatusCase> {};

TEST_P(XmlStatusTest, ReadsTheStatusAndTheError) {
  auto env = parse_xml_status(GetParam().text);
  // Both sides must agree on whether there is a reply. After this check an empty env means an
  // empty expected status, so the early return is right and the dereference of the expected status
  // below it is valid.
  ASSERT_EQ(env.has_value(), GetParam().status.has_value());
  if (!env) return;
  EXPECT_EQ(env->status, *GetParam().status);
  // Compares the optionals whole, so a case with nullopt also proves that no error was made up.
  EXPECT_EQ(env->error, GetParam().error);
}

// An error without a code gets code 0, and that case also shows that the closing tag of the outer
// element is not required. Entities are decoded one by one: &#x263A; and &#65; become characters,
// while &bogus; and &#0; stay as written. A status whose closing quote never comes gives no reply,
// not the partial text "fail".
INSTANTIATE_TEST_SUITE_P(
    Replies, XmlStatusTest,
    ::testing::Values(
        XmlStatusCase{"ok", R"(<subsonic-response status="ok" version="1.16.1"/>)", "ok",
                      std::nullopt},
        XmlStatusCase{"single_quotes_and_spaces",
                      "<subsonic-response\n  status = 'failed'><error message='A &lt; B' "
                      "code='40'></error></subsonic-response>",
                      "failed", SubsonicError{40, "A < B"}},
        XmlStatusCase{"numeric_and_unknown_entities",
                      R"(<subsonic-response status="failed"><error code="0" )"
                      R"(message="&#x263A;&#65;&bogus;&#0;"/></subsonic-response>)",
                      "failed",
                      SubsonicError{0,
                                    "\u263A"
                                    "A&bogus;&#0;"}},
        XmlStatusCase{"error_without_a_code",
                      R"(<subsonic-response status="failed"><error message="x"/>)", "failed",
                      SubsonicError{0, "x"}},
        XmlStatusCase{"a_longer_name_is_another_element",
                      R"(<subsonic-responses status="failed"/>)", std::nullopt, std::nullopt},
        XmlStatusCase{"cut_off", R"(<subsonic-response status="fail)", std::nullopt, std::nullopt},
        XmlStatusCase{"json", R"({"subsonic-response":{"status":"failed"}})", std::nullopt,
                      std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvo::subsonic
