#include "Sql/BigQuery/PageChannel.hpp"

namespace lumra::sql::bigquery {

bool PageChannel::write(PageItem item) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || !slot_.has_value(); });
  if (closed_) return false;
  slot_ = std::move(item);
  changed_.notify_all();
  return true;
}

std::optional<PageItem> PageChannel::read() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || slot_.has_value(); });
  std::optional<PageItem> item = std::move(slot_);
  slot_.reset();
  changed_.notify_all();
  return item;
}

void PageChannel::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

bool PageChannel::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace lumra::sql::bigquery
