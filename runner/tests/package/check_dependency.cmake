# Takes the runner into the README's example project in one way (WAY is
# find_package, add_subdirectory or FetchContent) with the README's blocks as
# written, builds it with the consumer's own strict warnings as errors, and
# checks that CTest holds exactly the project's cases and that they pass.
# Wherever the runner is configured here it adds nothing but its libraries: no
# tests of its own, no search for GoogleTest and, inside the project, nothing
# to install.
#
# cmake -D WAY=... -D TESTRUN_SOURCE_DIR=... -D OUTER_BINARY_DIR=... -D WORK_DIR=...
#       -D CXX_COMPILER=... -D GENERATOR=... -D MAKE_PROGRAM=... -D BUILD_TYPE=...
#       -D GIT_EXECUTABLE=... -P check_dependency.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/check_support.cmake")

set(project_dir "${WORK_DIR}/project")
set(project_build "${WORK_DIR}/project-build")
file(REMOVE_RECURSE "${WORK_DIR}")
set(toolchain -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
# A git command run from a hook would otherwise act on another repository.
unset(ENV{GIT_DIR})
unset(ENV{GIT_WORK_TREE})
unset(ENV{GIT_INDEX_FILE})

# The text of the README's block that follows "<!-- consumer: name -->".
file(READ "${TESTRUN_SOURCE_DIR}/README.md" readme)
function(readme_block out name language)
  set(mark "<!-- consumer: ${name} -->\n```${language}\n")
  string(FIND "${readme}" "${mark}" at)
  if(at EQUAL -1)
    fail("README.md has no ${language} block marked \"${name}\"")
  endif()
  string(LENGTH "${mark}" mark_length)
  math(EXPR start "${at} + ${mark_length}")
  string(SUBSTRING "${readme}" ${start} -1 rest)
  string(FIND "${rest}" "```\n" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${out} "${block}" PARENT_SCOPE)
endfunction()

# Replaces `old`, which must occur exactly once, in the variable `text_var`.
function(replace_once text_var old new)
  string(FIND "${${text_var}}" "${old}" first)
  string(FIND "${${text_var}}" "${old}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    fail("expected \"${old}\" once in:\n${${text_var}}")
  endif()
  string(REPLACE "${old}" "${new}" replaced "${${text_var}}")
  set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

# The case names that the markers in `source` declare, each after `prefix`.
function(marked_names out source prefix)
  string(REGEX MATCHALL "TESTRUN_(TEST|BENCH|FIXTURE_TEST)\\([A-Za-z0-9_]+" markers "${source}")
  set(names "")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "^TESTRUN_(TEST|BENCH|FIXTURE_TEST)\\(" "${prefix}" name "${marker}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The cases of the tables that `source` declares, as `program` lists them
# (their rows' names are the program's to give); each table has some.
function(table_cases out source program)
  string(REGEX MATCHALL "TESTRUN_TABLE\\([A-Za-z0-9_]+" markers "${source}")
  listed_cases(listed "${program}" "")
  set(names "")
  foreach(marker IN LISTS markers)
    string(REGEX REPLACE "^TESTRUN_TABLE\\(" "" table "${marker}")
    set(rows "${listed}")
    list(FILTER rows INCLUDE REGEX "^${table}::")
    if(NOT rows)
      fail("the table ${table} made no cases in ${program}")
    endif()
    list(APPEND names ${rows})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The runner's files as its repository has them (tracked, or new and not
# ignored, as they are in the work tree), copied to `destination`: what a
# user would copy, clone or fetch, without any build tree.
function(copy_source_tree destination)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -c core.quotePath=false ls-files --cached --others --exclude-standard
    WORKING_DIRECTORY "${TESTRUN_SOURCE_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE files ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    fail("this check takes the runner's files from its git work tree, and git ls-files failed:\n${errors}")
  endif()
  string(REGEX REPLACE "\n$" "" files "${files}")
  string(REPLACE "\n" ";" files "${files}")
  foreach(file IN LISTS files)
    set(from "${TESTRUN_SOURCE_DIR}/${file}")
    # Deleted but not yet committed, or inside a build tree that is not ignored.
    cmake_path(IS_PREFIX OUTER_BINARY_DIR "${from}" NORMALIZE in_build)
    if(NOT EXISTS "${from}" OR in_build)
      continue()
    endif()
    cmake_path(GET file PARENT_PATH directory)
    file(MAKE_DIRECTORY "${destination}/${directory}")
    file(COPY_FILE "${from}" "${destination}/${file}")
  endforeach()
endfunction()

readme_block(project_file "CMakeLists.txt" cmake)
readme_block(cases "my_tests.cpp" cpp)
readme_block(more_cases "more_tests.cpp" cpp)
# The project fetches the runner; the other ways take the place of these lines.
string(REGEX MATCH "include\\(FetchContent\\)\n[^\n]*\nFetchContent_MakeAvailable\\(testrun\\)\n" fetch_lines
  "${project_file}")
if(NOT fetch_lines)
  fail("the README's project does not fetch the runner with FetchContent:\n${project_file}")
endif()
set(project_options "")
if(WAY STREQUAL "find_package")
  set(runner_build "${WORK_DIR}/runner-build")
  set(prefix "${WORK_DIR}/prefix")
  set(runner_cache "${runner_build}/CMakeCache.txt")
  run_step("configuring the runner alone"
    "${CMAKE_COMMAND}" -S "${TESTRUN_SOURCE_DIR}" -B "${runner_build}" ${toolchain} "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
    -DTESTRUN_BUILD_TESTS=OFF -DTESTRUN_BUILD_BENCH=OFF -DTESTRUN_BUILD_DASHBOARD=OFF -DTESTRUN_BUILD_FUZZ=OFF)
  run_step("building the runner" "${CMAKE_COMMAND}" --build "${runner_build}" --parallel 4)
  run_step("installing the runner" "${CMAKE_COMMAND}" --install "${runner_build}" --prefix "${prefix}")
  list(APPEND project_options "-DCMAKE_PREFIX_PATH=${prefix}")
  readme_block(way_lines "find_package" cmake)
  replace_once(project_file "${fetch_lines}" "${way_lines}")
elseif(WAY STREQUAL "add_subdirectory")
  readme_block(way_lines "add_subdirectory" cmake)
  replace_once(project_file "${fetch_lines}" "${way_lines}")
  # Where the README's block expects the runner's source tree.
  string(REGEX MATCH "add_subdirectory\\(([^)]+)\\)" found "${way_lines}")
  copy_source_tree("${project_dir}/${CMAKE_MATCH_1}")
  set(runner_cache "${project_build}/CMakeCache.txt")
elseif(WAY STREQUAL "FetchContent")
  set(repository "${WORK_DIR}/testrun.git")
  copy_source_tree("${repository}")
  set(git "${GIT_EXECUTABLE}" -c user.name=testrun -c user.email=testrun@localhost -c commit.gpgsign=false)
  run_step("making the runner's repository" ${git} init -q "${repository}")
  run_step("naming its branch" ${git} -C "${repository}" checkout -q -b main)
  run_step("adding the runner's files" ${git} -C "${repository}" add -A)
  run_step("committing them" ${git} -C "${repository}" commit -q -m "The runner")
  replace_once(project_file "https://git.example.com/testrun.git" "\"${repository}\"")
  set(runner_cache "${project_build}/CMakeCache.txt")
else()
  fail("WAY must be find_package, add_subdirectory or FetchContent, not \"${WAY}\"")
endif()

file(WRITE "${project_dir}/my_tests.cpp" "${cases}")
file(WRITE "${project_dir}/more_tests.cpp" "${more_cases}")
file(WRITE "${project_dir}/CMakeLists.txt" "${project_file}\n"
  "# The README's other cases, and the consumer's own strictness, added by the package check.\n"
  "target_sources(my_tests PRIVATE more_tests.cpp)\n"
  "include(\"${CMAKE_CURRENT_LIST_DIR}/strict/strict.cmake\")\n")
run_step("configuring the project (${WAY})"
  "${CMAKE_COMMAND}" -S "${project_dir}" -B "${project_build}" ${toolchain} "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON ${project_options})

# The runner was configured as a library only.
file(STRINGS "${runner_cache}" cache)
foreach(option TESTRUN_BUILD_TESTS TESTRUN_BUILD_BENCH TESTRUN_BUILD_DASHBOARD TESTRUN_BUILD_FUZZ)
  if(NOT "${option}:BOOL=OFF" IN_LIST cache)
    fail("the runner was configured with ${option} on")
  endif()
endforeach()
foreach(entry IN LISTS cache)
  if(entry MATCHES "^(GTest_DIR|GTEST_[A-Z_]+|GMOCK_[A-Z_]+):")
    fail("configuring the runner looked for GoogleTest: ${entry}")
  endif()
endforeach()

run_step("building the project (${WAY})" "${CMAKE_COMMAND}" --build "${project_build}" --parallel 4)

if(NOT WAY STREQUAL "find_package")
  set(installed_prefix "${WORK_DIR}/installed")
  run_step("installing the project" "${CMAKE_COMMAND}" --install "${project_build}" --prefix "${installed_prefix}")
  file(GLOB_RECURSE installed "${installed_prefix}/*")
  if(installed)
    fail("installing the project installed files of the runner:\n${installed}")
  endif()
endif()

# CTest holds the cases of the README's program and of the strict one (as its
# listing names them: tables make several cases of one marker), no more.
marked_names(expected "${cases}\n${more_cases}" "")
table_cases(rows "${cases}\n${more_cases}" "${project_build}/my_tests")
listed_cases(strict_names "${project_build}/strict_checks" "strict.")
expect_ctest_tests("${project_build}" "${expected};${rows};${strict_names}")

unset(ENV{TEST_TOTAL_SHARDS})
unset(ENV{TEST_SHARD_INDEX})
# The project's tests set no time limit: one that hangs fails after a minute.
run_step("running the project's tests (${WAY})"
  "${CMAKE_CTEST_COMMAND}" --test-dir "${project_build}" --output-on-failure --parallel 4 --timeout 60)
