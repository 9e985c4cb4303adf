/*
 * Builds test data at compile time: forEachRecord walks a list of record types, and sampleRecord
 * makes one filled record of the type it is given. sampleRecord goes through the field
 * descriptions in RecordTraits, asks sample for a value of each field's type and passes the values
 * on as the record's initializers. The values are fixed, so two calls for the same type build the
 * same data. A record type missing from AllRecords is not visited, and a field type without a
 * branch in sample stops the build.
 */
#pragma once
// Sample values of every field type and sample records of every entity, for the entity tests.
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Entity/Model/EntityRecords.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::entity::samples {

using namespace std::chrono;

// An empty tag that carries the record types as template arguments, so that forEachRecord can
// deduce them as a pack.
template <typename... R>
struct RecordList {};
using AllRecords =
    RecordList<User, Team, Session, RemoteConnection, HostedConnection, Query, Folder, PublicQuery,
               entity::Run, RunBundle, Dataset, Chart, Snapshot, SharedData, InviteToken,
               ResetToken, RunHidden, RunShared, Slack, SlackAuthToken, QueryViewEvent,
               SnapshotViewEvent, VersionBound, MinVersion, VersionApp, VersionOsx, VersionWindows,
               DeployStatus, RunQueryJob>;

// Calls f once per record type, in list order, with a null pointer whose static type names the
// record. The callback may use the pointer's type but must not dereference it.
template <typename F, typename... R>
void forEachRecord(RecordList<R...>, F&& f) {
  (f(static_cast<R*>(nullptr)), ...);
}

// Tells sample and sampleRecord which types are optional; the specialization below matches
// std::optional of anything.
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// 2016-01-02 03:04:05 UTC, the base from which the other sample times are offset.
const UtcTime kTime = sys_days{year{2016} / 1 / 2} + hours{3} + minutes{4} + seconds{5};

// A present sample value of every field type.
template <typename T>
T sample() {
  // Optionals come first and recurse on the contained type, so an optional Bid holds the same
  // value as a plain Bid.
  if constexpr (IsOptional<T>::value) {
    return T{sample<typename T::value_type>()};
  } else if constexpr (std::is_same_v<T, Bid>) {
    return Bid("abcdefghijklmnop");
  } else if constexpr (EntityKey<T>) {
    // The branch follows the type at the core of the key, and keyFromInnermost wraps the value
    // back into T. The text key differs from the plain Bid sample, so mixing up the two shows in a
    // comparison.
    if constexpr (isIntegerKey<T>()) {
      return keyFromInnermost<T>(SqlBackendKey{-7});
    } else if constexpr (isUuidKey<T>()) {
      return keyFromInnermost<T>(UUID(0x0123456789abcdefULL, 0xfedcba9876543210ULL));
    } else {
      return keyFromInnermost<T>(Bid("qrstuvwxyzabcdef"));
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text \"quoted\" \xC3\xA9";
  } else if constexpr (std::is_same_v<T, CaseInsensitiveText>) {
    return CaseInsensitiveText("Some@Example.com");
  } else if constexpr (std::is_same_v<T, Enc>) {
    return Enc{"key", "sealed"};
  } else if constexpr (std::is_same_v<T, ChartConfigurations>) {
    // Two entries cover both label cases: one with a label, one without.
    return {
        {ChartConfiguration{{}, "x", std::nullopt, ChartType::Line, ChartDim{"d", 0}, {}}, "label"},
        {ChartConfiguration{}, std::nullopt}};
  } else if constexpr (std::is_same_v<T, ChartConfiguration>) {
    return T{{ChartMetric{"m", 1, AggType::Average}}, {}, "y", ChartType::PercentBar, {}, {}};
  } else if constexpr (std::is_same_v<T, ByteString>) {
    // The explicit length 3 keeps the leading zero byte; without it the string would end there and
    // be empty.
    return ByteString{std::string("\x00\xFF\x7F", 3)};
  } else if constexpr (std::is_same_v<T, UtcTime>) {
    return kTime + milliseconds(250);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // 2^40 = 1099511627776 does not fit in 32 bits, so a narrowing conversion on the way would
    // change it.
    return std::int64_t{1} << 40;
  } else if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return {"first notice", "second"};
  } else if constexpr (std::is_same_v<T, UUID>) {
    return UUID(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  } else if constexpr (std::is_same_v<T, Statements>) {
    Statement statement{support::SharedText("select 1"), {}, Bid("datasetdatasetda")};
    statement.statementState.stage = StatementStage::DoneStatementState;
    statement.statementState.timeState.doneAt = kTime + seconds(1);
    return {statement};
  } else if constexpr (std::is_same_v<T, Schema>) {
    return {Column{"a", ColumnKind::NumberT}, Column{"b", ColumnKind::DateT}};
  } else if constexpr (std::is_same_v<T, ChartComputeStatus>) {
    return ChartComputeFailure{"no rows"};
  } else if constexpr (std::is_same_v<T, S3Path>) {
    return S3Path{"bucket", "file.csv"};
  } else if constexpr (std::is_same_v<T, support::Json>) {
    return support::parseJson(R"({"rows":[1,2.5,"x",null]})");
  } else if constexpr (std::is_same_v<T, DBType>) {
    return DBType::DBMySQL;
  } else if constexpr (std::is_same_v<T, SessionType>) {
    return SessionType::WebSession;
  } else if constexpr (std::is_same_v<T, QuerySharedStatus>) {
    return QuerySharedStatus::TeamShared;
  } else if constexpr (std::is_same_v<T, DatasetState>) {
    return DatasetState::DSCanceled;
  } else if constexpr (std::is_same_v<T, UploadState>) {
    return UploadState::USDone;
  } else if constexpr (std::is_same_v<T, WrapperVersionOSX> ||
                       std::is_same_v<T, WrapperVersionWindows>) {
    return T{42};
  } else {
    // The condition depends on T, so it is checked only when no earlier branch matched. A new
    // field type therefore fails to compile here until it gets its own branch.
    static_assert(std::is_same_v<T, SealedConnectionInfo>);
    return T{support::parseJson(R"({"type":"bigquery","bigQueryKey":{"_eKey":"","_eBytes":""}})")};
  }
}

// The record with every field at its sample, or (absent) every optional field absent.
template <EntityRecord R>
R sampleRecord(bool absent) {
  return std::apply(
      [&](const auto&... field) {
        // The field description serves for its Value type alone; its contents are not read.
        const auto value = [&](const auto& f) {
          using T = typename std::remove_cvref_t<decltype(f)>::Value;
          // Only optional fields heed absent; the others get their sample in both modes.
          if constexpr (IsOptional<T>::value) {
            if (absent) return T{};
          }
          return sample<T>();
        };
        // Braced initializers fill members by position, so RecordTraits must list the fields in
        // the record's declaration order.
        return R{value(field)...};
      },
      RecordTraits<R>::fields);
}

}  // namespace lumra::entity::samples
