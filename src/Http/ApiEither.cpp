#include "Http/ApiEither.hpp"

namespace lumra::http {

namespace {

constexpr std::string_view kTypeName = "ApiEither.ApiEither";

}  // namespace

support::Json apiEitherJson(bool isLeft, support::Json payload) {
  return support::JsonObject{{"tag", isLeft ? "Left" : "Right"},
                             {isLeft ? "left" : "right", std::move(payload)}};
}

std::pair<bool, support::JsonIn> readApiEitherEnvelope(const support::JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::sum(in, kTypeName);
  const std::string tag = fields.tag("tag");
  if (tag == "Left") return {true, fields.variant("Left", kTypeName).required("left")};
  if (tag == "Right") return {false, fields.variant("Right", kTypeName).required("right")};
  fields.failUnknownTag({"Left", "Right"}, tag);
}

}  // namespace lumra::http
