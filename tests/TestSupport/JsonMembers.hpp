#pragma once
// Reading answers in tests: a member of a JSON object, or a text, with a stand-in where the
// answer has none, so that an assertion fails with the answer instead of the test crashing.
#include <string>

#include "Support/Json/Json.hpp"

namespace lumra::testsupport {

// The member key of object; a null value when object is no object or has no such member.
inline const support::Json& member(const support::Json& object, const std::string& key) {
  static const support::Json missing;
  const support::Json* found = object.asObject() ? object.asObject()->find(key) : nullptr;
  return found ? *found : missing;
}

// The text value, or "<not text>" for any other value.
inline std::string text(const support::Json& value) {
  return value.asString() ? *value.asString() : "<not text>";
}

}  // namespace lumra::testsupport
