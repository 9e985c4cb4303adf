/*
 * Maps an S3Path to a two-member JSON object and back, and builds the stored column forms on that
 * mapping through the JsonField helpers.
 */
#include "Entity/Types/S3Path.hpp"

namespace lumra::entity {

support::Json s3PathToJSON(const S3Path& path) {
  return support::JsonObject{{"bucketName", path.bucketName}, {"fileName", path.fileName}};
}

S3Path s3PathFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "S3Path");
  const auto text = [](const support::JsonIn& v) { return v.text(); };
  // Read into locals one after the other, so when both members are bad the failure reported is
  // that of "bucketName".
  std::string bucket = fields.field("bucketName", text);
  std::string file = fields.field("fileName", text);
  return S3Path{std::move(bucket), std::move(file)};
}

PersistValue s3PathToPersistValue(const S3Path& path) {
  return jsonFieldToPersistValue(s3PathToJSON(path));
}

Read<S3Path> s3PathFromPersistValue(const PersistValue& value) {
  return jsonFieldFromPersistValue(value, s3PathFromJSON);
}

}  // namespace lumra::entity
