# Helpers every module uses to declare its tests, fuzz targets and benchmarks.

# lumenark_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [PROPERTIES <ctest properties...>])
# One GoogleTest binary per module; each test case becomes its own CTest test.
function(lumenark_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  if(NOT LUMENARK_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  # An empty LABELS value would shift the property pairs that follow it, so add it only when set.
  set(props ${T_PROPERTIES})
  if(T_LABELS)
    list(PREPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${props})
endfunction()

# lumenark_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>])
# Built only in the fuzz build; tools/test runs every one for a bounded time.
function(lumenark_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT LUMENARK_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
endfunction()

# lumenark_bench(NAME <name> SOURCES <files...> [LIBS <targets...>])
function(lumenark_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT LUMENARK_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
