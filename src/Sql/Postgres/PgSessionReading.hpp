#pragma once
// What the driver reads a statement's results by: the session's DateStyle, TimeZone and client
// encoding as the server last reported them (ParameterStatus) before the statement was sent. The
// driver sets none of them: the session is the user's, and its results are read in whatever the
// user set. Where one of them has a value the driver cannot read results in, the reading says
// which (the statement is then not sent, rather than run and its results read wrong); where the
// statement itself changes one while its rows come, the reading tells whether that touched what
// was read.
// Threads: a PgStatementReading is used by one thread at a time (the one that runs or reads its
// statement); a PgSessionReader by any number (its zone rules are shared, immutable).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sql/Core/StatementEnd.hpp"
#include "Sql/Postgres/PgClientEncoding.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgDecode.hpp"
#include "Sql/Postgres/PgZoneRules.hpp"

namespace lumra::sql {

// The settings as the server reported them (nullopt: not reported).
struct PgReportedSettings {
  std::optional<std::string> dateStyle;
  std::optional<std::string> timeZone;
  std::optional<std::string> clientEncoding;
  std::optional<std::string> serverEncoding;
  friend bool operator==(const PgReportedSettings&, const PgReportedSettings&) = default;
};

// The settings the connection's server last reported; all nullopt once it is closed.
PgReportedSettings reportedSettings(PgConnection& connection);

class PgStatementReading {
 public:
  PgStatementReading(PgReportedSettings reported, std::unique_ptr<PgClientEncoding> encoding,
                     std::shared_ptr<const PgZoneRules> zone);
  PgStatementReading(const PgStatementReading&) = delete;
  PgStatementReading& operator=(const PgStatementReading&) = delete;

  // The cells' reading, which borrows this.
  PgCellReading& cells() noexcept { return cells_; }
  // The encoding texts come in; null when it is UTF-8 as it comes, or cannot be read.
  PgClientEncoding* encoding() noexcept { return cells_.encoding; }
  const PgReportedSettings& reported() const noexcept { return reported_; }

  // The setting results cannot be read in, if any: client_encoding (an encoding PgClientEncoding
  // does not read), DateStyle (none reported, or a style unknown), or TimeZone (one whose rules
  // are not found, under a DateStyle that writes times with time zone by the zone's abbreviation).
  std::optional<SessionSetting> unreadableSetting() const;

  // The setting (as it is now) that the statement changed while its rows came, such that what
  // was read of them depended on its earlier value: the client encoding under a text that is not
  // ASCII, the field order under a date only it told apart, the time zone under an abbreviation.
  std::optional<SessionSetting> changedSetting(const PgReportedSettings& now) const;

  // The server's words (a notice, an error) in UTF-8; U+FFFD where they do not read.
  std::string wordsOf(std::string_view text);

 private:
  PgReportedSettings reported_;
  std::unique_ptr<PgClientEncoding> encoding_;
  std::shared_ptr<const PgZoneRules> zone_;
  std::optional<PgDateStyle> style_;
  bool encodingUnreadable_ = false;
  PgCellReading cells_;
};

// Makes the readings of one connection's statements; keeps the rules of the last time zone read.
class PgSessionReader {
 public:
  std::unique_ptr<PgStatementReading> readingOf(PgReportedSettings reported);

 private:
  std::shared_ptr<const PgZoneRules> zoneRules(const std::string& timeZone);

  std::mutex mutex_;
  // Guarded by mutex_:
  std::optional<std::string> zoneName_;
  std::shared_ptr<const PgZoneRules> zone_;  // null when zoneName_'s rules were not found
};

// The encoding whose bytes texts come in under those settings: the server's for SQL_ASCII (which
// converts nothing), the client's otherwise; nullopt when it is not reported.
std::optional<std::string> pgTextEncoding(const PgReportedSettings& reported);

}  // namespace lumra::sql
