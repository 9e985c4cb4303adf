#include "Client/ConnectRequests.hpp"

#include <utility>

namespace lumra::client {

std::stop_token ConnectRequests::begin() {
  std::stop_source previous;
  std::stop_token token;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::exchange(newest_, std::stop_source());
    token = newest_.get_token();
  }
  // Outside the lock: the stop runs the attempt's callbacks on this thread.
  previous.request_stop();
  return token;
}

void ConnectRequests::cancelNewest() {
  std::stop_source newest{std::nostopstate};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    newest = newest_;
  }
  newest.request_stop();
}

}  // namespace lumra::client
