# Shared build settings and the helpers every library and test binary uses.

set(ORVANTI_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# The project's own code builds without a warning (tools/test turns this on);
# third-party headers are included as system headers and so warn nothing.
option(ORVANTI_WERROR "Treat warnings in the project's own code as errors" OFF)
if(ORVANTI_WERROR)
  list(APPEND ORVANTI_WARNINGS -Werror)
endif()

if(ORVANTI_SANITIZE)
  set(ORVANTI_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${ORVANTI_SAN_FLAGS})
  add_link_options(${ORVANTI_SAN_FLAGS})
endif()

# The fuzzing configuration instruments every library for coverage and the
# sanitizers; only the fuzz targets link the fuzzer's own main.
if(ORVANTI_FUZZ)
  set(ORVANTI_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  add_compile_options(${ORVANTI_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the large sanitizer binaries in about a quarter of the default
# linker's time (a test binary: 0.7 s against 2.6 s of CPU).
option(ORVANTI_LLD "Link with lld when the compiler accepts -fuse-ld=lld" ON)
if(ORVANTI_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ORVANTI_HAVE_LLD)
  if(ORVANTI_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The per-suite tests of every test binary (see OrvantiSuiteTests.cmake) live in
# a folder of their own that the build folder's ctest does not descend into.
set(ORVANTI_SUITES_DIR ${CMAKE_BINARY_DIR}/suites)
file(WRITE ${ORVANTI_SUITES_DIR}/CTestTestfile.cmake
     "# One test per GoogleTest suite, for the full run of tools/test.\n"
     "include(\"${CMAKE_CURRENT_LIST_DIR}/OrvantiSuiteTests.cmake\")\n")

# AUTOMOC runs again when a target's scanned headers change, but not when a
# header joins the target: a Q_OBJECT header added by a merge would stay without
# its moc output in a build folder that existed before (undefined vtable and
# signals at the link). When the target's source list differs from the one of
# the last configure, its moc step's stamp is removed, so that step runs again.
#   orvanti_autogen_follows_sources(<target>)
function(orvanti_autogen_follows_sources target)
  get_target_property(srcs ${target} SOURCES)
  list(SORT srcs)
  string(REPLACE ";" "\n" text "${srcs}")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}_sources.txt)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL "${text}\n")
    file(WRITE ${list_file} "${text}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# The library sources of one unity group (lib/unity_groups.cmake,
# ui/unity_groups.cmake, written by tools/unity_lib_groups.py) compile as one
# translation unit. As for the test groups, the group file names its members
# relative to lib/ or ui/, folders on every library's include path, so that its
# text, and the compiler cache's key, is the same in every checkout. Members
# leave the target's sources; a group file gets the compile options its members
# carry (they must agree: a member whose options differ from the group's first
# one compiles alone).
#   orvanti_unity_library_sources(<target> <sources variable>)
function(orvanti_unity_library_sources target srcs_var)
  set(kept)
  set(groups)
  foreach(src ${${srcs_var}})
    get_source_file_property(group ${src} UNITY_GROUP)
    if(NOT group OR NOT src MATCHES "\\.cpp$")
      list(APPEND kept ${src})
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REGEX REPLACE "^(lib|ui)/" "" rel "${rel}")
    get_source_file_property(options ${src} COMPILE_OPTIONS)
    if(NOT DEFINED members_${group})
      list(APPEND groups ${group})
      set(members_${group} "")
      set(options_${group} "${options}")
    elseif(NOT "${options}" STREQUAL "${options_${group}}")
      message(WARNING "${src} has other compile options than the rest of unity group ${group}: it compiles alone")
      list(APPEND kept ${src})
      continue()
    endif()
    string(APPEND members_${group} "#include \"${rel}\"\n")
  endforeach()
  foreach(group ${groups})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${group}.cpp)
    # Rewritten only when its text changes, so a configure run rebuilds nothing.
    file(CONFIGURE OUTPUT ${out}
         CONTENT "// Written by the build: the ${target} sources of unity group ${group}.\n${members_${group}}")
    if(options_${group})
      set_source_files_properties(${out} PROPERTIES COMPILE_OPTIONS "${options_${group}}")
    endif()
    list(APPEND kept ${out})
  endforeach()
  set(${srcs_var} ${kept} PARENT_SCOPE)
endfunction()

# A library's precompiled header. Libraries that name the same header share one
# precompiled copy with GCC: the first library to name it builds it, the others
# use that one (REUSE_FROM), so the header is compiled once. A precompiled
# header's own compile costs three to four times the parsing it saves a unit
# (GCC writes and sorts its whole state: a standard-library header set parses
# in 0.7 s and precompiles in 2.5 s with the sanitizers), so one copy for many
# units is what makes it pay in libraries of a dozen unity groups. GCC checks
# that a precompiled header fits each compile (-Winvalid-pch warns where it
# does not, and the header's text is then read instead). Other compilers (the
# fuzzing configuration's clang) are stricter about macros defined on the
# command line: there each library precompiles the header itself.
#   orvanti_precompile_headers(<target> <header>)
function(orvanti_precompile_headers target header)
  get_filename_component(header ${header} ABSOLUTE)
  string(MAKE_C_IDENTIFIER "${header}" key)
  get_property(owner GLOBAL PROPERTY ORVANTI_PCH_OWNER_${key})
  if(owner AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${header})
    if(NOT owner)
      set_property(GLOBAL PROPERTY ORVANTI_PCH_OWNER_${key} ${target})
    endif()
  endif()
endfunction()

# Source lists are globbed so that adding a file to a subsystem folder needs no
# CMake edit; CONFIGURE_DEPENDS re-runs the glob at build time.
#   orvanti_add_library(<target> <folder or list of folders> [DEPS libs...] [PCH header])
function(orvanti_add_library target folder)
  cmake_parse_arguments(ARG "" "PCH" "DEPS" ${ARGN})
  set(srcs)
  foreach(f ${folder})
    file(GLOB_RECURSE more CONFIGURE_DEPENDS ${f}/*.cpp ${f}/*.c ${f}/*.h ${f}/*.qrc)
    list(APPEND srcs ${more})
  endforeach()
  if(ORVANTI_UNITY_LIBS)
    orvanti_unity_library_sources(${target} srcs)
  endif()
  add_library(${target} STATIC ${srcs})
  orvanti_autogen_follows_sources(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/lib/include)
  target_compile_options(${target} PRIVATE ${ORVANTI_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PCH)
    orvanti_precompile_headers(${target} ${ARG_PCH})
  endif()
endfunction()

# Test files compile without optimisation in the sanitizer configuration of
# tools/test (Debug, whose flags optimise at -O1 for the libraries): a group of
# test files is mostly test bodies and GoogleTest's expansions, whose code the
# optimiser and the sanitizers' instrumentation of it take about half the
# compile time over (a group of six widget test files: 80 s at -O1, 39 s at
# -O0, both with ASan and UBSan), while the tests' run time lies mostly in
# the libraries, which stay optimised. An inline function that a test file and
# a library both emit (Eigen's, the standard containers', OpenCV's templates)
# is linked once, from the first object on the link line that has it: the test
# binaries therefore link the project's libraries ahead of their own objects
# (orvanti_link_libraries_first), so that the library code, and the test
# files' calls too, run a library's optimised copy where there is one (the
# unit tests' processor time fell by 15 %, FbxCmuExport's from 36 to 10 s).
# The sanitizers instrument the test files either way. Appended after the
# configuration's flags, so this -O0 is the one the compiler keeps.
set(ORVANTI_TEST_COMPILE_OPTIONS $<$<CONFIG:Debug>:-O0>)

# The project's static libraries that a test binary links, directly or through
# other libraries, go whole before the binary's own objects on its link line
# (in the configuration whose test files compile at -O0): of an inline function
# emitted by both, the linker keeps the first copy it meets, which would
# otherwise be the test file's unoptimised one (the max-flow of OpenCV's graph
# cut header, which the segmentation calls, ran at -O0 so). Whole, since an
# archive's member is fetched only when a later object asks for it, after that
# object's copies were kept. Every member of these libraries is then linked,
# used or not: what a library registers at start-up (the Qt resources) is
# registered in every test binary that links it, and the test binaries grow
# by a twentieth in all. Imported libraries (Qt, OpenCV, GoogleTest) keep
# their place, and so do the tests' own support libraries, which compile at
# -O0 as the test files do. Called at the end of the folder that declares the
# test binaries, once every target_link_libraries of theirs has run.
#   orvanti_link_libraries_first(<target>)
function(orvanti_link_libraries_first target)
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(seen)
  set(archives)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(item IN_LIST seen OR imported)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(type ${item} TYPE)
    get_target_property(dir ${item} SOURCE_DIR)
    string(FIND "${dir}/" "${CMAKE_SOURCE_DIR}/tests/" in_tests)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT in_tests EQUAL 0)
      list(APPEND archives "$<TARGET_FILE:${item}>")
    elseif(NOT type MATCHES "^(STATIC|OBJECT|INTERFACE)_LIBRARY$")
      continue()
    endif()
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  if(archives)
    target_link_options(${target} PRIVATE
                        "$<$<CONFIG:Debug>:LINKER:--whole-archive;${archives};LINKER:--no-whole-archive>")
  endif()
endfunction()

# Qt's test module defines QT_TESTCASE_BUILDDIR as the build's absolute folder
# for every target linking it (for QFINDTESTDATA, which nothing here uses): each
# unit of such a binary would then miss the compiler cache in a checkout at
# another path. Finds the module and drops that definition.
#   orvanti_find_qt_test()
macro(orvanti_find_qt_test)
  find_package(Qt5 COMPONENTS Test REQUIRED)
  get_target_property(_orvanti_qt_test_defs Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
  if(_orvanti_qt_test_defs)
    list(FILTER _orvanti_qt_test_defs EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
    set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${_orvanti_qt_test_defs}")
  endif()
endmacro()

# The test files of one unity group (tests/unity_groups.cmake) compile as one
# translation unit, written here rather than by CMake's own unity build: CMake
# includes the members by absolute path, so a checkout in another folder would
# miss the compiler cache for every group. These files name their members
# relative to tests/ (found through the test binaries' include path), so their
# text is the same in every checkout. A file that includes its own moc output
# stays in the target as a header, so that AUTOMOC still scans it; other
# members leave the target's sources (some are shared with other binaries,
# which compile them alone).
#   orvanti_unity_sources(<target> <sources variable>)
function(orvanti_unity_sources target srcs_var)
  set(kept)
  set(groups)
  foreach(src ${${srcs_var}})
    get_source_file_property(group ${src} UNITY_GROUP)
    if(NOT group)
      list(APPEND kept ${src})
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
    if(NOT DEFINED members_${group})
      list(APPEND groups ${group})
      set(members_${group} "")
    endif()
    string(APPEND members_${group} "#include \"${rel}\"\n")
    file(STRINGS ${src} moc_include REGEX "^#include \"[^\"]*\\.moc\"")
    if(moc_include)
      set_source_files_properties(${src} PROPERTIES HEADER_FILE_ONLY ON)
      list(APPEND kept ${src})
    endif()
  endforeach()
  foreach(group ${groups})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${group}.cpp)
    # Rewritten only when its text changes, so a configure run rebuilds nothing.
    file(CONFIGURE OUTPUT ${out} CONTENT "// Written by the build: the test files of unity group ${group}.\n${members_${group}}")
    list(APPEND kept ${out})
  endforeach()
  set(${srcs_var} ${kept} PARENT_SCOPE)
endfunction()

# Test support files (*_testutil.cpp) that several test binaries use compile
# once, into an object library that each of those binaries links (SUPPORT of
# orvanti_add_test_binary): an object library rather than an archive, so every
# file is linked as it was when each binary compiled its own copy. A file whose
# code depends on its binary's definitions (ORVANTI_GL_TESTS) stays per binary.
# The support files compile in the unity groups of tests/unity_groups.cmake like
# the test files (a group's members that are in this library); the files stay
# in the target's sources as headers, so that the binaries linking it still
# find and drop their own copies of them.
#   orvanti_add_test_support(<target> SOURCES files... DEPS libs... [PCH header] [AUTOMOC])
function(orvanti_add_test_support target)
  cmake_parse_arguments(ARG "AUTOMOC" "PCH" "SOURCES;DEPS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(ORVANTI_UNITY_TESTS)
    orvanti_unity_sources(${target} srcs)
    foreach(src ${ARG_SOURCES})
      get_source_file_property(group ${src} UNITY_GROUP)
      if(group AND NOT src IN_LIST srcs)
        # Property of the folder, so the same in a binary that globs the file:
        # there it is a member of a unity group too, and compiles in that.
        set_source_files_properties(${src} PROPERTIES HEADER_FILE_ONLY ON)
        list(APPEND srcs ${src})
      endif()
    endforeach()
  endif()
  add_library(${target} OBJECT ${srcs})
  orvanti_autogen_follows_sources(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${ORVANTI_WARNINGS} ${ORVANTI_TEST_COMPILE_OPTIONS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} GTest::gtest Threads::Threads)
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH} ${CMAKE_SOURCE_DIR}/tests/testpaths.h)
  else()
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/testpaths.h)
  endif()
  if(ARG_AUTOMOC)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

# The exit status of a test process whose cases passed but for some skipped
# ones (tests/testmain.cpp): ctest reports such a process as skipped.
set(ORVANTI_TEST_SKIPPED_EXIT 77)

# One GoogleTest binary per library: tests/<folder>/**/*_test.cpp (a list of
# folders is accepted). SUFFIX picks other test files: a binary of OpenGL tests
# globs *_gltest.cpp.
# ENVIRONMENT adds one variable to every test of the binary.
# SUPPORT links test support libraries (orvanti_add_test_support) and drops the
# binary's own copies of their files.
#   orvanti_add_test_binary(<target> <folder(s)> DEPS libs... [LABELS l...] [PCH header] [SUFFIX s]
#                           [ENVIRONMENT VAR=value...] [SUPPORT support libraries...])
function(orvanti_add_test_binary target folder)
  cmake_parse_arguments(ARG "" "PCH;SUFFIX" "DEPS;LABELS;ENVIRONMENT;SUPPORT" ${ARGN})
  if(NOT ARG_SUFFIX)
    set(ARG_SUFFIX _test)
  endif()
  set(srcs)
  foreach(f ${folder})
    file(GLOB_RECURSE more CONFIGURE_DEPENDS ${f}/*${ARG_SUFFIX}.cpp ${f}/*_testutil.cpp)
    list(APPEND srcs ${more})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  foreach(support ${ARG_SUPPORT})
    get_target_property(support_srcs ${support} SOURCES)
    list(REMOVE_ITEM srcs ${support_srcs})
  endforeach()
  if(ORVANTI_UNITY_TESTS)
    orvanti_unity_sources(${target} srcs)
  endif()
  add_executable(${target} ${srcs} ${CMAKE_SOURCE_DIR}/tests/testpaths.cpp
                 ${CMAKE_SOURCE_DIR}/tests/caseisolation.cpp ${CMAKE_SOURCE_DIR}/tests/testmain.cpp)
  orvanti_autogen_follows_sources(${target})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${ORVANTI_WARNINGS} ${ORVANTI_TEST_COMPILE_OPTIONS})
  # Fixture paths are read at run time (tests/testpaths.h): no absolute path is
  # compiled in, so ccache hits for the same commit in another checkout.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/orvanti_source_dir.txt "${CMAKE_SOURCE_DIR}\n")
  target_link_libraries(${target} PRIVATE ${ARG_SUPPORT} ${ARG_DEPS} GTest::gtest Threads::Threads)
  # (A deferred call reads its arguments when it runs: the name is put in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL orvanti_link_libraries_first [[${target}]])")
  # ctest starts the binary once per test: a position-dependent executable skips
  # a million start-up relocations of the sanitizer build each time.
  target_link_options(${target} PRIVATE -no-pie)
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH} ${CMAKE_SOURCE_DIR}/tests/testpaths.h)
  else()
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/testpaths.h)
  endif()
  # gtest_discover_tests flattens list-valued properties, so a test carries one
  # label: "unit", or the one given (tools/test runs label gl under xvfb-run).
  set(labels unit)
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 labels)
  endif()
  set(extra)
  if(ARG_ENVIRONMENT)
    set(extra ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" TIMEOUT 300 SKIP_RETURN_CODE ${ORVANTI_TEST_SKIPPED_EXIT} ${extra})
  # The same cases once more, one test per suite, named <binary>:<suite>. The
  # suites in the target's ORVANTI_PROCESS_PER_CASE property keep a process
  # per case there too.
  string(REGEX REPLACE "^orvanti_" "" prefix ${target})
  file(GENERATE OUTPUT ${ORVANTI_SUITES_DIR}/${target}.cmake
       CONTENT "orvanti_suite_tests([==[$<TARGET_FILE:${target}>]==] ${prefix} ${labels} [==[${CMAKE_CURRENT_BINARY_DIR}]==] [==[${ARG_ENVIRONMENT}]==] $<JOIN:$<TARGET_PROPERTY:${target},ORVANTI_PROCESS_PER_CASE>, >)\n")
  file(APPEND ${ORVANTI_SUITES_DIR}/CTestTestfile.cmake "include(\"${ORVANTI_SUITES_DIR}/${target}.cmake\")\n")
endfunction()
