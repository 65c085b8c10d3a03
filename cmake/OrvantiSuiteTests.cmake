# Read by ctest in <build>/suites: registers one test per GoogleTest suite of a
# test binary, so that the full run of tools/test starts a process per suite
# rather than per case (the start-up of a sanitizer build linking Qt, OpenCV and
# FFmpeg costs more than most cases). Every case still runs and is named in the
# output; the per-case tests of the build folder stay as they are for
# `tools/test -R` and `ctest -R`.
#
# The suite list is read from the binary with --gtest_list_tests and kept beside
# this folder's CTestTestfile until the binary is rebuilt. The suites named in
# <per-case suites> keep a process per case, as test <name prefix>:<suite>.<case>
# (their cases rely on a fresh process).
#
#   orvanti_suite_tests(<binary> <name prefix> <label> <working dir> <environment or "">
#                       [per-case suites...])

cmake_policy(VERSION 3.25)
set(ORVANTI_SUITE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# The suites' run times of tests/suite_costs.txt ("<test> <seconds>" a line),
# given to ctest as each test's COST: a run without times of its own (a fresh
# build folder, as CI's) then starts the longest suites first, instead of
# starting the longest ones last in the order of the binaries and ending on
# them with the other jobs idle. Once ctest has timed a run here, its own
# times take over. tools/test shares the OpenGL suites among its X servers
# by the same table.
get_filename_component(_orvanti_source "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
if(EXISTS "${_orvanti_source}/tests/suite_costs.txt")
  file(STRINGS "${_orvanti_source}/tests/suite_costs.txt" _orvanti_costs REGEX "^[^#].* [0-9.]+$")
  foreach(_line IN LISTS _orvanti_costs)
    if(_line MATCHES "^([^ ]+) ([0-9.]+)$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" _key)
      set(ORVANTI_SUITE_COST_${_key} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

function(orvanti_suite_tests binary prefix label workdir environment)
  set(per_case ${ARGN})
  get_filename_component(name "${binary}" NAME)
  if(NOT EXISTS "${binary}")
    add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
    return()
  endif()
  set(list_file "${CMAKE_CURRENT_LIST_DIR}/${name}.cases.txt")
  if(NOT EXISTS "${list_file}" OR NOT "${list_file}" IS_NEWER_THAN "${binary}" OR
     NOT "${list_file}" IS_NEWER_THAN "${ORVANTI_SUITE_SCRIPT}")
    execute_process(COMMAND "${binary}" --gtest_list_tests
                    WORKING_DIRECTORY "${workdir}"
                    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
    if(NOT rc EQUAL 0)
      # A test that fails with the reason, so the run reports it instead of
      # silently running nothing of this binary.
      add_test(${name}_LIST_FAILED ${CMAKE_COMMAND} -E echo "${binary} --gtest_list_tests: ${rc} ${errors}")
      set_tests_properties(${name}_LIST_FAILED PROPERTIES WILL_FAIL TRUE LABELS "${label}")
      return()
    endif()
    # "Suite." lines (with an optional "  # TypeParam = ..." comment) head their
    # cases, which are indented (with an optional "  # GetParam() = ..." comment).
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(out)
    set(suite)
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ #]+)\\.( |$)")
        set(suite "${CMAKE_MATCH_1}")
        string(APPEND out "suite ${suite}\n")
      elseif(suite AND line MATCHES "^  ([^ #]+)")
        string(APPEND out "case ${suite}.${CMAKE_MATCH_1}\n")
      endif()
    endforeach()
    file(WRITE "${list_file}" "${out}")
  endif()

  file(STRINGS "${list_file}" entries)
  set(suites)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^suite (.+)$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite})
    elseif(entry MATCHES "^case (.+)$")
      list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT suites)
    add_test(${name}_LIST_EMPTY ${CMAKE_COMMAND} -E echo "${binary} --gtest_list_tests listed no suite")
    set_tests_properties(${name}_LIST_EMPTY PROPERTIES WILL_FAIL TRUE LABELS "${label}")
    return()
  endif()
  foreach(suite IN LISTS suites)
    # Suites whose every case is disabled stay disabled, as their cases do.
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    list(LENGTH cases_${suite} count)
    if(suite IN_LIST per_case)
      set(count 1)
      set(runs)
      foreach(case IN LISTS cases_${suite})
        if(NOT case MATCHES "\\.DISABLED_")
          list(APPEND runs "${case}")
        endif()
      endforeach()
    else()
      set(runs "${suite}.*")
    endif()
    foreach(filter IN LISTS runs)
      string(REGEX REPLACE "\\.\\*$" "" test "${prefix}:${filter}")
      add_test("${test}" "${binary}" "--gtest_filter=${filter}")
      # A case that hangs still ends the suite; each case gets a generous share
      # of the time on a loaded machine. No skip expression: one skipped case
      # must not hide a failing neighbour (skips show in the case lines).
      math(EXPR timeout "300 + 60 * ${count}")
      set_tests_properties("${test}" PROPERTIES WORKING_DIRECTORY "${workdir}" LABELS "${label}" TIMEOUT ${timeout})
      string(MAKE_C_IDENTIFIER "${test}" key)
      if(DEFINED ORVANTI_SUITE_COST_${key})
        set_tests_properties("${test}" PROPERTIES COST ${ORVANTI_SUITE_COST_${key}})
      endif()
      if(environment)
        set_tests_properties("${test}" PROPERTIES ENVIRONMENT "${environment}")
      endif()
    endforeach()
  endforeach()
endfunction()
