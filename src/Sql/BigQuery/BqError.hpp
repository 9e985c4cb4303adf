#pragma once
// The BigQuery driver's failures: the BQError vocabulary, its user message, display text and JSON
// form, and the two exceptions that carry it.
//
// BigQueryError is raised where the driver detects a failure; BQRawExn is what the connect
// boundary raises after logging one. A handler for one never matches the other.
// Threads: immutable values; pure functions.
#include <string>
#include <variant>

#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {

// Replies of the service that the driver cannot use. BQMalformedField is never raised.
struct BQMalformedField {
  std::string _bqieMsg;
  friend auto operator<=>(const BQMalformedField&, const BQMalformedField&) = default;
};
struct BQMalformedResponse {
  std::string _bqieMsg;
  friend auto operator<=>(const BQMalformedResponse&, const BQMalformedResponse&) = default;
};
using BQInternalError = std::variant<BQMalformedField, BQMalformedResponse>;

// What the user can correct: the query, the key, a request.
struct BQQueryError {
  std::string _bqueMsg;
  friend auto operator<=>(const BQQueryError&, const BQQueryError&) = default;
};
struct BQMalformedAuthKey {
  std::string _bqueMsg;
  friend auto operator<=>(const BQMalformedAuthKey&, const BQMalformedAuthKey&) = default;
};
struct BQRequestError {
  std::string _bqueMsg;
  friend auto operator<=>(const BQRequestError&, const BQRequestError&) = default;
};
using BQUserError = std::variant<BQQueryError, BQMalformedAuthKey, BQRequestError>;

struct BQEInternal {
  BQInternalError _bqeInternalError;
  friend auto operator<=>(const BQEInternal&, const BQEInternal&) = default;
};
struct BQEUser {
  BQUserError _bqeUserError;
  friend auto operator<=>(const BQEUser&, const BQEUser&) = default;
};
// Ordered by alternative, then by content (std::variant's order).
using BQError = std::variant<BQEInternal, BQEUser>;

// BQEInternal of BQMalformedResponse with msg: the one internal error the driver raises.
BQError malformedResponse(std::string msg);

// What the user sees: "Internal Error: " + the message for an internal error, the user error's
// message alone.
std::string bqErrorMessage(const BQError& error);
// The message of an internal or user error, without any prefix.
const std::string& innerMessage(const BQInternalError& error);
const std::string& innerMessage(const BQUserError& error);

// Display texts ("BQEUser {_bqeUserError = BQQueryError {_bqueMsg = \"x\"}}"); wrapped in
// parentheses at precedence 11 and above.
std::string displayBQError(const BQError& error, int precedence = 0);
std::string displayBQInternalError(const BQInternalError& error, int precedence = 0);
std::string displayBQUserError(const BQUserError& error, int precedence = 0);

// {"tag": constructor name, "msg": message} for the inner errors; {"tag": "BQEInternal",
// "internalError": ...} or {"tag": "BQEUser", "userError": ...} for a BQError.
support::Json bqInternalErrorToJson(const BQInternalError& error);
support::Json bqUserErrorToJson(const BQUserError& error);
support::Json bqErrorToJson(const BQError& error);

// The exception a BQError travels as inside the driver. what() is the display text.
class BigQueryError : public support::Error {
 public:
  explicit BigQueryError(BQError error);
  const BQError& error() const noexcept { return error_; }

 private:
  BQError error_;
};

// The exception the connect boundary raises after logging a BigQueryError. what() is
// bqErrorMessage of the error.
class BQRawExn : public support::Error {
 public:
  explicit BQRawExn(BQError error);
  const BQError& error() const noexcept { return error_; }

 private:
  BQError error_;
};

// Raises error as BigQueryError.
[[noreturn]] void throwBigQueryError(BQError error);
// Raises malformedResponse(msg) as BigQueryError.
[[noreturn]] void throwMalformedResponse(std::string msg);

}  // namespace lumra::sql::bigquery
