# The CTest tests that gtest_discover_tests registered for the layer's builds
# of GoogleTest's samples (gtest_discovered.*) have the names CMake's own
# discovery script makes of GoogleTest's builds of them, and there are some.
#
#   cmake -D CTEST=<ctest> -D BUILD_DIR=<dir> -D PEERS=<program>,<program>...
#         -P check_discovered.cmake

# The layer's, as CTest lists them.
execute_process(COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" -N -R "^gtest_discovered\\."
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${status}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: gtest_discovered\\.[^\n]*" lines "${listing}")
set(layer "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Test +#[0-9]+: gtest_discovered\\." "" name "${line}")
  list(APPEND layer "${name}")
endforeach()

# GoogleTest's, from the script gtest_discover_tests runs after a build.
string(RANDOM LENGTH 12 token)
set(scratch "${BUILD_DIR}/check_discovered_${token}")
file(MAKE_DIRECTORY "${scratch}")
string(REPLACE "," ";" peers "${PEERS}")
set(peer "")
set(index 0)
foreach(program IN LISTS peers)
  math(EXPR index "${index} + 1")
  set(ctest_file "${scratch}/peer_${index}.cmake")
  execute_process(COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=${program}" -D "TEST_WORKING_DIR=${scratch}"
      -D "TEST_PREFIX=gtest_discovered." -D "CTEST_FILE=${ctest_file}" -D "TEST_DISCOVERY_TIMEOUT=60"
      -D "TEST_LIST=discovered" -P "${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${scratch}")
    message(FATAL_ERROR "CMake's discovery of ${program} failed: ${status}")
  endif()
  file(STRINGS "${ctest_file}" added REGEX "^add_test\\(")
  foreach(line IN LISTS added)
    string(REGEX REPLACE "^add_test\\( *\\[=*\\[gtest_discovered\\.([^]]*)\\]=*\\].*" "\\1" name "${line}")
    list(APPEND peer "${name}")
  endforeach()
endforeach()
file(REMOVE_RECURSE "${scratch}")

list(SORT layer)
list(SORT peer)
list(LENGTH layer count)
if(count EQUAL 0)
  message(FATAL_ERROR "gtest_discover_tests registered no test for the layer's programs")
endif()
if(NOT layer STREQUAL peer)
  string(REPLACE ";" "\n  " layer_lines "${layer}")
  string(REPLACE ";" "\n  " peer_lines "${peer}")
  message(FATAL_ERROR "the layer's tests:\n  ${layer_lines}\nGoogleTest's:\n  ${peer_lines}")
endif()
message(STATUS "${count} tests named as under GoogleTest")
