/*
 * Checks that a bucket and file name survive the trip through a stored JSON object, read back from
 * either bytes or text, and that each bad document gives its exact failure text.
 */
#include <gtest/gtest.h>

#include "Entity/Types/S3Path.hpp"

namespace lumra::entity {
namespace {

TEST(S3PathTest, RoundTripsThroughJsonAndStoredBytes) {
  // Empty names are valid and must survive the trip too.
  for (const S3Path& path : {S3Path{"bucket", "a/b.json"}, S3Path{"", ""}}) {
    const auto stored = s3PathToPersistValue(path);
    // std::get throws on another variant, so this also checks what the writer chose.
    const auto& bytes = std::get<PersistDbSpecific>(stored.v).value;
    EXPECT_EQ(s3PathFromPersistValue(PersistByteString{bytes}).value(), path) << bytes;
    EXPECT_EQ(s3PathFromPersistValue(PersistText{bytes}).value(), path) << bytes;
  }
}

TEST(S3PathTest, ReadingFailures) {
  struct Case {
    std::string_view json;
    std::string_view failure;
  };
  // With both fields wrong, the failure names bucketName, the first one.
  const Case cases[] = {
      {R"({"fileName":"f"})", R"(Error in $: key "bucketName" not present)"},
      {R"({"bucketName":1,"fileName":2})",
       "Error in $.bucketName: failed to parse field bucketName: expected Text, encountered "
       "Number"},
      {R"({"bucketName":"b","fileName":null})",
       "Error in $.fileName: failed to parse field fileName: expected Text, encountered Null"},
      {"[]", "Error in $: expected S3Path, encountered Array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s3PathFromPersistValue(PersistText{std::string(c.json)}).failureText(), c.failure)
        << c.json;
  }
  // Unknown keys are ignored.
  EXPECT_EQ(
      s3PathFromPersistValue(PersistText{R"({"bucketName":"b","fileName":"f","x":[]})"}).value(),
      (S3Path{"b", "f"}));
}

}  // namespace
}  // namespace lumra::entity
