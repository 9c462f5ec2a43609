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
