#pragma once
// The stored form of every value type an entity field can hold: how a value becomes a stored
// value, how it is read back, the SQL type of its column, and its JSON form in entity records
// (toJson, and fromJson, which throws support::JsonDecodeError with the value reader's text).
// `StoredCodec<T>` is the one place each field type's conversions are chosen, so the row, map and
// JSON forms of all records derive from it.
//
// Values stored as JSON documents (statements, schemas, chart statuses, S3 locations, chart
// configurations, sealed connection descriptions, credential envelopes, arbitrary documents) are
// written as a database-specific value of their JSON text and read back from that same value as
// well as from bytes or text, so every record reads back what it wrote.
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Entity/Model/DatasetState.hpp"
#include "Entity/Model/EntityKeys.hpp"
#include "Entity/Model/QuerySharedStatus.hpp"
#include "Entity/Model/SessionType.hpp"
#include "Entity/Model/UploadState.hpp"
#include "Entity/Model/UtcTimeJson.hpp"
#include "Entity/Types/AppVersion.hpp"
#include "Entity/Types/Bid.hpp"
#include "Entity/Types/CaseInsensitiveText.hpp"
#include "Entity/Types/ChartConfigurations.hpp"
#include "Entity/Types/Column.hpp"
#include "Entity/Types/CredentialCipher.hpp"
#include "Entity/Types/DbType.hpp"
#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/ImageDataUrl.hpp"
#include "Entity/Types/JsonField.hpp"
#include "Entity/Types/S3Path.hpp"
#include "Entity/Types/Statement.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Entity/Types/Uuid.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// Raw bytes of a "ByteString" column.
struct ByteString {
  std::string bytes;
  friend bool operator==(const ByteString&, const ByteString&) = default;
};

// A connection description as its stored JSON document, the service-account key already sealed
// by the credential cipher. The codec cannot reach a cipher, so the sealed document is what the
// record holds; baseConnectionInfoFromPersistValue / baseConnectionInfoToPersistValue with a
// cipher turn it into a BaseConnectionInfo and back. It is never displayed.
struct SealedConnectionInfo {
  support::Json document;
  friend bool operator==(const SealedConnectionInfo&, const SealedConnectionInfo&) = default;
};

// A database-specific value turned into bytes holding the same document; any other value as is.
PersistValue jsonDocumentBytes(const PersistValue& value);

// Reads a JSON-stored value with read(JsonIn) from the database-specific value the writer made,
// or from bytes or text; failures are the JSON field reader's texts ("Error in $...: ...").
template <class F>
auto readJsonStored(const PersistValue& value, F&& read) {
  return jsonFieldFromPersistValue(jsonDocumentBytes(value), std::forward<F>(read));
}

template <typename T>
struct StoredCodec;

template <>
struct StoredCodec<std::string> {
  static PersistValue toPersist(const std::string& v) { return PersistText{v}; }
  static Read<std::string> fromPersist(const PersistValue& v) { return textFromStoredValue(v); }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlString); }
  static support::Json toJson(const std::string& v) { return support::Json(v); }
  static std::string fromJson(const support::JsonIn& in) { return in.text("Text"); }
};

template <>
struct StoredCodec<CaseInsensitiveText> {
  static PersistValue toPersist(const CaseInsensitiveText& v) { return ciTextToPersistValue(v); }
  static Read<CaseInsensitiveText> fromPersist(const PersistValue& v) {
    return ciTextFromPersistValue(v);
  }
  static SqlType sqlType() { return ciTextSqlType(); }
  static support::Json toJson(const CaseInsensitiveText& v) { return ciTextToJSON(v); }
  static CaseInsensitiveText fromJson(const support::JsonIn& in) { return ciTextFromJSON(in); }
};

template <>
struct StoredCodec<ByteString> {
  static PersistValue toPersist(const ByteString& v) { return PersistByteString{v.bytes}; }
  static Read<ByteString> fromPersist(const PersistValue& v) {
    auto bytes = bytesFromStoredValue(v);
    if (!bytes) return ReadFailure{bytes.failureText()};
    return ByteString{std::move(bytes).value()};
  }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlBlob); }
  static support::Json toJson(const ByteString& v) { return support::Json(base64Encode(v.bytes)); }
  // Base64 text, or a data URL whose part after the last comma is (record readers report its
  // decoding failure at the record's path, see recordFromJSON).
  static ByteString fromJson(const support::JsonIn& in) {
    auto decoded = decodeImageDataUrl(in.text("Text"));
    if (!decoded) in.fail(decoded.error().text);
    return ByteString{std::move(*decoded.value())};
  }
};

template <>
struct StoredCodec<UtcTime> {
  static PersistValue toPersist(UtcTime v) { return PersistUTCTime{v}; }
  static Read<UtcTime> fromPersist(const PersistValue& v) { return timeFromStoredValue(v); }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlDayTime); }
  static support::Json toJson(UtcTime v) { return support::Json(utcTimeJsonText(v)); }
  static UtcTime fromJson(const support::JsonIn& in) { return utcTimeFromJSON(in); }
};

template <>
struct StoredCodec<std::int64_t> {
  static PersistValue toPersist(std::int64_t v) { return PersistInt64{v}; }
  static Read<std::int64_t> fromPersist(const PersistValue& v) { return int64FromStoredValue(v); }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlInt64); }
  static support::Json toJson(std::int64_t v) { return support::Json(static_cast<long long>(v)); }
  // Refuses a number outside 64 bits rather than wrapping it.
  static std::int64_t fromJson(const support::JsonIn& in) {
    return in.integer<std::int64_t>("Int");
  }
};

template <>
struct StoredCodec<bool> {
  static PersistValue toPersist(bool v) { return PersistBool{v}; }
  static Read<bool> fromPersist(const PersistValue& v) { return boolFromStoredValue(v); }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlBool); }
  static support::Json toJson(bool v) { return support::Json(v); }
  static bool fromJson(const support::JsonIn& in) { return in.boolean("Bool"); }
};

// The one list column: a list of texts.
template <>
struct StoredCodec<std::vector<std::string>> {
  static PersistValue toPersist(const std::vector<std::string>& v) {
    PersistList list;
    for (const auto& text : v) list.value.push_back(PersistText{text});
    return list;
  }
  static Read<std::vector<std::string>> fromPersist(const PersistValue& v) {
    return textListFromStoredValue(v);
  }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlString); }
  static support::Json toJson(const std::vector<std::string>& v) {
    support::JsonArray array;
    for (const auto& text : v) array.emplace_back(text);
    return support::Json(std::move(array));
  }
  static std::vector<std::string> fromJson(const support::JsonIn& in) {
    return in.list([](const support::JsonIn& element) { return element.text("Text"); });
  }
};

template <>
struct StoredCodec<Bid> {
  // The Bid's form is not checked on the way back: any stored text becomes an identifier.
  static PersistValue toPersist(const Bid& v) { return PersistText{v.text()}; }
  static Read<Bid> fromPersist(const PersistValue& v) {
    auto text = textFromStoredValue(v);
    if (!text) return ReadFailure{text.failureText()};
    return Bid(std::move(text).value());
  }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlString); }
  static support::Json toJson(const Bid& v) { return bidToJSON(v); }
  static Bid fromJson(const support::JsonIn& in) { return bidFromJSON(in); }
};

template <>
struct StoredCodec<UUID> {
  static PersistValue toPersist(const UUID& v) { return uuidToPersistValue(v); }
  static Read<UUID> fromPersist(const PersistValue& v) { return uuidFromPersistValue(v); }
  static SqlType sqlType() { return uuidSqlType(); }
  static support::Json toJson(const UUID& v) { return uuidToJSON(v); }
  static UUID fromJson(const support::JsonIn& in) { return uuidFromJSON(in); }
};

template <EntityKey K>
struct StoredCodec<K> {
  static PersistValue toPersist(const K& v) { return keyToPersistValue(v); }
  static Read<K> fromPersist(const PersistValue& v) { return keyFromPersistValue<K>(v); }
  static SqlType sqlType() { return keySqlType<K>(); }
  static support::Json toJson(const K& v) { return keyToJson(v); }
  static K fromJson(const support::JsonIn& in) { return keyFromJson<K>(in); }
};

// Enumerations stored as their fixed texts.
template <typename E, const auto& Table>
struct EnumCodec {
  static PersistValue toPersist(E v) { return enumToPersistValue<E>(Table, v); }
  static Read<E> fromPersist(const PersistValue& v) { return enumFromPersistValue<E>(Table, v); }
  static SqlType sqlType() { return sqlTypeOf(SqlTypeKind::SqlString); }
  static support::Json toJson(E v) { return enumToJSON<E>(Table, v); }
};
template <>
struct StoredCodec<DBType> : EnumCodec<DBType, dbTypeTexts> {
  static DBType fromJson(const support::JsonIn& in) { return dbTypeFromJSON(in); }
};
template <>
struct StoredCodec<SessionType> : EnumCodec<SessionType, sessionTypeTexts> {
  static SessionType fromJson(const support::JsonIn& in) { return sessionTypeFromJSON(in); }
};
template <>
struct StoredCodec<QuerySharedStatus> : EnumCodec<QuerySharedStatus, querySharedStatusTexts> {
  static QuerySharedStatus fromJson(const support::JsonIn& in) {
    return querySharedStatusFromJSON(in);
  }
};
template <>
struct StoredCodec<DatasetState> : EnumCodec<DatasetState, datasetStateTexts> {
  static DatasetState fromJson(const support::JsonIn& in) { return datasetStateFromJSON(in); }
};
template <>
struct StoredCodec<UploadState> : EnumCodec<UploadState, uploadStateTexts> {
  static UploadState fromJson(const support::JsonIn& in) { return uploadStateFromJSON(in); }
};

template <>
struct StoredCodec<AppVersion> {
  static PersistValue toPersist(AppVersion v) { return appVersionToPersistValue(v); }
  static Read<AppVersion> fromPersist(const PersistValue& v) {
    return appVersionFromPersistValue(v);
  }
  static SqlType sqlType() { return versionSqlType(); }
  static support::Json toJson(AppVersion v) { return appVersionToJSON(v); }
  static AppVersion fromJson(const support::JsonIn& in) { return appVersionFromJSON(in); }
};
template <>
struct StoredCodec<WrapperVersionOSX> {
  static PersistValue toPersist(WrapperVersionOSX v) { return wrapperVersionToPersistValue(v); }
  static Read<WrapperVersionOSX> fromPersist(const PersistValue& v) {
    return wrapperVersionOSXFromPersistValue(v);
  }
  static SqlType sqlType() { return versionSqlType(); }
  static support::Json toJson(WrapperVersionOSX v) { return wrapperVersionToJSON(v); }
  static WrapperVersionOSX fromJson(const support::JsonIn& in) {
    return wrapperVersionOSXFromJSON(in);
  }
};
template <>
struct StoredCodec<WrapperVersionWindows> {
  static PersistValue toPersist(WrapperVersionWindows v) { return wrapperVersionToPersistValue(v); }
  static Read<WrapperVersionWindows> fromPersist(const PersistValue& v) {
    return wrapperVersionWindowsFromPersistValue(v);
  }
  static SqlType sqlType() { return versionSqlType(); }
  static support::Json toJson(WrapperVersionWindows v) { return wrapperVersionToJSON(v); }
  static WrapperVersionWindows fromJson(const support::JsonIn& in) {
    return wrapperVersionWindowsFromJSON(in);
  }
};

// Values kept as JSON documents: toJson/fromJson give the document form.
template <typename T, typename Forms>
struct JsonStoredCodec {
  static PersistValue toPersist(const T& v) { return jsonFieldToPersistValue(Forms::toJson(v)); }
  static Read<T> fromPersist(const PersistValue& v) {
    return readJsonStored(v, [](const support::JsonIn& in) -> T { return Forms::fromJson(in); });
  }
  static SqlType sqlType() { return jsonFieldSqlType(); }
  static support::Json toJson(const T& v) { return Forms::toJson(v); }
  static T fromJson(const support::JsonIn& in) { return Forms::fromJson(in); }
};

struct StatementsForms {
  static support::Json toJson(const Statements& v) {
    support::JsonArray array;
    for (const auto& statement : v) array.push_back(statementToJSON(statement));
    return support::Json(std::move(array));
  }
  static Statements fromJson(const support::JsonIn& in) { return statementsFromJSON(in); }
};
struct SchemaForms {
  static support::Json toJson(const Schema& v) { return schemaToJSON(v); }
  static Schema fromJson(const support::JsonIn& in) { return schemaFromJSON(in); }
};
struct ChartComputeStatusForms {
  static support::Json toJson(const ChartComputeStatus& v) { return chartComputeStatusToJSON(v); }
  static ChartComputeStatus fromJson(const support::JsonIn& in) {
    return chartComputeStatusFromJSON(in);
  }
};
struct S3PathForms {
  static support::Json toJson(const S3Path& v) { return s3PathToJSON(v); }
  static S3Path fromJson(const support::JsonIn& in) { return s3PathFromJSON(in); }
};
struct JsonValueForms {
  static support::Json toJson(const support::Json& v) { return v; }
  static support::Json fromJson(const support::JsonIn& in) { return in.value(); }
};
struct ChartConfigurationForms {
  static support::Json toJson(const ChartConfiguration& v) { return chartConfigurationToJSON(v); }
  static ChartConfiguration fromJson(const support::JsonIn& in) {
    return chartConfigurationFromJSON(in);
  }
};
struct ChartConfigurationsForms {
  static support::Json toJson(const ChartConfigurations& v) { return chartConfigurationsToJSON(v); }
  static ChartConfigurations fromJson(const support::JsonIn& in) {
    return chartConfigurationsFromJSON(in);
  }
};
struct EncForms {
  static support::Json toJson(const Enc& v) { return encToJSON(v); }
  static Enc fromJson(const support::JsonIn& in) { return encFromJSON(in); }
};
struct SealedConnectionInfoForms {
  static support::Json toJson(const SealedConnectionInfo& v) { return v.document; }
  static SealedConnectionInfo fromJson(const support::JsonIn& in) { return {in.value()}; }
};

// Statements is std::vector<Statement> and Schema std::vector<Column>: distinct from the text
// list, so the specialisations do not clash.
template <>
struct StoredCodec<Statements> : JsonStoredCodec<Statements, StatementsForms> {};
template <>
struct StoredCodec<Schema> : JsonStoredCodec<Schema, SchemaForms> {};
template <>
struct StoredCodec<ChartComputeStatus>
    : JsonStoredCodec<ChartComputeStatus, ChartComputeStatusForms> {};
template <>
struct StoredCodec<S3Path> : JsonStoredCodec<S3Path, S3PathForms> {};
template <>
struct StoredCodec<support::Json> : JsonStoredCodec<support::Json, JsonValueForms> {};
template <>
struct StoredCodec<ChartConfiguration>
    : JsonStoredCodec<ChartConfiguration, ChartConfigurationForms> {};
template <>
struct StoredCodec<ChartConfigurations>
    : JsonStoredCodec<ChartConfigurations, ChartConfigurationsForms> {};
template <>
struct StoredCodec<Enc> : JsonStoredCodec<Enc, EncForms> {};
template <>
struct StoredCodec<SealedConnectionInfo>
    : JsonStoredCodec<SealedConnectionInfo, SealedConnectionInfoForms> {};

// An optional column: PersistNull for an absent value and only PersistNull reads as absent; a
// present value reads by the value type's reading, whose failure text is passed on unchanged.
template <typename T>
struct StoredCodec<std::optional<T>> {
  static PersistValue toPersist(const std::optional<T>& v) {
    return v ? StoredCodec<T>::toPersist(*v) : PersistValue(PersistNull{});
  }
  static Read<std::optional<T>> fromPersist(const PersistValue& v) {
    if (v.isNull()) return std::optional<T>{};
    auto inner = StoredCodec<T>::fromPersist(v);
    if (!inner) return ReadFailure{inner.failureText()};
    return std::optional<T>{std::move(inner).value()};
  }
  static SqlType sqlType() { return StoredCodec<T>::sqlType(); }
  static support::Json toJson(const std::optional<T>& v) {
    return v ? StoredCodec<T>::toJson(*v) : support::Json(nullptr);
  }
  // Null is absent.
  static std::optional<T> fromJson(const support::JsonIn& in) {
    if (in.isNull()) return std::nullopt;
    return StoredCodec<T>::fromJson(in);
  }
};

}  // namespace lumra::entity
