# testrun_strict(<target>): the warnings our own code is held to, chosen per
# compiler. They stay warnings in an ordinary build; the presets where the code
# is developed and tested set CMAKE_COMPILE_WARNING_AS_ERROR, which makes them
# errors (`cmake --compile-no-warning-as-error` opts out again). Paths in
# failure reports and __FILE__ are relative to the source tree.
include_guard(GLOBAL)

function(testrun_strict target)
  cmake_path(GET CMAKE_CURRENT_FUNCTION_LIST_DIR PARENT_PATH source_root)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra "-fmacro-prefix-map=${source_root}/=")
  elseif(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  endif()
endfunction()
