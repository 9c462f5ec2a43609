# Installs the runner from a build of its own into a fresh prefix, then builds
# the consumer project against that prefix with find_package and checks that
# CTest holds exactly the consumer's cases, with their commands and
# properties, and that running CTest runs each case once.
#
# cmake -D TESTRUN_SOURCE_DIR=... -D WORK_DIR=... -D CXX_COMPILER=...
#       -D GENERATOR=... -D MAKE_PROGRAM=... -D BUILD_TYPE=... -P check_consumer.cmake

set(runner_build "${WORK_DIR}/runner-build")
set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer-build")
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")

set(toolchain -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")

# Only the libraries are built: nothing else is installed.
install_runner("${runner_build}" "${prefix}" "${BUILD_TYPE}" ${toolchain})

# A build type other than the runner's: the imported libraries serve it too.
run_step("configuring the consumer"
  "${CMAKE_COMMAND}" -S "${TESTRUN_SOURCE_DIR}/runner/tests/package/consumer" -B "${consumer_build}" ${toolchain}
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_PREFIX_PATH=${prefix}")
file(STRINGS "${consumer_build}/CMakeCache.txt" found REGEX "^testrun_DIR:")
if(NOT found STREQUAL "testrun_DIR:PATH=${prefix}/lib/cmake/testrun")
  fail("the consumer found the package elsewhere than in the prefix: ${found}")
endif()
run_step("building the consumer" "${CMAKE_COMMAND}" --build "${consumer_build}")

# CTest's own view of the tests, one block per test: name, command (the
# arguments separated by " | ") and properties.
ctest_view(json "${consumer_build}")

set(seen "")
string(JSON test_count LENGTH "${json}" tests)
math(EXPR last_test "${test_count} - 1")
foreach(test RANGE ${last_test})
  json_text(name "${json}" tests ${test} name)
  json_text(command "${json}" tests ${test} command)
  string(APPEND seen "${name}\n  command: ${command}\n")
  string(JSON property_count LENGTH "${json}" tests ${test} properties)
  math(EXPR last_property "${property_count} - 1")
  foreach(property RANGE ${last_property})
    json_text(property_name "${json}" tests ${test} properties ${property} name)
    json_text(value "${json}" tests ${test} properties ${property} value)
    string(APPEND seen "  ${property_name}: ${value}\n")
  endforeach()
endforeach()
string(REPLACE "${consumer_build}" "<build>" seen "${seen}")

set(expected [===[marked.adds_small_numbers
  command: <build>/marked_cases | --exact | adds_small_numbers
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer | marked
  WORKING_DIRECTORY: <build>
marked.costs_in_$
  command: <build>/marked_cases | --exact | costs_in_$
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer | marked
  WORKING_DIRECTORY: <build>
marked.joins_strings
  command: <build>/marked_cases | --exact | joins_strings
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer | marked
  WORKING_DIRECTORY: <build>
table[-looks like an option]
  command: <build>/table_cases | --exact | --test-threads | 1 | -- | -looks like an option
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer
  TIMEOUT: 60.0
  WORKING_DIRECTORY: <build>/table work
table[back\slash at the end\]
  command: <build>/table_cases | --exact | back\slash at the end\ | --test-threads | 1
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer
  TIMEOUT: 60.0
  WORKING_DIRECTORY: <build>/table work
table[closes ]] and ]=] early]
  command: <build>/table_cases | --exact | closes ]] and ]=] early | --test-threads | 1
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer
  TIMEOUT: 60.0
  WORKING_DIRECTORY: <build>/table work
table[quote " dollar $ and ${NOT_A_VARIABLE} hash #]
  command: <build>/table_cases | --exact | quote " dollar $ and ${NOT_A_VARIABLE} hash # | --test-threads | 1
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer
  TIMEOUT: 60.0
  WORKING_DIRECTORY: <build>/table work
table[semi;colon]
  command: <build>/table_cases | --exact | semi;colon | --test-threads | 1
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer
  TIMEOUT: 60.0
  WORKING_DIRECTORY: <build>/table work
table[square [brackets]]
  command: <build>/table_cases | --exact | square [brackets] | --test-threads | 1
  ENVIRONMENT: CONSUMER_RUN_LOG=<build>/cases_run.log
  SKIP_REGULAR_EXPRESSION: test result: ok\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured. | "passed": 0, "failed": 0, "ignored": [1-9][0-9]*, "measured": 0, | failures="0" tests="1" skipped="1"
  LABELS: consumer
  TIMEOUT: 60.0
  WORKING_DIRECTORY: <build>/table work
]===])
if(NOT seen STREQUAL expected)
  fail("CTest holds other tests than the consumer's cases:\n${seen}\nexpected:\n${expected}")
endif()

# Run serially, so the log lists the cases in registration order, and unsharded
# whatever the environment of this check says.
unset(ENV{TEST_TOTAL_SHARDS})
unset(ENV{TEST_SHARD_INDEX})
# A test without a time limit of its own fails after a minute, not never.
run_step("running the consumer's tests"
  "${CMAKE_CTEST_COMMAND}" --test-dir "${consumer_build}" --parallel 1 --output-on-failure --timeout 60)
file(READ "${consumer_build}/cases_run.log" ran)
set(expected_runs [===[adds_small_numbers
costs_in_$
joins_strings
-looks like an option
back\slash at the end\
closes ]] and ]=] early
quote " dollar $ and ${NOT_A_VARIABLE} hash #
semi;colon
square [brackets]
]===])
if(NOT ran STREQUAL expected_runs)
  fail("the consumer's tests ran other cases than one each:\n${ran}\nexpected:\n${expected_runs}")
endif()
