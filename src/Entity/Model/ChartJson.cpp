/*
 * Reads a chart by handing the input to the generic record reader.
 */
#include "Entity/Model/ChartJson.hpp"

#include "Entity/Model/EntityJsonRead.hpp"

namespace lumra::entity {

Chart chartFromJSON(const support::JsonIn& in) { return recordFromJSON<Chart>(in); }

}  // namespace lumra::entity
