# Builds programs whose listing fails and checks that every such build fails
# with the program's own words, and that CTest then shows no stale tests.
#
# cmake -D TESTRUN_SOURCE_DIR=... -D WORK_DIR=... -D CXX_COMPILER=...
#       -D GENERATOR=... -D MAKE_PROGRAM=... -P check_listing_errors.cmake

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${TESTRUN_SOURCE_DIR}/runner/tests/package/listing_errors" -B "${build}"
    -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DTESTRUN_DISCOVERY_MODULE=${TESTRUN_SOURCE_DIR}/cmake/TestrunDiscovery.cmake"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  fail("configuring the listing-error programs failed:\n${output}")
endif()

function(build_target target out_status out_output)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target ${target}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_status} "${status}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# The build of `target` fails, and its output holds every one of the texts.
function(expect_build_failure target)
  build_target(${target} status output)
  if(status EQUAL 0)
    fail("building ${target} succeeded, though its listing fails:\n${output}")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${output}" "${text}" at)
    if(at EQUAL -1)
      fail("building ${target} failed without saying \"${text}\":\n${output}")
    endif()
  endforeach()
endfunction()

function(expect_test_list expected)
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -N WORKING_DIRECTORY "${build}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" tests "${output}")
  string(REGEX REPLACE "Test +#[0-9]+: " "" tests "${tests}")
  if(NOT tests STREQUAL expected)
    fail("ctest -N lists \"${tests}\", expected \"${expected}\":\n${output}${errors}")
  endif()
endfunction()

set(listing "\"${build}/lists_fails\" --list --format terse")
expect_build_failure(lists_fails
  "testrun_discover_tests: cannot list the cases of lists_fails (${listing} in \"${build}\"): exit status 101\nStandard error of the program:\nerror: this program cannot list its cases\n")
expect_build_failure(lists_crashes
  "cannot list the cases of lists_crashes" "Standard error of the program:\nabout to abort\n")
expect_build_failure(lists_hangs
  "cannot list the cases of lists_hangs" "Process terminated due to timeout")
expect_build_failure(lists_garbage
  "line 2 of its listing is not \"<name>: test\" or \"<name>: benchmark\":\nwarning: something unrelated\n")
expect_build_failure(lists_empty
  "cannot list the cases of lists_empty" "it lists no cases")
# A failed listing is not forgotten: the next build fails again.
expect_build_failure(lists_fails "error: this program cannot list its cases")

# A listing that fails after one that worked leaves CTest a failing
# placeholder, not the tests of the earlier listing.
build_target(lists_sometimes status output)
if(NOT status EQUAL 0)
  fail("building lists_sometimes failed while its listing works:\n${output}")
endif()
set(other_tests
  lists_fails_NOT_BUILT lists_crashes_NOT_BUILT lists_hangs_NOT_BUILT
  lists_garbage_NOT_BUILT lists_empty_NOT_BUILT)
expect_test_list("${other_tests};listed_case")
file(TOUCH "${build}/listing_fails")
file(REMOVE "${build}/lists_sometimes")
expect_build_failure(lists_sometimes "error: told to fail")
expect_test_list("${other_tests};lists_sometimes_NOT_BUILT")
