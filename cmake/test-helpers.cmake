# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# One helper per kind of test. The checks that run as CMake scripts live in
# tests/ beside the tests.
set(DEMOS_CHECKS_DIR "${PROJECT_SOURCE_DIR}/tests")

# A cross-built program runs under its emulator (wine), whose server is
# started by the first program and stopped by this cleanup test after the
# last; every test that runs a program requires the fixture, so that CTest
# orders them so.
set(DEMOS_EMULATOR_FIXTURE "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME project.emulator.stop COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --stop)
  set_tests_properties(project.emulator.stop PROPERTIES FIXTURES_CLEANUP emulator LABELS emulator)
  set(DEMOS_EMULATOR_FIXTURE FIXTURES_REQUIRED emulator)
endif()

# A script run by `cmake -P` gets no emulator of its own, so a cross-built
# program's emulator (wine) is handed to it as the launcher, word by word.
set(DEMOS_OUTPUT_LAUNCHER "${DEMOS_TEST_LAUNCHER}")
if(CMAKE_CROSSCOMPILING_EMULATOR AND DEMOS_OUTPUT_LAUNCHER STREQUAL "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND DEMOS_OUTPUT_LAUNCHER " \"${word}\"")
  endforeach()
endif()

# Adds the tests RUN.KIND.MODE, labelled KIND, which run FILE and check that
# it prints RUN's expected output, byte for byte, in each MODE of
# check_output.cmake that follows. RUN is a program, or one of its
# what-ifs, whose program and expected output are looked up.
function(demos_add_output_tests run kind file)
  if(WIN32)
    set(line_end crlf) # Windows' C run time writes each "\n" of a text stream as CR LF
  else()
    set(line_end lf)
  endif()
  get_property(program GLOBAL PROPERTY DEMOS_RUN_PROGRAM_${run})
  get_property(expected GLOBAL PROPERTY DEMOS_RUN_EXPECTED_${run})
  foreach(mode IN LISTS ARGN)
    set(test ${run}.${kind}.${mode})
    add_test(NAME ${test}
             COMMAND "${CMAKE_COMMAND}" "-DPROGRAM=${file}" -DNAME=${program} -DRUN=${run} "-DEXPECTED=${expected}"
                     -DMODE=${mode} "-DLAUNCHER=${DEMOS_OUTPUT_LAUNCHER}" -DLINE_END=${line_end}
                     "-DWORK_DIR=${PROJECT_BINARY_DIR}/tests/${kind}" -P "${DEMOS_CHECKS_DIR}/check_output.cmake")
    set_tests_properties(${test} PROPERTIES LABELS ${kind} ${DEMOS_EMULATOR_FIXTURE})
  endforeach()
endfunction()

# Builds PROGRAM's GoogleTest tests of KIND from tests/PROGRAM_KIND_test.cpp
# (with the HEADERS it includes from tests/) into PROGRAM_KIND_test, linked
# with LIBRARIES, and registers each case as the test PROGRAM.KIND.<case>,
# labelled KIND. A cross-built executable is asked for its cases when the
# tests start, not at build time, so that the build never starts the emulator.
function(demos_add_googletest program kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HEADERS;LIBRARIES")
  set(target ${program}_${kind}_test)
  demos_add_executable(${target} SOURCES ${target}.cpp ${arg_HEADERS} LIBRARIES GTest::gtest_main ${arg_LIBRARIES})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(when DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)
  else()
    set(when DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${program}.${kind}. NO_PRETTY_VALUES ${when}
                       PROPERTIES LABELS ${kind} ${DEMOS_EMULATOR_FIXTURE})
endfunction()

# Adds the test NAME, labelled KIND, which runs COMMAND on FILES (named in
# COMMAND as well). With no file to read it could only pass, so then the
# test fails instead, saying so.
function(demos_add_file_check name kind)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "FILES;COMMAND")
  if(arg_FILES)
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
  else()
    add_test(NAME ${name} COMMAND "${CMAKE_COMMAND}" "-DMESSAGE=${name} has no file to check"
                                  -P "${DEMOS_CHECKS_DIR}/fail.cmake")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${kind})
endfunction()
