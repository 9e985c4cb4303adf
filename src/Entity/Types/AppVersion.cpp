/*
 * Converts version numbers between their own types, JSON numbers, stored 64-bit integers and
 * display text. Reading goes through one shared helper for JSON and one for stored values, after
 * which the number is wrapped in the requested type. Writing a wrapper version keeps the number
 * alone, so the platform is not part of the output and the caller must choose the matching reader.
 */
#include "Entity/Types/AppVersion.hpp"

#include "Support/Display/Display.hpp"

namespace lumra::entity {
namespace {

// Shared by the three JSON readers, so each passes the decoder the type name "Int" and not its
// own.
std::int64_t versionNumberFromJSON(const support::JsonIn& in) {
  return in.integer<std::int64_t>("Int");
}

// A failed integer read passes its text on unchanged in a Read of the target type.
template <typename T>
Read<T> versionFromPersistValue(const PersistValue& value) {
  auto number = int64FromStoredValue(value);
  if (!number) return ReadFailure{number.failureText()};
  return T{number.value()};
}

}  // namespace

std::int64_t unWrapperVersion(const WrapperVersion& version) noexcept {
  // The generic lambda compiles only while every alternative has a member of this name.
  return std::visit([](const auto& v) { return v.unWrapperVersion; }, version);
}

support::Json appVersionToJSON(AppVersion version) {
  return support::Json(support::JsonNumber::fromInt64(version.unAppVersion));
}

support::Json wrapperVersionToJSON(const WrapperVersion& version) {
  return support::Json(support::JsonNumber::fromInt64(unWrapperVersion(version)));
}

AppVersion appVersionFromJSON(const support::JsonIn& in) {
  return AppVersion{versionNumberFromJSON(in)};
}

WrapperVersionOSX wrapperVersionOSXFromJSON(const support::JsonIn& in) {
  return WrapperVersionOSX{versionNumberFromJSON(in)};
}

WrapperVersionWindows wrapperVersionWindowsFromJSON(const support::JsonIn& in) {
  return WrapperVersionWindows{versionNumberFromJSON(in)};
}

SqlType versionSqlType() {
  SqlType type;
  // Must agree with the PersistInt64 values that the writers below produce.
  type.kind = SqlTypeKind::SqlInt64;
  return type;
}

PersistValue appVersionToPersistValue(AppVersion version) {
  return PersistInt64{version.unAppVersion};
}

PersistValue wrapperVersionToPersistValue(const WrapperVersion& version) {
  return PersistInt64{unWrapperVersion(version)};
}

Read<AppVersion> appVersionFromPersistValue(const PersistValue& value) {
  return versionFromPersistValue<AppVersion>(value);
}

Read<WrapperVersionOSX> wrapperVersionOSXFromPersistValue(const PersistValue& value) {
  return versionFromPersistValue<WrapperVersionOSX>(value);
}

Read<WrapperVersionWindows> wrapperVersionWindowsFromPersistValue(const PersistValue& value) {
  return versionFromPersistValue<WrapperVersionWindows>(value);
}

std::string showAppVersion(AppVersion version, int precedence) {
  return support::RecordDisplay("AppVersion")
      .field("unAppVersion", support::displayInt(version.unAppVersion))
      .finish(precedence);
}

std::string showWrapperVersion(const WrapperVersion& version, int precedence) {
  // Any alternative other than WrapperVersionOSX gets the Windows name, so a new alternative needs
  // its own case here.
  const char* name = std::holds_alternative<WrapperVersionOSX>(version) ? "WrapperVersionOSX"
                                                                        : "WrapperVersionWindows";
  // The number is displayed at argument precedence because it follows the constructor name; the
  // caller's precedence applies to the whole expression.
  return support::displayConstructor(
      name, {support::displayInt(unWrapperVersion(version), support::kArgumentPrecedence)},
      precedence);
}

}  // namespace lumra::entity
