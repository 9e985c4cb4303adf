/*
 * Guards the state and handles of a connection with one mutex, so that of several threads calling
 * beginQuery() or markDisconnected() on a Ready cell exactly one wins.
 */
#include "Odbc/OdbcConnectionCell.hpp"

namespace lumra::odbc {

ConnectionHandles ConnectionCell::beginQuery() {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case ConnectionState::Ready:
      state_ = ConnectionState::QueryActive;
      return handles_;
    case ConnectionState::QueryActive:
      throw OdbcError(ConnectionInUse{});
    case ConnectionState::Disconnected:
      throw OdbcError(ConnectionLost{});
  }
  throw OdbcError(ConnectionLost{});
}

void ConnectionCell::endQuery() noexcept {
  std::lock_guard lock(mutex_);
  // Set without looking at the old state: called on a closed cell, it would make it Ready with
  // null handles.
  state_ = ConnectionState::Ready;
}

std::pair<ConnectionCell::CloseStep, ConnectionHandles>
ConnectionCell::markDisconnected() noexcept {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case ConnectionState::Ready: {
      state_ = ConnectionState::Disconnected;
      const ConnectionHandles handles = handles_;
      // The handles leave the cell with the first close, so no second caller can free them again.
      handles_ = {};
      return {CloseStep::CloseHandles, handles};
    }
    case ConnectionState::QueryActive:
      return {CloseStep::InUse, {}};
    case ConnectionState::Disconnected:
      break;
  }
  return {CloseStep::AlreadyClosed, {}};
}

ConnectionState ConnectionCell::state() const noexcept {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace lumra::odbc
