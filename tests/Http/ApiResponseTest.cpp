/*
 * Checks the status, headers and body that the response builders give, and the JSON form of a
 * value that holds one of two sides. The response tests unwrap what a builder returns with one
 * helper and compare its fields. The envelope tests use a writer and a reader that fix the sides
 * to a 64-bit integer and a Json value, and chain the two for the round trip.
 */
#include <gtest/gtest.h>

#include "Http/ApiEither.hpp"
#include "Http/ApiResponse.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::http {
namespace {

using support::Json;
using support::parseJson;

// std::get throws std::bad_variant_access when the response is of another kind, such as a streamed
// one, so a builder that changes its kind fails the test.
BufferedResponse buffered(Response response) {
  return std::get<BufferedResponse>(std::move(response));
}

TEST(ApiResponseTest, ErrorBodiesCarryStatusAndMessage) {
  const BufferedResponse& notFound = buffered(notFoundResponse());
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.headers, (HeaderList{{"Content-Type", "application/json"}}));
  EXPECT_EQ(parseJson(notFound.body), parseJson(R"({"status":404,"message":"not found"})"));
  // Compared as raw text, not parsed: the shorthand must give the very bytes of the general
  // builder.
  EXPECT_EQ(buffered(errorResponse(404, "not found")).body, notFound.body);

  EXPECT_EQ(parseJson(buffered(serverErrorResponse("")).body),
            parseJson(R"({"status":500,"message":""})"));
  EXPECT_EQ(parseJson(buffered(unauthorizedResponse()).body),
            parseJson(R"({"status":401,"message":"unauthorized"})"));
  // A default Json is null, and the payload key must still be written for it. The quotes in the
  // message must come out escaped.
  EXPECT_EQ(parseJson(buffered(payloadErrorResponse(400, "bad \"x\"", Json())).body),
            parseJson(R"({"status":400,"message":"bad \"x\"","payload":null})"));
}

TEST(ApiResponseTest, HeaderListsKeepTheirOrder) {
  const BufferedResponse json =
      buffered(jsonResponse(200, {{"Content-Type", "text/csv"}}, Json(1)));
  // The builder's own type comes first and the caller's is kept after it, so both are present.
  EXPECT_EQ(json.headers,
            (HeaderList{{"Content-Type", "application/json"}, {"Content-Type", "text/csv"}}));

  // The default type is added only when the caller gives none, and the lower-case name counts as
  // giving one.
  EXPECT_EQ(buffered(binaryResponse(200, {{"content-type", "image/png"}}, "x")).headers,
            (HeaderList{{"content-type", "image/png"}}));
  EXPECT_EQ(buffered(binaryResponse(200, {}, "x")).headers,
            (HeaderList{{"Content-Type", "application/octet-stream"}}));

  const BufferedResponse none = buffered(noContentResponse({}));
  EXPECT_EQ(none.status, 204);
  EXPECT_TRUE(none.headers.empty());
  EXPECT_TRUE(none.body.empty());
}

TEST(ApiResponseTest, TextIsSentAsItsUtf8Bytes) {
  const BufferedResponse text = buffered(textResponse(200, {}, "\xC3\xA9"));
  EXPECT_EQ(text.body, "\xC3\xA9");
  EXPECT_EQ(text.headers, (HeaderList{{"Content-Type", "text/plain"}}));
}

TEST(ApiResponseTest, HandlerStepHoldsEitherSide) {
  auto early = HandlerStep<int>::early(notFoundResponse());
  ASSERT_TRUE(early.isEarly());
  EXPECT_EQ(buffered(early.takeEarly()).status, 404);
  auto value = HandlerStep<int>::value(7);
  ASSERT_FALSE(value.isEarly());
  EXPECT_EQ(value.get(), 7);
}

using Envelope = ApiEither<std::int64_t, Json>;

// Throws JsonDecodeError when the text is JSON of the wrong shape; the parsed document stays in a
// local until decoding is over.
Envelope readEnvelope(std::string_view text) {
  const Json value = parseJson(text);
  return apiEitherFromJson<std::int64_t, Json>(
      support::JsonIn(value), [](const support::JsonIn& in) { return in.integer<std::int64_t>(); },
      [](const support::JsonIn& in) { return in.value(); });
}

Json writeEnvelope(const Envelope& value) {
  return apiEitherToJson(
      value, [](std::int64_t n) { return Json(n); }, [](const Json& j) { return j; });
}

TEST(ApiEitherTest, WritesTagAndPayload) {
  EXPECT_EQ(support::writeJson(writeEnvelope(Envelope::left(1))), R"({"tag":"Left","left":1})");
  EXPECT_EQ(support::writeJson(writeEnvelope(Envelope::right(Json()))),
            R"({"tag":"Right","right":null})");
}

TEST(ApiEitherTest, ReadsBackWhatItWrites) {
  // The null on the right matters: a key present with null must read back as a value, not as a
  // missing key.
  for (const Envelope& value :
       {Envelope::left(-5), Envelope::right(Json()), Envelope::right(Json("x"))}) {
    EXPECT_EQ(readEnvelope(support::writeJson(writeEnvelope(value))), value);
  }
  // The tag alone picks the side, so the surplus key of the other side is ignored.
  EXPECT_EQ(readEnvelope(R"({"tag":"Left","left":1,"right":2})"), Envelope::left(1));
}

TEST(ApiEitherTest, RejectsMalformedEnvelopesWithTheirTexts) {
  const struct {
    std::string_view input;
    std::string_view message;
  } cases[] = {
      {"[]", "Error in $: When parsing ApiEither.ApiEither expected Object but got Array."},
      {"{}", "Error in $: key \"tag\" not present"},
      {R"({"tag":5})",
       "Error in $.tag: failed to parse field tag: expected Text, encountered Number"},
      {R"({"tag":"Left"})",
       "Error in $: When parsing the record Left of type ApiEither.ApiEither the key left was not "
       "present."},
      {R"({"tag":"Right","left":1})",
       "Error in $: When parsing the record Right of type ApiEither.ApiEither the key right was "
       "not present."},
      {R"({"tag":"left","left":1})",
       "Error in $: When parsing ApiEither.ApiEither expected an Object with a tag field where the "
       "value is "
       "one of [Left, Right], but got left."},
  };
  for (const auto& c : cases) {
    try {
      readEnvelope(c.input);
      ADD_FAILURE() << "accepted " << c.input;
    } catch (const support::JsonDecodeError& e) {
      // The message is a string_view, so this compares characters, not pointers. An exception of
      // another type is not caught here and fails the test.
      EXPECT_EQ(e.what(), c.message) << c.input;
    }
  }
}

}  // namespace
}  // namespace lumra::http
