# testrun_discover_tests: one CTest test per case of a program built with the
# runner.
#
#   testrun_discover_tests(<target>
#                          [EXTRA_ARGS arg...]
#                          [TEST_PREFIX prefix]
#                          [TEST_SUFFIX suffix]
#                          [LABELS label...]
#                          [WORKING_DIRECTORY dir]
#                          [PROPERTIES name value [name value...]]
#                          [DISCOVERY_TIMEOUT seconds])
#
# After every build of <target> the program is asked for its cases with
# "--list --format terse" (in WORKING_DIRECTORY, at most DISCOVERY_TIMEOUT
# seconds, default 10), and each listed case becomes the test
# "<prefix><name><suffix>" running "<program> --exact <name> <extra args>" in
# WORKING_DIRECTORY (default: the current binary directory), with the given
# LABELS and PROPERTIES ("<program> --exact <extra args> -- <name>" for a name
# that begins with "-"; the target's CROSSCOMPILING_EMULATOR, if any, comes
# first). A run in which the case was ignored shows as skipped in CTest, not
# as passed (a SKIP_REGULAR_EXPRESSION that matches the summary of such a run
# in every format; one given in PROPERTIES replaces it). Call it in the directory that defines <target>, with testing enabled
# there (enable_testing() or include(CTest)). A program that cannot be listed (it fails, times out,
# writes a line that is not a case, or lists no case at all) fails the build
# with its standard error, and CTest then shows "<target>_NOT_BUILT" instead of
# stale tests.
#
# Names and arguments reach CTest exactly as written, whatever characters they
# hold: every value is written into the generated files as a bracket argument.

include_guard(GLOBAL)
# The functions keep these policies wherever they are called from; include()
# scopes the setting to this file. Script mode (after a build) starts with none.
cmake_policy(VERSION 3.17...3.25)

# A bracket argument whose content is exactly `value`.
function(_testrun_bracket out value)
  set(equals "")
  while(TRUE)
    # The closing bracket must not occur in the value, nor be completed by the
    # value's last characters.
    string(FIND "${value}]" "]${equals}]" at)
    if(at EQUAL -1)
      break()
    endif()
    string(APPEND equals "=")
  endwhile()
  # A newline right after the opening bracket is dropped, so a value that
  # starts with one gets an extra one.
  set(lead "")
  if(value MATCHES "^\n")
    set(lead "\n")
  endif()
  set(${out} "[${equals}[${lead}${value}]${equals}]" PARENT_SCOPE)
endfunction()

# Appends "set(TESTRUN_<name> <value>)" to the text in `text_var`.
function(_testrun_append_setting text_var name value)
  _testrun_bracket(rendered "${value}")
  set(${text_var} "${${text_var}}set(TESTRUN_${name} ${rendered})\n" PARENT_SCOPE)
endfunction()

# The listing is split into lines with semicolons, brackets and backslashes
# replaced by codes that CMake's list rules leave alone: \1 and a digit (\1
# itself is coded first, so every \1 in coded text starts a code).
function(_testrun_code_listing out text)
  string(ASCII 1 mark)
  string(REPLACE "${mark}" "${mark}0" text "${text}")
  string(REPLACE "\\" "${mark}1" text "${text}")
  string(REPLACE "[" "${mark}2" text "${text}")
  string(REPLACE "]" "${mark}3" text "${text}")
  string(REPLACE ";" "${mark}4" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_testrun_decode_line out text)
  string(ASCII 1 mark)
  string(REPLACE "${mark}4" ";" text "${text}")
  string(REPLACE "${mark}3" "]" text "${text}")
  string(REPLACE "${mark}2" "[" text "${text}")
  string(REPLACE "${mark}1" "\\" text "${text}")
  string(REPLACE "${mark}0" "${mark}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(testrun_discover_tests target)
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "testrun_discover_tests: \"${target}\" is not a target")
  endif()

  # The arguments are read one by one from ARGV<n>: CMake's list handling
  # would split or merge values that hold semicolons, brackets or backslashes.
  set(single_keywords TEST_PREFIX TEST_SUFFIX WORKING_DIRECTORY DISCOVERY_TIMEOUT)
  set(multi_keywords EXTRA_ARGS LABELS PROPERTIES)
  set(arg_TEST_PREFIX "")
  set(arg_TEST_SUFFIX "")
  set(arg_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set(arg_DISCOVERY_TIMEOUT 10)
  set(extra_args_text "")
  set(labels "")
  set(properties_text "")
  set(property_words 0)
  set(keyword "")
  set(keyword_has_value TRUE)
  set(index 1)
  while(index LESS ARGC)
    set(word "${ARGV${index}}")
    math(EXPR index "${index} + 1")
    if(word IN_LIST single_keywords OR word IN_LIST multi_keywords)
      if(NOT keyword_has_value)
        message(FATAL_ERROR "testrun_discover_tests: ${keyword} needs a value")
      endif()
      set(keyword "${word}")
      set(keyword_has_value FALSE)
      continue()
    endif()
    if(keyword STREQUAL "")
      message(FATAL_ERROR "testrun_discover_tests: unexpected argument \"${word}\"")
    endif()
    if(keyword IN_LIST single_keywords)
      if(keyword_has_value)
        message(FATAL_ERROR "testrun_discover_tests: ${keyword} takes one value, got another: \"${word}\"")
      endif()
      set(arg_${keyword} "${word}")
    elseif(keyword STREQUAL "EXTRA_ARGS")
      _testrun_bracket(rendered "${word}")
      string(APPEND extra_args_text " ${rendered}")
    elseif(keyword STREQUAL "LABELS")
      if(labels STREQUAL "")
        set(labels "${word}")
      else()
        string(APPEND labels ";${word}")
      endif()
    else()
      _testrun_bracket(rendered "${word}")
      string(APPEND properties_text " ${rendered}")
      math(EXPR property_words "${property_words} + 1")
    endif()
    set(keyword_has_value TRUE)
  endwhile()
  if(NOT keyword_has_value)
    message(FATAL_ERROR "testrun_discover_tests: ${keyword} needs a value")
  endif()
  math(EXPR odd "${property_words} % 2")
  if(odd)
    message(FATAL_ERROR "testrun_discover_tests: PROPERTIES takes pairs of a name and a value")
  endif()
  if(NOT arg_DISCOVERY_TIMEOUT MATCHES "^[0-9]+(\\.[0-9]+)?$" OR arg_DISCOVERY_TIMEOUT MATCHES "^[0.]+$")
    message(FATAL_ERROR "testrun_discover_tests: DISCOVERY_TIMEOUT must be a positive number of seconds, not \"${arg_DISCOVERY_TIMEOUT}\"")
  endif()

  _testrun_bracket(working_directory "${arg_WORKING_DIRECTORY}")
  set(properties_text " WORKING_DIRECTORY ${working_directory}${properties_text}")
  if(NOT labels STREQUAL "")
    _testrun_bracket(rendered "${labels}")
    set(properties_text " LABELS ${rendered}${properties_text}")
  endif()

  # Each call gets files of its own, so one program can be registered twice
  # (say with different extra arguments and prefixes).
  get_property(count TARGET "${target}" PROPERTY TESTRUN_DISCOVERY_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET "${target}" PROPERTY TESTRUN_DISCOVERY_COUNT ${count})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/testrun_discovery/${target}_${count}")
  set(params_file "${base}_params.cmake")
  set(ctest_file "${base}_tests.cmake")
  set(include_file "${base}_include.cmake")

  get_property(emulator TARGET "${target}" PROPERTY CROSSCOMPILING_EMULATOR)
  set(emulator_words "")
  foreach(word IN LISTS emulator)
    _testrun_bracket(rendered "${word}")
    string(APPEND emulator_words " ${rendered}")
  endforeach()

  set(params "# What testrun_discover_tests was told for ${target}; read after each build.\n")
  _testrun_append_setting(params TARGET "${target}")
  _testrun_append_setting(params PREFIX "${arg_TEST_PREFIX}")
  _testrun_append_setting(params SUFFIX "${arg_TEST_SUFFIX}")
  _testrun_append_setting(params WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  _testrun_append_setting(params TIMEOUT "${arg_DISCOVERY_TIMEOUT}")
  _testrun_append_setting(params EXTRA_ARGS_TEXT "${extra_args_text}")
  _testrun_append_setting(params PROPERTIES_TEXT "${properties_text}")
  _testrun_append_setting(params CTEST_FILE "${ctest_file}")
  string(APPEND params "set(TESTRUN_EMULATOR${emulator_words})\n")
  file(WRITE "${params_file}" "${params}")
  # The digest is part of the command line, so that build tools that track
  # command lines (Ninja) list the cases again when the options or this
  # module change.
  file(SHA256 "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" module_digest)
  string(SHA256 params_digest "${params}${module_digest}")

  add_custom_command(TARGET "${target}" POST_BUILD
    BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}"
      -D "TESTRUN_PROGRAM=$<TARGET_FILE:${target}>"
      -D "TESTRUN_PARAMS=${params_file}"
      -D "TESTRUN_PARAMS_DIGEST=${params_digest}"
      -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Listing the cases of ${target}"
    VERBATIM)

  _testrun_bracket(ctest_file_argument "${ctest_file}")
  _testrun_bracket(not_built "${target}_NOT_BUILT")
  file(WRITE "${include_file}"
    "if(EXISTS ${ctest_file_argument})\n"
    "  include(${ctest_file_argument})\n"
    "else()\n"
    "  add_test(${not_built} ${not_built})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Ends the script with `text` as written: CMake would wrap and indent the
# program's standard error inside an error message.
function(_testrun_fail text)
  message(NOTICE "${text}")
  message(FATAL_ERROR "testrun_discover_tests: no tests registered for ${TESTRUN_TARGET}")
endfunction()

# Run as a script after a build: list the program's cases and write the file
# of tests that CTest includes.
function(_testrun_write_tests)
  include("${TESTRUN_PARAMS}")
  # No stale tests survive a listing that fails.
  file(REMOVE "${TESTRUN_CTEST_FILE}")

  set(command ${TESTRUN_EMULATOR} "${TESTRUN_PROGRAM}" --list --format terse)
  execute_process(COMMAND ${command}
    WORKING_DIRECTORY "${TESTRUN_WORKING_DIRECTORY}"
    TIMEOUT ${TESTRUN_TIMEOUT}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors)
  if(errors STREQUAL "")
    set(errors "(nothing)\n")
  endif()
  set(what "testrun_discover_tests: cannot list the cases of ${TESTRUN_TARGET}")
  string(APPEND what " (\"${TESTRUN_PROGRAM}\" --list --format terse in \"${TESTRUN_WORKING_DIRECTORY}\")")
  if(NOT status STREQUAL "0")
    if(status MATCHES "^[0-9]+$")
      set(status "exit status ${status}")
    endif()
    _testrun_fail("${what}: ${status}\nStandard error of the program:\n${errors}")
  endif()
  if(listing STREQUAL "")
    _testrun_fail("${what}: it lists no cases (are the files that declare them linked in?)\n\
Standard error of the program:\n${errors}")
  endif()

  _testrun_code_listing(listing "${listing}")
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  _testrun_bracket(program "${TESTRUN_PROGRAM}")
  set(command_head "")
  foreach(word IN LISTS TESTRUN_EMULATOR)
    _testrun_bracket(rendered "${word}")
    string(APPEND command_head "${rendered} ")
  endforeach()
  string(APPEND command_head "${program}")

  # What a run prints when every case it ran was ignored: the pretty and terse
  # summary, the JSON one, the JUnit one. "." stands for the summary's ";",
  # which would split the list.
  set(skipped_patterns
    "test result: ok\\. 0 passed. 0 failed. [1-9][0-9]* ignored. 0 measured."
    "\"passed\": 0, \"failed\": 0, \"ignored\": [1-9][0-9]*, \"measured\": 0,"
    "failures=\"0\" tests=\"1\" skipped=\"1\"")
  _testrun_bracket(skipped "${skipped_patterns}")

  set(content "# The cases of ${TESTRUN_TARGET}, written by testrun_discover_tests after each build.\n")
  set(line_number 0)
  foreach(line IN LISTS lines)
    math(EXPR line_number "${line_number} + 1")
    if(NOT line MATCHES "^(.+): (test|benchmark)$")
      _testrun_decode_line(line "${line}")
      _testrun_fail("${what}: line ${line_number} of its listing is not \"<name>: test\" \
or \"<name>: benchmark\":\n${line}\nStandard error of the program:\n${errors}")
    endif()
    # Names are unique: a program whose cases share a name cannot be listed.
    _testrun_decode_line(name "${CMAKE_MATCH_1}")

    _testrun_bracket(test_name "${TESTRUN_PREFIX}${name}${TESTRUN_SUFFIX}")
    _testrun_bracket(case_name "${name}")
    if(name MATCHES "^-")
      # A name that looks like an option goes after "--".
      set(arguments "--exact${TESTRUN_EXTRA_ARGS_TEXT} -- ${case_name}")
    else()
      set(arguments "--exact ${case_name}${TESTRUN_EXTRA_ARGS_TEXT}")
    endif()
    string(APPEND content
      "add_test(${test_name} ${command_head} ${arguments})\n"
      "set_tests_properties(${test_name} PROPERTIES SKIP_REGULAR_EXPRESSION ${skipped}${TESTRUN_PROPERTIES_TEXT})\n")
  endforeach()

  file(WRITE "${TESTRUN_CTEST_FILE}.new" "${content}")
  file(RENAME "${TESTRUN_CTEST_FILE}.new" "${TESTRUN_CTEST_FILE}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TESTRUN_PARAMS)
  _testrun_write_tests()
endif()
