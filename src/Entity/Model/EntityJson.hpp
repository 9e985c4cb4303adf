#pragma once
// The JSON forms of the entity records that have one (RecordTraits<R>::hasJson): an object with
// every member always present, an absent optional value as null, keys as their bare value, times
// as UTC text, bytes as Base64, JSON documents as they are. The Run, Dataset and Chart forms reach
// the desktop front end.
//
// The members are the record's fields in field order, named by jsonMemberName, less the fields
// RecordTraits<R>::jsonOmitted lists.
// Threads: pure functions.
#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Entity/Model/EntityRecords.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::entity {

// The JSON member of a field: the record's own identifier "bid" is "id", and a reference to
// another record is that record's kind followed by "Id" ("runBid" is "runId"); any other field
// keeps its name.
constexpr std::string_view jsonMemberName(std::string_view field) {
  constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
      {"bid", "id"},
      {"userBid", "userId"},
      {"teamBid", "teamId"},
      {"remoteConnectionBid", "remoteConnectionId"},
      {"hostedConnectionBid", "hostedConnectionId"},
      {"queryBid", "queryId"},
      {"folderBid", "folderId"},
      {"runBid", "runId"},
      {"datasetBid", "datasetId"},
      {"snapshotBid", "snapshotId"},
  };
  for (const auto& [from, to] : kRenames) {
    if (from == field) return to;
  }
  return field;
}

// Whether a record's list of field names (jsonOmitted, jsonMayBeAbsent) holds the field.
constexpr bool listsField(const auto& names, std::string_view field) {
  return std::ranges::find(names, field) != std::ranges::end(names);
}

template <JsonRecord R>
constexpr bool jsonOmits(std::string_view field) {
  if constexpr (requires { RecordTraits<R>::jsonOmitted; }) {
    return listsField(RecordTraits<R>::jsonOmitted, field);
  }
  return false;
}

template <JsonRecord R>
support::Json recordToJSON(const R& record) {
  std::vector<support::JsonObject::Member> members;
  std::apply(
      [&](const auto&... field) {
        const auto write = [&](const auto& f) {
          if (jsonOmits<R>(f.name)) return;
          using T = typename std::remove_cvref_t<decltype(f)>::Value;
          members.emplace_back(std::string(jsonMemberName(f.name)),
                               StoredCodec<T>::toJson(record.*f.member));
        };
        (write(field), ...);
      },
      RecordTraits<R>::fields);
  return support::Json(support::JsonObject::fromMembers(std::move(members)));
}

// The JSON text of recordToJSON, as the JSON writer writes it.
template <JsonRecord R>
std::string recordToEncoding(const R& record) {
  return support::writeJson(recordToJSON(record));
}

}  // namespace lumra::entity
