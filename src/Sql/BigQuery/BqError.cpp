#include "Sql/BigQuery/BqError.hpp"

#include <utility>

#include "Support/Display/Display.hpp"

namespace lumra::sql::bigquery {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string record(std::string_view constructor, std::string_view field, std::string value,
                   int precedence) {
  std::string text =
      std::string(constructor) + " {" + std::string(field) + " = " + std::move(value) + "}";
  if (precedence >= support::kArgumentPrecedence) return "(" + text + ")";
  return text;
}

std::string_view tagOf(const BQInternalError& error) {
  return std::visit(Overloaded{[](const BQMalformedField&) { return "BQMalformedField"; },
                               [](const BQMalformedResponse&) { return "BQMalformedResponse"; }},
                    error);
}

std::string_view tagOf(const BQUserError& error) {
  return std::visit(Overloaded{[](const BQQueryError&) { return "BQQueryError"; },
                               [](const BQMalformedAuthKey&) { return "BQMalformedAuthKey"; },
                               [](const BQRequestError&) { return "BQRequestError"; }},
                    error);
}

}  // namespace

BQError malformedResponse(std::string msg) {
  return BQEInternal{BQMalformedResponse{std::move(msg)}};
}

const std::string& innerMessage(const BQInternalError& error) {
  return std::visit([](const auto& e) -> const std::string& { return e._bqieMsg; }, error);
}

const std::string& innerMessage(const BQUserError& error) {
  return std::visit([](const auto& e) -> const std::string& { return e._bqueMsg; }, error);
}

std::string bqErrorMessage(const BQError& error) {
  return std::visit(Overloaded{[](const BQEInternal& e) {
                                 return "Internal Error: " + innerMessage(e._bqeInternalError);
                               },
                               [](const BQEUser& e) { return innerMessage(e._bqeUserError); }},
                    error);
}

std::string displayBQInternalError(const BQInternalError& error, int precedence) {
  return record(tagOf(error), "_bqieMsg", support::displayText(innerMessage(error)), precedence);
}

std::string displayBQUserError(const BQUserError& error, int precedence) {
  return record(tagOf(error), "_bqueMsg", support::displayText(innerMessage(error)), precedence);
}

std::string displayBQError(const BQError& error, int precedence) {
  return std::visit(Overloaded{[&](const BQEInternal& e) {
                                 return record("BQEInternal", "_bqeInternalError",
                                               displayBQInternalError(e._bqeInternalError),
                                               precedence);
                               },
                               [&](const BQEUser& e) {
                                 return record("BQEUser", "_bqeUserError",
                                               displayBQUserError(e._bqeUserError), precedence);
                               }},
                    error);
}

support::Json bqInternalErrorToJson(const BQInternalError& error) {
  return support::JsonObject{{"tag", support::Json(tagOf(error))},
                             {"msg", support::Json(innerMessage(error))}};
}

support::Json bqUserErrorToJson(const BQUserError& error) {
  return support::JsonObject{{"tag", support::Json(tagOf(error))},
                             {"msg", support::Json(innerMessage(error))}};
}

support::Json bqErrorToJson(const BQError& error) {
  return std::visit(Overloaded{[](const BQEInternal& e) -> support::Json {
                                 return support::JsonObject{
                                     {"tag", "BQEInternal"},
                                     {"internalError", bqInternalErrorToJson(e._bqeInternalError)}};
                               },
                               [](const BQEUser& e) -> support::Json {
                                 return support::JsonObject{
                                     {"tag", "BQEUser"},
                                     {"userError", bqUserErrorToJson(e._bqeUserError)}};
                               }},
                    error);
}

BigQueryError::BigQueryError(BQError error)
    : support::Error(support::ErrorKind::External, displayBQError(error)),
      error_(std::move(error)) {}

BQRawExn::BQRawExn(BQError error)
    : support::Error(support::ErrorKind::External, bqErrorMessage(error)),
      error_(std::move(error)) {}

void throwBigQueryError(BQError error) { throw BigQueryError(std::move(error)); }

void throwMalformedResponse(std::string msg) {
  throw BigQueryError(malformedResponse(std::move(msg)));
}

}  // namespace lumra::sql::bigquery
