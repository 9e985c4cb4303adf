#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"

#include "Logging/LogExcerpt.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/PasswordMask.hpp"

namespace lumra::sql {

namespace {

std::string_view spanText(std::string_view input, const StatementSpan& span) noexcept {
  return input.substr(span.begin, span.end - span.begin);
}

// The display text of the fragment at input[fragment.begin, ...): the masked excerpt of its text
// lexed again (a masked literal keeps its quotes, so it lexes to the same tokens), shown as
// showFragment shows it, and cut to the excerpt size.
std::string fragmentExcerpt(std::string_view input, const FragmentSpan& fragment,
                            const StatementLexer& lexer) {
  const std::string masked = maskedExcerpt(input.substr(fragment.begin));
  Fragment shown;
  const std::size_t stop =
      forEachToken(lexer, masked, [&](const LexToken& token) { shown.tokens.push_back(token); });
  shown.remainder = std::string_view(masked).substr(stop);
  std::string display = showFragment(shown);
  display.resize(logging::textExcerpt(display).size());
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
  return support::JsonObject{
      {"message", event.message},
      {"dBType", entity::dbTypeToJSON(event.dBType)},
      {"input", event.input},
      {"inputLength", static_cast<long long>(event.inputLength)},
      {"statements", std::move(texts)},
      {"statementCount", static_cast<long long>(event.statementCount)},
      {"fragment", event.fragment ? support::Json(*event.fragment) : support::Json(nullptr)},
      {"fragmentLength", event.fragmentLength
                             ? support::Json(static_cast<long long>(*event.fragmentLength))
                             : support::Json(nullptr)}};
}

ClientQueryLexErrorEvent lexErrorEventFor(std::string message, entity::DBType dBType,
                                          std::string_view input, const StatementSpans& spans,
                                          const StatementLexer& lexer) {
  ClientQueryLexErrorEvent event{std::move(message),
                                 dBType,
                                 maskedExcerpt(input),
                                 static_cast<std::int64_t>(input.size()),
                                 {},
                                 static_cast<std::int64_t>(spans.statements.size()),
                                 std::nullopt,
                                 std::nullopt};
  std::size_t budget = logging::kExcerptBytes;
  for (const StatementSpan& span : spans.statements) {
    const std::string_view text = spanText(input, span);
    const bool cut = text.size() > budget;
    std::string masked = maskedPrefix(text, budget);
    if (masked.empty() && !text.empty()) break;
    budget -= masked.size();
    event.statements.push_back(std::move(masked));
    if (cut) break;
  }
  if (spans.fragment) {
    event.fragment = fragmentExcerpt(input, *spans.fragment, lexer);
    event.fragmentLength = static_cast<std::int64_t>(input.size() - spans.fragment->begin);
  }
  return event;
}

}  // namespace lumra::sql
