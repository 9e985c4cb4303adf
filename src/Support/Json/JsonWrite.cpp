/*
 * Serializes a Json value into compact JSON text, with no spaces or line breaks between tokens.
 * writeJson starts an empty string and hands it to appendJson, whose visitor picks the text for
 * the value's type and calls appendJson again for array items and object members. Strings and
 * object keys share one escaping routine. Output is appended to the caller's string, so what it
 * already holds stays in front.
 */
#include <string>

#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

namespace lumra::support {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  appendJsonStringContent(out, text);
  out += '"';
}

// Writes no quotes. Input is checked as UTF-8 per call, so a multi-byte character split between
// two calls is not recognized as one.
void appendJsonStringContent(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t runStart = i;
    while (i < text.size()) {
      // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
      // and pass for control characters.
      const auto b = static_cast<unsigned char>(text[i]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++i;
    }
    out.append(text.substr(runStart, i - runStart));
    if (i == text.size()) break;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      if (length == 0) {
        out += kReplacementCharacter;
        // Skips one byte, not the rest of a broken sequence, so reading resumes at the very next
        // byte.
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
  }
}

void appendJson(std::string& out, const Json& value) {
  struct Writer {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(const JsonNumber& n) const { out += n.toText(); }
    void operator()(const std::string& s) const { appendJsonString(out, s); }
    void operator()(const JsonArray& a) const {
      out += '[';
      bool first = true;
      for (const auto& item : a) {
        if (!first) out += ',';
        first = false;
        appendJson(out, item);
      }
      out += ']';
    }
    void operator()(const JsonObject& o) const {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : o) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJson(out, item);
      }
      out += '}';
    }
  };
  // Nested values recurse through here, so call stack use grows with nesting depth.
  std::visit(Writer{out}, value.value());
}

std::string writeJson(const Json& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

}  // namespace lumra::support
