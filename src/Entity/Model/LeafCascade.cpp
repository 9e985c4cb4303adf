/*
 * Sorts entities by exclusion: the nine named here are not leaves, and a value added to EntityName
 * counts as a leaf until listed.
 */
#include "Entity/Model/LeafCascade.hpp"

namespace lumra::entity {

bool isLeafEntity(EntityName entity) {
  switch (entity) {
    case EntityName::User:
    case EntityName::Team:
    case EntityName::RemoteConnection:
    case EntityName::HostedConnection:
    case EntityName::Query:
    case EntityName::Folder:
    case EntityName::Run:
    case EntityName::Dataset:
    case EntityName::Snapshot:
      return false;
    default:
      return true;
  }
}

}  // namespace lumra::entity
