#pragma once
// S3Path: one object in S3 storage (bucket, then object name), kept as JSON text in a column.
// Threads: ordinary value; pure functions.
#include <string>

#include "Entity/Types/JsonField.hpp"

namespace lumra::entity {

struct S3Path {
  std::string bucketName;
  std::string fileName;
  friend bool operator==(const S3Path&, const S3Path&) = default;
};

// {"bucketName": ..., "fileName": ...}
support::Json s3PathToJSON(const S3Path& path);
// Reads "bucketName" then "fileName", both required strings. Throws support::JsonDecodeError.
S3Path s3PathFromJSON(const support::JsonIn& in);
PersistValue s3PathToPersistValue(const S3Path& path);
Read<S3Path> s3PathFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity
