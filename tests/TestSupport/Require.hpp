#pragma once
// Tests that need a component from outside the process (a test server, a tool, a data folder)
// skip when it is absent and say why, so a developer's quick run still passes. CI sets
// LUMRA_TEST_REQUIRE_ALL=1, which turns every such skip into a failure: nothing is skipped
// silently there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace lumra::testsupport {

// Whether LUMRA_TEST_REQUIRE_ALL is set to 1.
inline bool requireAllComponents() {
  const char* value = std::getenv("LUMRA_TEST_REQUIRE_ALL");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace lumra::testsupport

// Ends the current test (a void function: a TEST body or SetUp) because a component is absent:
// a skip, or a failure under LUMRA_TEST_REQUIRE_ALL=1. reason says what is missing and how to
// provide it.
#define LUMRA_COMPONENT_ABSENT(reason)                                                 \
  do {                                                                                 \
    if (::lumra::testsupport::requireAllComponents()) {                                \
      GTEST_FAIL() << (reason) << " (a required component: LUMRA_TEST_REQUIRE_ALL=1)"; \
    } else {                                                                           \
      GTEST_SKIP() << (reason);                                                        \
    }                                                                                  \
  } while (false)
