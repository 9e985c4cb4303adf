/*
 * Turns a snapshot of the session's reported settings into what one statement's results are
 * decoded with. The snapshot goes through readingOf, which finds the text decoder and the zone
 * rules and hands both to a PgStatementReading. That object can name a setting it has no way to
 * read, and later compare a newer snapshot with its own, guided by the flags in its cells.
 */
#include "Sql/Postgres/PgSessionReading.hpp"

#include <utility>

#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

constexpr const char* kClientEncoding = "client_encoding";
constexpr const char* kDateStyle = "DateStyle";
constexpr const char* kTimeZone = "TimeZone";

// An unreported setting comes out with an empty value.
SessionSetting settingOf(const char* name, const std::optional<std::string>& value) {
  return SessionSetting{name, value.value_or(std::string())};
}

// Whether the day comes first in the forms whose day and month only the order tells apart
// (MDY and YMD write the month first alike).
bool dayFirst(PgDateOrder order) noexcept { return order == PgDateOrder::Dmy; }

}  // namespace

PgReportedSettings reportedSettings(PgConnection& connection) {
  // The values are taken by position below, so this list must keep the field order of
  // PgReportedSettings.
  std::vector<std::optional<std::string>> values =
      connection.parameterStatuses({kDateStyle, kTimeZone, kClientEncoding, "server_encoding"});
  return {std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3])};
}

std::optional<std::string> pgTextEncoding(const PgReportedSettings& reported) {
  // With SQL_ASCII on the client and LATIN1 on the server this gives LATIN1; with no server
  // encoding reported it stays SQL_ASCII.
  if (reported.clientEncoding == "SQL_ASCII" && reported.serverEncoding) {
    return reported.serverEncoding;
  }
  return reported.clientEncoding;
}

PgStatementReading::PgStatementReading(PgReportedSettings reported,
                                       std::unique_ptr<PgClientEncoding> encoding,
                                       std::shared_ptr<const PgZoneRules> zone)
    : reported_(std::move(reported)),
      encoding_(std::move(encoding)),
      zone_(std::move(zone)),
      style_(reported_.dateStyle ? parsePgDateStyle(*reported_.dateStyle) : std::nullopt),
      encodingUnreadable_(!encoding_) {
  // A null here stands for UTF-8 and for an unreadable encoding alike; encodingUnreadable_ tells
  // them apart.
  if (encoding_ && !encoding_->isUtf8()) cells_.encoding = encoding_.get();
  if (style_) cells_.order = style_->order;
  // Borrowed: zone_ keeps the rules alive even after the session reader moves on to another zone.
  cells_.zone = zone_.get();
}

std::optional<SessionSetting> PgStatementReading::unreadableSetting() const {
  if (encodingUnreadable_) return settingOf(kClientEncoding, reported_.clientEncoding);
  if (!style_) return settingOf(kDateStyle, reported_.dateStyle);
  if (style_->output != PgDateOutput::Iso && !zone_) {
    return settingOf(kTimeZone, reported_.timeZone);
  }
  return std::nullopt;
}

std::optional<SessionSetting> PgStatementReading::changedSetting(
    const PgReportedSettings& now) const {
  // A session that is gone reports nothing, and changed nothing that can be known.
  if (now == PgReportedSettings{}) return std::nullopt;
  // Compares the effective encodings, so going from SQL_ASCII to LATIN1 on a LATIN1 server is no
  // change.
  if (cells_.readEncoded && pgTextEncoding(now) != pgTextEncoding(reported_)) {
    return settingOf(kClientEncoding, now.clientEncoding);
  }
  if (cells_.readByOrder) {
    const std::optional<PgDateStyle> style =
        now.dateStyle ? parsePgDateStyle(*now.dateStyle) : std::nullopt;
    // MDY to YMD passes, MDY to DMY is reported, and so is a style that no longer parses.
    if (!style || dayFirst(style->order) != dayFirst(cells_.order)) {
      return settingOf(kDateStyle, now.dateStyle);
    }
  }
  if (cells_.readByZone && now.timeZone != reported_.timeZone) {
    return settingOf(kTimeZone, now.timeZone);
  }
  return std::nullopt;
}

std::string PgStatementReading::wordsOf(std::string_view text) {
  if (cells_.encoding != nullptr) return cells_.encoding->lossyUtf8(text);
  return support::lossyUtf8(text);
}

std::unique_ptr<PgStatementReading> PgSessionReader::readingOf(PgReportedSettings reported) {
  std::unique_ptr<PgClientEncoding> encoding;
  if (const std::optional<std::string> name = pgTextEncoding(reported)) {
    encoding = PgClientEncoding::open(*name);
  }
  std::shared_ptr<const PgZoneRules> zone;
  if (reported.timeZone) zone = zoneRules(*reported.timeZone);
  // The move comes last because both lookups above read from reported.
  return std::make_unique<PgStatementReading>(std::move(reported), std::move(encoding),
                                              std::move(zone));
}

std::shared_ptr<const PgZoneRules> PgSessionReader::zoneRules(const std::string& timeZone) {
  std::lock_guard lock(mutex_);
  // A failed lookup is remembered too, as a null zone_ under its name, so it is not repeated for
  // each statement.
  if (zoneName_ != timeZone) {
    std::optional<PgZoneRules> rules = PgZoneRules::forTimeZone(timeZone);
    zone_ = rules ? std::make_shared<const PgZoneRules>(std::move(*rules)) : nullptr;
    zoneName_ = timeZone;
  }
  return zone_;
}

}  // namespace lumra::sql
