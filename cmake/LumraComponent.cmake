# lumra_library(NAME <name> SOURCES ... PUBLIC ... PRIVATE ...)
# Builds the static library lumra_<name> (alias lumra::<name>) of one component folder, with src/
# as the include root. PUBLIC lists only what the component's own headers expose.
function(lumra_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(target lumra_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(lumra::${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} lumra::warnings)
endfunction()

# lumra_tests(NAME <name> SOURCES ... LIBS ...)
# One GoogleTest executable per component folder (lumra_<name>_tests), discovered by CTest when
# the tests run and labelled with the component's name.
function(lumra_tests)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(target lumra_${ARG_NAME}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumra::testsupport GTest::gmock GTest::gtest_main
                                          lumra::warnings)
  target_compile_definitions(${target} PRIVATE
    LUMRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LUMRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 LABELS ${ARG_NAME})
endfunction()
