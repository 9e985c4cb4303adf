# lumra_area(NAME <area> SOURCES ... PUBLIC ... PRIVATE ...)
# Builds the static library lumra_<area> (alias lumra::<area>) with src/ as the include root.
# Each area's sources are listed by name in the area's own .cmake fragments; an area whose
# fragments list nothing yet still gets a library, so the dependency graph is the same from day one.
function(lumra_area)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(target lumra_${ARG_NAME})
  set(sources ${ARG_SOURCES})
  if(NOT sources)
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_empty.cpp")
    file(WRITE "${placeholder}" "// This area has no sources yet.\n")
    set(sources "${placeholder}")
  endif()
  add_library(${target} STATIC ${sources})
  add_library(lumra::${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} lumra::warnings)
endfunction()

# lumra_area_tests(NAME <area> SOURCES ... LIBS ...)
# One GoogleTest executable per area (lumra_<area>_tests), discovered by CTest when tests run.
function(lumra_area_tests)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  set(target lumra_${ARG_NAME}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumra::testsupport GTest::gmock GTest::gtest_main
                                          lumra::warnings)
  target_compile_definitions(${target} PRIVATE
    LUMRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LUMRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
