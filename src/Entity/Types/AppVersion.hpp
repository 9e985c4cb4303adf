#pragma once
// The release numbers of the desktop application in the remote service's data model: AppVersion
// for the application itself, WrapperVersion for its platform wrapper on OS X or Windows.
//
// A version is one signed 64-bit number with no text form: a JSON number, an integer column, and
// numeric order. Unrelated to the process's own build version.
// Threads: plain values; every function here is pure.
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

struct AppVersion {
  std::int64_t unAppVersion = 0;
  friend bool operator==(const AppVersion&, const AppVersion&) = default;
  friend auto operator<=>(const AppVersion&, const AppVersion&) = default;
};

// The two constructors of WrapperVersion; each is also the field type of records that hold the
// wrapper version of that one platform.
struct WrapperVersionOSX {
  std::int64_t unWrapperVersion = 0;
  friend bool operator==(const WrapperVersionOSX&, const WrapperVersionOSX&) = default;
  friend auto operator<=>(const WrapperVersionOSX&, const WrapperVersionOSX&) = default;
};
struct WrapperVersionWindows {
  std::int64_t unWrapperVersion = 0;
  friend bool operator==(const WrapperVersionWindows&, const WrapperVersionWindows&) = default;
  friend auto operator<=>(const WrapperVersionWindows&, const WrapperVersionWindows&) = default;
};
// Ordered by constructor (every OSX version first), then by number: the variant's own order.
using WrapperVersion = std::variant<WrapperVersionOSX, WrapperVersionWindows>;

std::int64_t unWrapperVersion(const WrapperVersion& version) noexcept;

// A JSON number in plain decimal; the platform is not written.
support::Json appVersionToJSON(AppVersion version);
support::Json wrapperVersionToJSON(const WrapperVersion& version);

// A JSON number truncated toward zero (57.9 and 5.7e1 give 57). Throws support::JsonDecodeError
// with "expected Int, encountered String" for another kind, and with the out-of-range text for a
// number beyond the 64-bit range (refused rather than wrapped round to an unrelated version).
AppVersion appVersionFromJSON(const support::JsonIn& in);
WrapperVersionOSX wrapperVersionOSXFromJSON(const support::JsonIn& in);
WrapperVersionWindows wrapperVersionWindowsFromJSON(const support::JsonIn& in);

// SqlInt64, the column type of all three.
SqlType versionSqlType();
// PersistInt64 of the number; the platform is not stored.
PersistValue appVersionToPersistValue(AppVersion version);
PersistValue wrapperVersionToPersistValue(const WrapperVersion& version);
// The integer reading of the stored value ("int Expected Integer, received: " + its display).
Read<AppVersion> appVersionFromPersistValue(const PersistValue& value);
Read<WrapperVersionOSX> wrapperVersionOSXFromPersistValue(const PersistValue& value);
Read<WrapperVersionWindows> wrapperVersionWindowsFromPersistValue(const PersistValue& value);

// "AppVersion {unAppVersion = 57}"; "WrapperVersionOSX 3", "WrapperVersionWindows (-3)".
// Parenthesised at precedence 11 or more.
std::string showAppVersion(AppVersion version, int precedence = 0);
std::string showWrapperVersion(const WrapperVersion& version, int precedence = 0);

}  // namespace lumra::entity
