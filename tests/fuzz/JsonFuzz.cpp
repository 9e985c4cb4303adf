// The JSON reader on arbitrary bytes: it either rejects the text with JsonSyntaxError or gives a
// value whose compact form reads back as the same value and is a fixed point of the writer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.hpp"
#include "Support/Json/Json.hpp"

namespace {

using lumra::fuzz::require;
using lumra::support::Json;
using lumra::support::JsonNumber;

// Every number's conversions, which the readers of requests and stored files call.
void checkNumbers(const Json& value) {
  if (const JsonNumber* number = value.asNumber()) {
    (void)number->toInt64();
    (void)number->toDouble();
    const auto again = JsonNumber::fromText(number->toText());
    require(again.has_value() && *again == *number, "number text does not read back");
  } else if (const auto* array = value.asArray()) {
    for (const Json& element : *array) checkNumbers(element);
  } else if (const auto* object = value.asObject()) {
    for (const auto& member : *object) checkNumbers(member.second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json value;
  try {
    value = lumra::support::parseJson(lumra::fuzz::inputText(data, size));
  } catch (const lumra::support::JsonSyntaxError&) {
    return 0;
  }
  const std::string written = lumra::support::writeJson(value);
  Json again;
  try {
    again = lumra::support::parseJson(written);
  } catch (const lumra::support::JsonSyntaxError&) {
    lumra::fuzz::propertyBroken("the writer's output does not parse");
  }
  require(again == value, "the written value reads back different");
  require(lumra::support::writeJson(again) == written, "the writer's output is not a fixed point");
  checkNumbers(value);
  return 0;
}
