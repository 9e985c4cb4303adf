// The strict parser: one pass, an explicit stack instead of recursion, so the depth limit (not
// the thread's stack) bounds nesting, and time stays linear in the input.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Support/HexDigit.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

namespace lumra::support {

namespace {

// What a heap block costs beyond its bytes (the allocator's header, rounded).
constexpr std::size_t kBlockOverhead = 16;
// What de-duplicating a member of a large object costs while it is built (its hash index entry
// and the copy of the member list).
constexpr std::size_t kIndexedMemberBytes = 96;
// Members up to which an object is de-duplicated without an index (as JsonObject does).
constexpr std::size_t kLinearMembers = 16;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One open array or object on the explicit stack.
struct Frame {
  bool isObject = false;
  JsonArray items;
  std::vector<JsonObject::Member> members;
  std::string pendingKey;
};

class Parser {
 public:
  Parser(std::string_view text, const JsonLimits& limits) : text_(text), limits_(limits) {}

  Json parse() {
    if (text_.size() > limits_.maxBytes) fail("input too large", 0);
    charge(sizeof(Json));
    skipWhitespace();
    Json result = parseValue();
    skipWhitespace();
    if (pos_ != text_.size()) fail("unexpected text after the value", pos_);
    return result;
  }

 private:
  [[noreturn]] void fail(const char* description, std::size_t offset) const {
    throw JsonSyntaxError(description, offset);
  }

  void charge(std::size_t bytes) {
    treeBytes_ += bytes;
    if (treeBytes_ > limits_.maxTreeBytes) throw JsonTooLargeError(limits_.maxTreeBytes);
  }
  // A container that grew from one capacity to another, in elements of elementBytes.
  void chargeGrowth(std::size_t before, std::size_t after, std::size_t elementBytes) {
    if (after == before) return;
    charge((after - before) * elementBytes + (before == 0 ? kBlockOverhead : 0));
  }
  // A string's heap block, when it has one.
  void chargeText(const std::string& text) {
    if (text.capacity() > std::string().capacity()) charge(text.capacity() + kBlockOverhead);
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skipWhitespace() {
    while (!atEnd()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  void expectMore() const {
    if (atEnd()) fail("unexpected end of input", pos_);
  }

  void expectWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) fail("invalid literal", pos_);
    pos_ += word.size();
  }

  // Parses a scalar, or opens a container (pushing a frame) and returns nullopt.
  std::optional<Json> parseScalarOrOpen(std::vector<Frame>& stack) {
    expectMore();
    const char c = peek();
    switch (c) {
      case '{':
      case '[': {
        if (stack.size() >= limits_.maxDepth) fail("nesting too deep", pos_);
        ++pos_;
        Frame frame;
        frame.isObject = c == '{';
        stack.push_back(std::move(frame));
        return std::nullopt;
      }
      case '"': {
        std::string text = parseString();
        chargeText(text);
        return Json(std::move(text));
      }
      case 't':
        expectWord("true");
        return Json(true);
      case 'f':
        expectWord("false");
        return Json(false);
      case 'n':
        expectWord("null");
        return Json(nullptr);
      default:
        if (c == '-' || isDigit(c)) return Json(parseNumber());
        fail("unexpected character", pos_);
    }
  }

  Json parseValue() {
    std::vector<Frame> stack;
    std::optional<Json> value = parseScalarOrOpen(stack);
    // Each turn either opens a container, completes a value, or closes a container.
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (value) {
        if (top.isObject) {
          const std::size_t before = top.members.capacity();
          top.members.emplace_back(std::move(top.pendingKey), std::move(*value));
          chargeGrowth(before, top.members.capacity(), sizeof(JsonObject::Member));
        } else {
          const std::size_t before = top.items.capacity();
          top.items.push_back(std::move(*value));
          chargeGrowth(before, top.items.capacity(), sizeof(Json));
        }
        value.reset();
        skipWhitespace();
        expectMore();
        const char c = peek();
        const char close = top.isObject ? '}' : ']';
        if (c == ',') {
          ++pos_;
          skipWhitespace();
          if (top.isObject) readKey(top);
          value = parseScalarOrOpen(stack);
          continue;
        }
        if (c != close) fail(top.isObject ? "expected ',' or '}'" : "expected ',' or ']'", pos_);
        ++pos_;
        value = closeFrame(stack);
        continue;
      }
      // A container just opened: it is either empty or holds a first value.
      skipWhitespace();
      expectMore();
      if (peek() == (top.isObject ? '}' : ']')) {
        ++pos_;
        value = closeFrame(stack);
        continue;
      }
      if (top.isObject) readKey(top);
      value = parseScalarOrOpen(stack);
    }
    return std::move(*value);
  }

  Json closeFrame(std::vector<Frame>& stack) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (frame.isObject) {
      if (frame.members.size() > kLinearMembers) {
        charge(frame.members.size() * kIndexedMemberBytes);
      }
      return Json(JsonObject::fromMembers(std::move(frame.members)));
    }
    return Json(std::move(frame.items));
  }

  // Reads `"key" :` and leaves the position at the value.
  void readKey(Frame& frame) {
    expectMore();
    if (peek() != '"') fail("expected a string key", pos_);
    frame.pendingKey = parseString();
    chargeText(frame.pendingKey);
    skipWhitespace();
    expectMore();
    if (peek() != ':') fail("expected ':'", pos_);
    ++pos_;
    skipWhitespace();
  }

  JsonNumber parseNumber() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (atEnd() || !isDigit(peek())) fail("invalid number", start);
    if (peek() == '0') {
      ++pos_;
      if (!atEnd() && isDigit(peek())) fail("leading zero in number", start);
    } else {
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (atEnd() || !isDigit(peek())) fail("invalid number", start);
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd() || !isDigit(peek())) fail("invalid number", start);
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    auto number = JsonNumber::fromText(text_.substr(start, pos_ - start));
    if (!number) fail("number exponent out of range", start);
    // Long coefficients take a heap block; counting every digit keeps the sum on the safe side.
    charge(number->coefficient().size());
    return std::move(*number);
  }

  std::uint32_t readHex4() {
    if (text_.size() - pos_ < 4) fail("unexpected end of input", text_.size());
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hexValue(text_[pos_ + static_cast<std::size_t>(k)]);
      if (h < 0) fail("invalid \\u escape", pos_);
      value = value * 16 + static_cast<std::uint32_t>(h);
    }
    pos_ += 4;
    return value;
  }

  void readEscape(std::string& out) {
    const std::size_t escapeStart = pos_ - 1;
    expectMore();
    const char c = text_[pos_++];
    switch (c) {
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case '/':
        out += '/';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        fail("invalid escape", escapeStart);
    }
    std::uint32_t cp = readHex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone surrogate escape", escapeStart);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") fail("lone surrogate escape", escapeStart);
      pos_ += 2;
      const std::uint32_t low = readHex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("lone surrogate escape", escapeStart);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, static_cast<char32_t>(cp));
  }

  // Checks one UTF-8 sequence starting at pos_ (a byte >= 0x80) and copies it.
  void readUtf8(std::string& out) {
    const std::size_t start = pos_;
    const std::size_t length = utf8SequenceLength(text_, pos_);
    if (length == 0) fail("invalid UTF-8", start);
    out.append(text_.substr(pos_, length));
    pos_ += length;
  }

  // Where the string whose body starts at from ends: its closing quote, or the end of the text.
  std::size_t writtenStringEnd(std::size_t from) const noexcept {
    std::size_t at = from;
    while (true) {
      at = text_.find_first_of("\"\\", at);
      if (at == std::string_view::npos) return text_.size();
      if (text_[at] == '"') return at;
      at += 2;  // the backslash and the character it escapes
      if (at >= text_.size()) return text_.size();
    }
  }

  std::string parseString() {
    const std::size_t start = pos_;
    ++pos_;  // the opening quote
    std::string out;
    // No escape makes the text longer than its written form, so it fits in the room up to the
    // closing quote: a string never grows while it is read (growing would copy it and could
    // double its room, which the tree limit counts), and one without escapes gets exactly its
    // size.
    out.reserve(writtenStringEnd(pos_) - pos_);
    while (true) {
      // Copy the plain run in one go.
      const std::size_t runStart = pos_;
      while (!atEnd()) {
        const auto b = static_cast<unsigned char>(peek());
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++pos_;
      }
      out.append(text_.substr(runStart, pos_ - runStart));
      if (atEnd()) fail("unterminated string", start);
      const auto b = static_cast<unsigned char>(peek());
      if (b == '"') {
        ++pos_;
        return out;
      }
      if (b == '\\') {
        ++pos_;
        readEscape(out);
      } else if (b < 0x20) {
        fail("control character in string", pos_);
      } else {
        readUtf8(out);
      }
    }
  }

  std::string_view text_;
  const JsonLimits& limits_;
  std::size_t pos_ = 0;
  std::size_t treeBytes_ = 0;  // what the value built so far takes, as charge() counts it
};

}  // namespace

Json parseJson(std::string_view text, const JsonLimits& limits) {
  return Parser(text, limits).parse();
}

}  // namespace lumra::support
