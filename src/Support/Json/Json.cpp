/*
 * Keeps an object's members in one vector, so their order survives and lookup is a linear scan,
 * and builds a temporary hash index only when an object of more than 16 members is made from a
 * list or compared. Going through find is how set keeps keys unique; fromMembers upholds the same
 * rule by itself for long lists, and equality relies on it. The rest maps a value's variant slot
 * to its kind and words the parse errors.
 */
#include "Support/Json/Json.hpp"

#include <string>
#include <unordered_map>

namespace lumra::support {

namespace {

// Above this size objects are de-duplicated and compared through a hash index.
constexpr std::size_t kLinearMemberLimit = 16;

}  // namespace

JsonObject::JsonObject(std::initializer_list<Member> members) {
  // The list's elements are const, so each is copied; a repeated key replaces the earlier value.
  for (const auto& m : members) set(m.first, m.second);
}

JsonObject JsonObject::fromMembers(std::vector<Member> members) {
  JsonObject object;
  if (members.size() <= kLinearMemberLimit) {
    for (auto& m : members) object.set(std::move(m.first), std::move(m.second));
    return object;
  }
  // The index holds views of the keys inside members, so no key may be moved out before the last
  // loop.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(members.size());
  std::vector<std::size_t> keep;
  keep.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The index maps a key to its position in keep, not in members. For keys a, b, a, keep is 0, 1
    // and the third value moves into members[0].
    auto [it, inserted] = index.try_emplace(members[i].first, keep.size());
    if (inserted) {
      keep.push_back(i);
    } else {
      // A later duplicate: its value wins, kept at the first key's place.
      members[keep[it->second]].second = std::move(members[i].second);
    }
  }
  object.members_.reserve(keep.size());
  for (std::size_t i : keep) object.members_.push_back(std::move(members[i]));
  return object;
}

const Json* JsonObject::find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Json* JsonObject::find(std::string_view key) {
  for (auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// Each call scans all keys for a match, so adding n new members one by one takes time quadratic in
// n.
void JsonObject::set(std::string key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::move(key), std::move(value));
}

bool JsonObject::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      // Closes the gap by shifting later members down, which preserves order; the iterator is
      // invalid afterwards, hence the immediate return.
      members_.erase(it);
      return true;
    }
  }
  return false;
}

bool operator==(const JsonObject& a, const JsonObject& b) {
  // With equal sizes and unique keys, finding each member of a in b proves that b has no others.
  if (a.size() != b.size()) return false;
  if (a.size() <= kLinearMemberLimit) {
    for (const auto& m : a.members_) {
      const Json* other = b.find(m.first);
      if (other == nullptr || !(*other == m.second)) return false;
    }
    return true;
  }
  std::unordered_map<std::string_view, const Json*> index;
  index.reserve(b.size());
  for (const auto& m : b.members_) index.emplace(m.first, &m.second);
  for (const auto& m : a.members_) {
    auto it = index.find(m.first);
    if (it == index.end() || !(*it->second == m.second)) return false;
  }
  return true;
}

std::string_view jsonKindName(JsonKind kind) noexcept {
  switch (kind) {
    case JsonKind::Object:
      return "Object";
    case JsonKind::Array:
      return "Array";
    case JsonKind::String:
      return "String";
    case JsonKind::Number:
      return "Number";
    case JsonKind::Boolean:
      return "Boolean";
    case JsonKind::Null:
      return "Null";
  }
  return "Null";
}

JsonKind Json::kind() const noexcept {
  // The numbers follow the order of the alternatives in Json::Value; a change there must be made
  // here too.
  switch (value_.index()) {
    case 0:
      return JsonKind::Null;
    case 1:
      return JsonKind::Boolean;
    case 2:
      return JsonKind::Number;
    case 3:
      return JsonKind::String;
    case 4:
      return JsonKind::Array;
    default:
      return JsonKind::Object;
  }
}

// The base is initialised first, so description is read for the message before it is moved into
// description_.
JsonSyntaxError::JsonSyntaxError(std::string description, std::size_t offset)
    : Error(ErrorKind::BadRequest, description + " at byte " + std::to_string(offset)),
      description_(std::move(description)),
      offset_(offset) {}

JsonTooLargeError::JsonTooLargeError(std::size_t limit)
    : Error(ErrorKind::BadRequest,
            "JSON value takes more than " + std::to_string(limit) + " bytes of memory") {}

}  // namespace lumra::support
