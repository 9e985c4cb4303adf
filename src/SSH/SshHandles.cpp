#include "SSH/SshHandles.hpp"

#include <cstdio>
#include <string_view>

#include "Support/Display/Display.hpp"

namespace lumra::ssh {
namespace {

std::string record(std::string_view name, std::string_view field, const std::string& value,
                   int precedence) {
  return support::RecordDisplay(name).field(field, value).finish(precedence);
}

}  // namespace

std::string handleText(const void* handle) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

std::string showHandle(const handle::Session& value, int precedence) {
  return record("Session", "unSession", handleText(value.unSession), precedence);
}

std::string showHandle(const handle::Connection& value, int precedence) {
  return record("Connection", "unConnection", showHandle(value.unConnection), precedence);
}

std::string showHandle(const handle::Channel& value, int precedence) {
  return record("Channel", "unChannel", handleText(value.unChannel), precedence);
}

std::string showHandle(const handle::PrivateKey& value, int precedence) {
  return record("PrivateKey", "unPrivateKey", handleText(value.unPrivateKey), precedence);
}

std::string showHandle(const handle::PublicKey& value, int precedence) {
  return record("PublicKey", "unPublicKey", handleText(value.unPublicKey), precedence);
}

std::string showHandle(const handle::Fd& value, int precedence) {
  return record("Fd", "unFd", support::displayInt(value.unFd), precedence);
}

}  // namespace lumra::ssh
