/*
 * Instantiates the generic record reader for three records under plain function names, and turns a
 * failed reading into one line of text for display.
 */
#include "Entity/Model/EntityJsonRead.hpp"

namespace lumra::entity {

std::string formatJsonReadFailure(const JsonReadFailure& failure) {
  return "Error in " + failure.path.toText() + ": " + failure.message;
}

Dataset datasetFromJSON(const support::JsonIn& in) { return recordFromJSON<Dataset>(in); }
Snapshot snapshotFromJSON(const support::JsonIn& in) { return recordFromJSON<Snapshot>(in); }
Run runFromJSON(const support::JsonIn& in) { return recordFromJSON<Run>(in); }

}  // namespace lumra::entity
