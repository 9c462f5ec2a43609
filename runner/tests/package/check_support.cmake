# Helpers shared by the package checks (cmake -P scripts).

# Ends the check with `text` as written (an error message would rewrap it).
function(fail text)
  message(NOTICE "${text}")
  message(FATAL_ERROR "check failed")
endfunction()

# Runs a command; fails the check with its output when it fails.
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    fail("${what} failed (${status}):\n${output}")
  endif()
endfunction()

# The value at `path...` in `json`, arrays joined with " | ".
function(json_text out json)
  string(JSON type TYPE "${json}" ${ARGN})
  if(type STREQUAL "ARRAY")
    string(JSON count LENGTH "${json}" ${ARGN})
    set(text "")
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
      string(JSON item GET "${json}" ${ARGN} ${index})
      if(index GREATER 0)
        string(APPEND text " | ")
      endif()
      string(APPEND text "${item}")
    endforeach()
  else()
    string(JSON text GET "${json}" ${ARGN})
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# CTest's own view of the tests in `build_dir`: the JSON of --show-only=json-v1.
function(ctest_view out build_dir)
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --show-only=json-v1
    WORKING_DIRECTORY "${build_dir}" RESULT_VARIABLE status OUTPUT_VARIABLE json ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    fail("ctest --show-only failed:\n${errors}")
  endif()
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

# The names of the tests in `json`, a view from ctest_view, in CTest's order.
function(ctest_names out json)
  set(names "")
  string(JSON test_count LENGTH "${json}" tests)
  math(EXPR last_test "${test_count} - 1")
  if(test_count GREATER 0)
    foreach(test RANGE ${last_test})
      string(JSON name GET "${json}" tests ${test} name)
      list(APPEND names "${name}")
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Builds the runner's libraries alone (no tests, benchmarks, dashboard or
# fuzz targets) in `runner_build` and installs them into `prefix`; the
# arguments after the build type choose the generator and compiler.
function(install_runner runner_build prefix build_type)
  run_step("configuring the runner"
    "${CMAKE_COMMAND}" -S "${TESTRUN_SOURCE_DIR}" -B "${runner_build}" ${ARGN}
    "-DCMAKE_BUILD_TYPE=${build_type}" -DTESTRUN_BUILD_TESTS=OFF -DTESTRUN_BUILD_BENCH=OFF
    -DTESTRUN_BUILD_DASHBOARD=OFF -DTESTRUN_BUILD_FUZZ=OFF)
  run_step("building the runner" "${CMAKE_COMMAND}" --build "${runner_build}" --target testrun_runner testrun_main testrun_gtest testrun_gtest_main)
  run_step("installing the runner" "${CMAKE_COMMAND}" --install "${runner_build}" --prefix "${prefix}")
endfunction()

# The cases `program` lists (--list --format terse), each after `prefix`, in
# the listing's order; fails the check when the program cannot list them.
function(listed_cases out program prefix)
  execute_process(COMMAND "${program}" --list --format terse
    RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    fail("listing the cases of ${program} failed (${status}):\n${errors}")
  endif()
  string(REGEX MATCHALL "[^\n]+: (test|benchmark)\n" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ": (test|benchmark)\n$" "" name "${line}")
    list(APPEND names "${prefix}${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Fails the check unless CTest in `build_dir` holds exactly the tests named in
# `expected` (in any order).
function(expect_ctest_tests build_dir expected)
  ctest_view(json "${build_dir}")
  ctest_names(seen "${json}")
  list(SORT expected)
  list(SORT seen)
  if(NOT seen STREQUAL expected)
    string(REPLACE ";" "\n" seen "${seen}")
    string(REPLACE ";" "\n" expected "${expected}")
    fail("CTest holds other tests than the cases:\n${seen}\nexpected:\n${expected}")
  endif()
endfunction()
