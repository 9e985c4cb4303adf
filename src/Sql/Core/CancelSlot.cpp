#include "Sql/Core/CancelSlot.hpp"

#include <utility>

namespace lumra::sql {

void CancelSlot::hold(std::function<void()> cancelQuery) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      held_ = std::move(cancelQuery);
      return;
    }
  }
  if (cancelQuery) cancelQuery();
}

void CancelSlot::cancel() {
  std::function<void()> held;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    held = std::move(held_);
    held_ = nullptr;
  }
  if (held) held();
}

std::function<QueryStart(const std::string& sql)> CancelSlot::holding(
    std::shared_ptr<CancelSlot> slot, std::function<QueryStart(const std::string& sql)> query) {
  return [slot = std::move(slot), query = std::move(query)](const std::string& sql) {
    QueryStart start = query(sql);
    slot->hold(start.cancel);
    return start;
  };
}

}  // namespace lumra::sql
