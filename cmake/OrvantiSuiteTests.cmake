# Read by ctest in <build>/suites: registers the tests of the full run of
# tools/test, which starts a process per GoogleTest suite or per shard of short
# suites rather than per case (the start-up of a sanitizer build linking Qt,
# OpenCV and FFmpeg, about 0.4 s, costs more than most cases and than many whole
# suites). Every case still runs and is named in the output; the per-case tests
# of the build folder stay as they are for `tools/test -R` and `ctest -R`.
#
# The suite list is read from the binary with --gtest_list_tests and kept beside
# this folder's CTestTestfile until the binary is rebuilt. The suites named in
# <per-case suites> keep a process per case, as test <name prefix>:<suite>.<case>
# (their cases rely on a fresh process). A suite that takes
# ORVANTI_SHARD_SECONDS or more by tests/suite_costs.txt, or is named in
# ORVANTI_PROCESS_PER_SUITE below, keeps a process of its own, as test
# <name prefix>:<suite>, and so does every OpenGL suite (label gl). The other
# suites of a binary are packed, in the binary's order, into shards of about
# ORVANTI_SHARD_SECONDS (and at most ORVANTI_SHARD_MAX_SUITES suites), one
# process each running its suites one after another, as test
# <name prefix>:<suite>+<suite>... (a suite not named in the table counts as
# ORVANTI_SHARD_UNKNOWN_COST).
#
# ORVANTI_TEST_SHARD_SEED=<number> in the environment of ctest deals the short
# suites into shards in an order shuffled by that seed, to check that no suite
# relies on what ran before it in its process.
#
#   orvanti_suite_tests(<binary> <name prefix> <label> <working dir> <environment or "">
#                       [per-case suites...])

cmake_policy(VERSION 3.25)
set(ORVANTI_SUITE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# A shard's time by the table. Packed from a full run's suite times at about
# 0.45 s of start-up a process, the unit tests' 561 processes become 226 with
# shards of 2 s, 184 of 4 s, 142 of 8 s and 117 of 12 s, for 1604, 1585, 1566
# and 1555 s of summed time: past 8 s little is left to save, while a longer
# shard can end the two-job run with the other job idle (ctest starts the
# shards after the long suites, the longest first, so the last tests to start
# are the shortest shards).
set(ORVANTI_SHARD_SECONDS 8)
set(ORVANTI_SHARD_UNKNOWN_COST 1)
# At most this many suites a shard, so that its name, which lists them, stays
# readable: ctest pads each line of its output to the longest name (a shard
# of fifty suites of a few milliseconds each made every line 800 columns).
set(ORVANTI_SHARD_MAX_SUITES 12)

# Suites that keep a process of their own although they are short, as
# <name prefix>:<suite>, each with the reason.
# Shutdown runs the whole program (pulseMain), which at its end shuts the
# process down for good (workers, shut-down hooks and shots stopped, the log no
# longer dispatched to its sinks, the thread registry closed): the suites after
# it in its shard lost their log lines (the shot scanning's and the new shot
# dialog's cases that read them failed).
# SkelDebugPanel's file dialog, opened after the plug-in and panel suites in one
# process, at times never got the focus (a floating dock of an earlier panel
# kept it), so the dialog's answer waited for ever; alone it never did.
set(ORVANTI_PROCESS_PER_SUITE pulse_tests:Shutdown pulse_tests:SkelDebugPanel)

# The suites' run times of tests/suite_costs.txt ("<test> <seconds>" a line;
# tools/build-stats --suite-costs writes it from a full run), given to ctest
# as each test's COST, a shard's the sum of its suites': a run without times
# of its own (a fresh build folder, as CI's) then starts the longest first,
# instead of starting the longest ones last in the order of the binaries and
# ending on them with the other jobs idle. Once ctest has timed a run here,
# its own times take over. tools/test shares the OpenGL tests among its X
# servers by the same table. Kept in milliseconds (CMake's math is integer).
get_filename_component(_orvanti_source "${CMAKE_CURRENT_LIST_DIR}" DIRECTORY)
if(EXISTS "${_orvanti_source}/tests/suite_costs.txt")
  file(STRINGS "${_orvanti_source}/tests/suite_costs.txt" _orvanti_costs REGEX "^[^#].* [0-9.]+$")
  foreach(_line IN LISTS _orvanti_costs)
    if(_line MATCHES "^([^ ]+) ([0-9]+)(\\.([0-9]*))?$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" _key)
      set(_whole "${CMAKE_MATCH_2}")
      string(SUBSTRING "${CMAKE_MATCH_4}000" 0 3 _fraction)
      math(EXPR ORVANTI_SUITE_COST_${_key} "${_whole} * 1000 + 1${_fraction} - 1000")
    endif()
  endforeach()
endif()
math(EXPR ORVANTI_SHARD_MS "${ORVANTI_SHARD_SECONDS} * 1000")

function(_orvanti_suite_cost out test)
  string(MAKE_C_IDENTIFIER "${test}" key)
  if(DEFINED ORVANTI_SUITE_COST_${key})
    set(${out} ${ORVANTI_SUITE_COST_${key}} PARENT_SCOPE)
  else()
    math(EXPR ms "${ORVANTI_SHARD_UNKNOWN_COST} * 1000")
    set(${out} ${ms} PARENT_SCOPE)
  endif()
endfunction()

# <out>: the runs "<name>|<filter>|<timeout>|<cost ms>" of the short suites
# <runs> (of the same form), packed in their order into shards of about
# ORVANTI_SHARD_SECONDS.
function(_orvanti_pack_shards out runs)
  if("$ENV{ORVANTI_TEST_SHARD_SEED}" MATCHES "^[0-9]+$")
    # Fisher-Yates by CMake's generator, seeded once.
    string(RANDOM LENGTH 1 RANDOM_SEED "$ENV{ORVANTI_TEST_SHARD_SEED}" unused)
    list(LENGTH runs n)
    math(EXPR i "${n} - 1")
    while(i GREATER 0)
      string(RANDOM LENGTH 6 ALPHABET 0123456789 r)
      string(REGEX REPLACE "^0+([0-9])" "\\1" r "${r}")
      math(EXPR j "${r} % (${i} + 1)")
      list(GET runs ${i} a)
      list(GET runs ${j} b)
      list(REMOVE_AT runs ${i})
      list(INSERT runs ${i} "${b}")
      list(REMOVE_AT runs ${j})
      list(INSERT runs ${j} "${a}")
      math(EXPR i "${i} - 1")
    endwhile()
  endif()
  set(shards)
  set(names)
  set(filters)
  set(timeout 0)
  set(cost 0)
  foreach(run IN LISTS runs)
    string(REPLACE "|" ";" f "${run}")
    list(GET f 0 run_name)
    list(GET f 1 run_filter)
    list(GET f 2 run_timeout)
    list(GET f 3 run_cost)
    math(EXPR sum "${cost} + ${run_cost}")
    list(LENGTH names held)
    if(names AND (sum GREATER ORVANTI_SHARD_MS OR held EQUAL ORVANTI_SHARD_MAX_SUITES))
      list(JOIN names "+" n)
      list(JOIN filters ":" fl)
      list(APPEND shards "${n}|${fl}|${timeout}|${cost}")
      set(names)
      set(filters)
      set(timeout 0)
      set(sum ${run_cost})
    endif()
    list(APPEND names "${run_name}")
    list(APPEND filters "${run_filter}")
    math(EXPR timeout "${timeout} + ${run_timeout}")
    set(cost ${sum})
  endforeach()
  if(names)
    list(JOIN names "+" n)
    list(JOIN filters ":" fl)
    list(APPEND shards "${n}|${fl}|${timeout}|${cost}")
  endif()
  set(${out} "${shards}" PARENT_SCOPE)
endfunction()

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
  # The runs of this binary in GoogleTest's order, "<name>|<filter>|<timeout>|<cost ms>".
  # A case that hangs still ends its run; each case gets a generous share of
  # the time on a loaded machine, and a shard the sum of its suites' times.
  set(runs)
  set(short)
  foreach(suite IN LISTS suites)
    # Suites whose every case is disabled stay disabled, as their cases do.
    if(suite MATCHES "^DISABLED_")
      continue()
    endif()
    if(suite IN_LIST per_case)
      foreach(case IN LISTS cases_${suite})
        if(NOT case MATCHES "\\.DISABLED_")
          _orvanti_suite_cost(cost "${prefix}:${case}")
          list(APPEND runs "${case}|${case}|360|${cost}")
        endif()
      endforeach()
      continue()
    endif()
    list(LENGTH cases_${suite} count)
    math(EXPR timeout "300 + 60 * ${count}")
    _orvanti_suite_cost(cost "${prefix}:${suite}")
    # A long suite gets at least six times its time of tests/suite_costs.txt,
    # the margin the long suites have by their case count: ShotTrackingPipeline
    # (143 s there, 540 s by its four cases) took 484 s at a load of 60 to 115
    # on 15 cores.
    math(EXPR by_cost "6 * ${cost} / 1000")
    if(by_cost GREATER timeout)
      set(timeout ${by_cost})
    endif()
    # The OpenGL suites are not packed: one drew its scene wrongly after two
    # others in its process (ChartsScene after PanelOverlays and PluginScreen:
    # the centre of mass circle and a region's edge were not where the camera
    # sees them), and the little they would save (half a minute of the run's
    # four minutes of OpenGL tests' time) is not worth windows, contexts and
    # settings of one suite that another one's drawing sees.
    if(cost GREATER_EQUAL ORVANTI_SHARD_MS OR label STREQUAL "gl" OR
       "${prefix}:${suite}" IN_LIST ORVANTI_PROCESS_PER_SUITE)
      list(APPEND runs "${suite}|${suite}.*|${timeout}|${cost}")
    else()
      list(APPEND short "${suite}|${suite}.*|${timeout}|${cost}")
    endif()
  endforeach()
  _orvanti_pack_shards(shards "${short}")
  list(APPEND runs ${shards})

  foreach(run IN LISTS runs)
    string(REPLACE "|" ";" f "${run}")
    list(GET f 0 test)
    list(GET f 1 filter)
    list(GET f 2 timeout)
    list(GET f 3 cost)
    set(test "${prefix}:${test}")
    add_test("${test}" "${binary}" "--gtest_filter=${filter}")
    # A process of many cases is skipped by its exit status (tests/testmain.cpp),
    # when every case of it skipped, not by GoogleTest's skip line: that line
    # would also mark a process as skipped whose other cases failed or passed.
    # Which cases skipped, and why, shows in the case lines and in tools/test's
    # closing summary. (77 is
    # ORVANTI_TEST_SKIPPED_EXIT of cmake/Orvanti.cmake: this script runs in
    # ctest, which has not read that file.)
    math(EXPR whole "${cost} / 1000")
    math(EXPR fraction "${cost} % 1000 + 1000")
    string(SUBSTRING "${fraction}" 1 3 fraction)
    set_tests_properties("${test}" PROPERTIES WORKING_DIRECTORY "${workdir}" LABELS "${label}" TIMEOUT ${timeout}
                         COST ${whole}.${fraction} SKIP_RETURN_CODE 77)
    if(environment)
      set_tests_properties("${test}" PROPERTIES ENVIRONMENT "${environment}")
    endif()
  endforeach()
endfunction()
