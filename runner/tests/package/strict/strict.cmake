# Appended by check_dependency.cmake to the project file of the README: the
# consumer's own warnings on its own programs, with the runner's headers read
# as its code and not as system headers (so that a warning in them shows), and
# a second program that uses every check. The consumer is configured with
# CMAKE_COMPILE_WARNING_AS_ERROR, so every warning fails its build.
include("${CMAKE_CURRENT_LIST_DIR}/warnings.cmake")
add_executable(strict_checks "${CMAKE_CURRENT_LIST_DIR}/strict_checks.cpp" "${CMAKE_CURRENT_LIST_DIR}/strict_long_names.cpp")
target_link_libraries(strict_checks PRIVATE testrun::main)
testrun_discover_tests(strict_checks TEST_PREFIX "strict.")
foreach(target my_tests strict_checks)
  target_compile_options(${target} PRIVATE ${TESTRUN_CONSUMER_WARNINGS})
  set_target_properties(${target} PROPERTIES NO_SYSTEM_FROM_IMPORTED ON)
endforeach()
