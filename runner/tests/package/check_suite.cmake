# Installs the runner into a fresh prefix and builds textkit (suite/), a
# library with its whole suite written in the runner's checks and cases, with
# the project's own -Wall -Wextra -Wpedantic -Werror. CTest then holds one
# test per case (every row of a table, every case of a suite), every one
# passes, and the ignored case shows as skipped.
#
# cmake -D TESTRUN_SOURCE_DIR=... -D WORK_DIR=... -D CXX_COMPILER=...
#       -D GENERATOR=... -D MAKE_PROGRAM=... -D BUILD_TYPE=... -P check_suite.cmake

set(runner_build "${WORK_DIR}/runner-build")
set(prefix "${WORK_DIR}/prefix")
set(suite_build "${WORK_DIR}/suite-build")
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")

set(toolchain -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
install_runner("${runner_build}" "${prefix}" "${BUILD_TYPE}" ${toolchain})
run_step("configuring textkit"
  "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/suite" -B "${suite_build}" ${toolchain}
  "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_PREFIX_PATH=${prefix}")
run_step("building textkit" "${CMAKE_COMMAND}" --build "${suite_build}")

# The cases, as the program lists them, are CTest's tests.
listed_cases(expected "${suite_build}/textkit_tests" "textkit.")
list(LENGTH expected case_count)
if(case_count LESS 30)
  fail("textkit lists ${case_count} cases, fewer than its suite has: ${expected}")
endif()
expect_ctest_tests("${suite_build}" "${expected}")

# Every case passes (the one that must fail by failing); the ignored one is
# skipped, not passed.
unset(ENV{TEST_TOTAL_SHARDS})
unset(ENV{TEST_SHARD_INDEX})
set(junit "${WORK_DIR}/ctest.xml")
# The suite's tests set no time limit: one that hangs fails after a minute.
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${suite_build}" --parallel 4 --timeout 60
  --output-junit "${junit}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("textkit's tests failed under CTest:\n${output}")
endif()
file(READ "${junit}" report)
string(REGEX MATCHALL "<testcase name=\"[^\"]+\"[^>]*status=\"[a-z]+\">[\n\t]*(<skipped message=\"[A-Z_]+\"/>)?"
  results "${report}")
set(skipped "")
set(passed 0)
foreach(result IN LISTS results)
  string(REGEX MATCH "name=\"([^\"]+)\"" ignored "${result}")
  set(name "${CMAKE_MATCH_1}")
  if(result MATCHES "status=\"run\">")
    math(EXPR passed "${passed} + 1")
  elseif(result MATCHES "status=\"notrun\">[\n\t]*<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>")
    list(APPEND skipped "${name}")
  else()
    fail("CTest did not run ${name} to its end (${result}):\n${output}")
  endif()
endforeach()
math(EXPR expected_passed "${case_count} - 1")
if(NOT skipped STREQUAL "textkit.words::counts_unicode_words" OR NOT passed EQUAL expected_passed)
  fail("CTest should have run ${expected_passed} tests and skipped textkit.words::counts_unicode_words; "
       "it ran ${passed} and skipped \"${skipped}\":\n${output}")
endif()
