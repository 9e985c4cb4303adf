/*
 * Builds the log event for a SQL text that did not lex as needed and turns it into JSON.
 * lexErrorEventFor masks and cuts the input, then the statements under one shared byte budget,
 * then the fragment through fragmentExcerpt. A length or count is set where something was cut, and
 * clientQueryLexErrorEventToJSON places it right after the text it belongs to.
 */
#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"

#include "Logging/LogExcerpt.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/PasswordMask.hpp"

namespace lumra::sql {

namespace {

// The display text of the fragment at input[fragment.begin, ...): the masked excerpt of its text
// lexed again (a masked literal keeps its quotes, so it lexes to the same tokens), shown as
// showFragment shows it, and cut to the excerpt size; cut is set when either cut anything.
std::string fragmentExcerpt(std::string_view input, const FragmentSpan& fragment, bool& cut) {
  const std::string masked = maskedExcerpt(input.substr(fragment.begin));
  Fragment shown;
  const std::size_t stop = forEachToken(
      *fragment.lexer, masked, [&](const LexToken& token) { shown.tokens.push_back(token); });
  // The remainder is a view into masked, so masked has to outlive shown.
  shown.remainder = std::string_view(masked).substr(stop);
  std::string display = showFragment(shown);
  const std::size_t kept = logging::textExcerpt(display).size();
  // The first test measures the raw fragment, the second the display text, which can outgrow the
  // excerpt even when the raw text fits.
  cut = logging::cutTextLength(input.substr(fragment.begin)).has_value() || kept < display.size();
  display.resize(kept);
  return display;
}

}  // namespace

static_assert(logging::LogEvent<ClientQueryLexErrorEvent>);

support::Json ClientQueryLexErrorEvent::data() const {
  return clientQueryLexErrorEventToJSON(*this);
}

support::Json clientQueryLexErrorEventToJSON(const ClientQueryLexErrorEvent& event) {
  support::JsonArray texts;
  texts.reserve(event.statements.size());
  for (const std::string& statement : event.statements) texts.emplace_back(statement);
  std::vector<support::JsonObject::Member> members;
  members.emplace_back("message", event.message);
  members.emplace_back("dBType", entity::dbTypeToJSON(event.dBType));
  members.emplace_back("input", event.input);
  logging::addLengthWhenCut(members, "inputLength", event.inputLength);
  members.emplace_back("statements", std::move(texts));
  logging::addLengthWhenCut(members, "statementCount", event.statementCount);
  members.emplace_back("fragment",
                       event.fragment ? support::Json(*event.fragment) : support::Json(nullptr));
  logging::addLengthWhenCut(members, "fragmentLength", event.fragmentLength);
  return support::JsonObject::fromMembers(std::move(members));
}

ClientQueryLexErrorEvent lexErrorEventFor(std::string message, entity::DBType dBType,
                                          std::string_view input, const StatementSpans& spans) {
  // Positional initializers: they must follow the order in which the struct declares its fields.
  ClientQueryLexErrorEvent event{std::move(message),   dBType,
                                 maskedExcerpt(input), {},
                                 std::nullopt,         logging::cutTextLength(input),
                                 std::nullopt,         std::nullopt};
  std::size_t budget = logging::kExcerptBytes;
  bool statementsCut = false;
  for (const StatementSpan& span : spans.statements) {
    const std::string_view text = spanText(input, span);
    statementsCut = text.size() > budget;
    std::string masked = maskedPrefix(text, budget);
    // No byte of this statement fits, so it is dropped rather than logged as an empty string; the
    // size comparison after the loop still reports the count.
    if (masked.empty() && !text.empty()) break;
    // Relies on maskedPrefix returning at most budget bytes, since the unsigned budget would
    // otherwise wrap. With 100 bytes left, a statement masked to 60 leaves 40 for the next.
    budget -= masked.size();
    event.statements.push_back(std::move(masked));
    if (statementsCut) break;
  }
  // A single statement that was cut gives equal sizes, 1 and 1, so statementsCut is tested as
  // well.
  if (statementsCut || event.statements.size() < spans.statements.size()) {
    event.statementCount = static_cast<std::int64_t>(spans.statements.size());
  }
  if (spans.fragment) {
    bool cut = false;
    event.fragment = fragmentExcerpt(input, *spans.fragment, cut);
    // Counts raw bytes up to the end of input: 500 bytes with a fragment at 420 give 80.
    if (cut) event.fragmentLength = static_cast<std::int64_t>(input.size() - spans.fragment->begin);
  }
  return event;
}

}  // namespace lumra::sql
