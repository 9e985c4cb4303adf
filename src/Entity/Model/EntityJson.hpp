#pragma once
// The JSON forms of the entity records that have one (RecordTraits<R>::json): an object with
// every listed member always present, an absent optional value as null, keys as their bare value,
// times as UTC text, bytes as Base64, JSON documents as they are. The Run, Dataset and Chart forms
// reach the desktop front end.
// Threads: pure functions.
#include <string>
#include <tuple>
#include <vector>

#include "Entity/Model/EntityRecords.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::entity {

template <JsonRecord R>
support::Json recordToJSON(const R& record) {
  std::vector<support::JsonObject::Member> members;
  std::apply(
      [&](const auto&... member) {
        (members.emplace_back(
             std::string(member.name),
             StoredCodec<std::remove_cvref_t<decltype(record.*member.member)>>::toJson(
                 record.*member.member)),
         ...);
      },
      RecordTraits<R>::json);
  return support::Json(support::JsonObject::fromMembers(std::move(members)));
}

// The JSON text of recordToJSON, as the JSON writer writes it.
template <JsonRecord R>
std::string recordToEncoding(const R& record) {
  return support::writeJson(recordToJSON(record));
}

}  // namespace lumra::entity
