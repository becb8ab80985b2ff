# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Runs one program and checks what it does, byte for byte.
#
#   cmake -DPROGRAM=<exe> -DNAME=<name> [-DRUN=<run>] -DEXPECTED=<file> -DMODE=<mode>
#         [-DLAUNCHER="<cmd> <args>"] [-DLINE_END=lf|crlf] -DWORK_DIR=<dir>
#         -P check_output.cmake
#
# NAME is the program's name, as it names itself on standard error; RUN, the
# name of this run (a what-if's, NAME+WHAT), names its files in WORK_DIR.
#
# Modes:
#   plain          no arguments: standard output equals EXPECTED, exit 0, standard error empty
#   args           the same with arguments given, which the program ignores
#   stdin-closed   the same with standard input closed
#   dev-full       standard output on /dev/full: non-zero exit, one line "NAME: ..." on standard error
#   stdout-closed  standard output closed: the same as dev-full
#
# LAUNCHER (for example valgrind with its options, or wine for a Windows
# program) is put in front of the program; its words are separated as a Unix
# shell would, so quote a word that holds a space.
#
# LINE_END is the platform's text-mode line end: lf (the default) expects
# EXPECTED's bytes as they are; crlf (Windows, whose C run time writes each
# "\n" as CR LF) expects the same bytes with every LF turned into CR LF.

foreach(var PROGRAM NAME EXPECTED MODE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_output.cmake: ${var} is not set")
  endif()
endforeach()

if(NOT DEFINED RUN)
  set(RUN "${NAME}")
endif()
separate_arguments(launcher UNIX_COMMAND "${LAUNCHER}")
set(command ${launcher} ${PROGRAM})
# Closing a descriptor takes a shell: it closes the descriptor, then becomes the command.
set(closing_stdin sh -c "exec \"$@\" <&-" sh)
set(closing_stdout sh -c "exec \"$@\" >&-" sh)

# An empty expected output would pass a program that prints nothing.
file(SIZE "${EXPECTED}" expected_size)
if(expected_size EQUAL 0)
  message(FATAL_ERROR "check_output.cmake: ${EXPECTED} is empty: there is nothing to check against")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(actual "${WORK_DIR}/${RUN}.${MODE}.out")
file(REMOVE "${actual}")

# The expected bytes in the platform's line ends. CMake strings hold bytes as
# they are, so the replacement is byte-wise; the expected files hold no NUL.
if(NOT DEFINED LINE_END OR LINE_END STREQUAL "lf")
  set(expected "${EXPECTED}")
elseif(LINE_END STREQUAL "crlf")
  file(READ "${EXPECTED}" text)
  string(REPLACE "\n" "\r\n" text "${text}")
  set(expected "${WORK_DIR}/${RUN}.${MODE}.expected")
  file(WRITE "${expected}" "${text}")
else()
  message(FATAL_ERROR "check_output.cmake: unknown LINE_END '${LINE_END}'")
endif()
set(wants_output TRUE)

if(MODE STREQUAL "plain")
  execute_process(COMMAND ${command} OUTPUT_FILE "${actual}" ERROR_VARIABLE err RESULT_VARIABLE rc)
elseif(MODE STREQUAL "args")
  execute_process(COMMAND ${command} --help -x "two words" "" OUTPUT_FILE "${actual}" ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
elseif(MODE STREQUAL "stdin-closed")
  execute_process(COMMAND ${closing_stdin} ${command} OUTPUT_FILE "${actual}" ERROR_VARIABLE err
                  RESULT_VARIABLE rc)
elseif(MODE STREQUAL "dev-full")
  set(wants_output FALSE)
  execute_process(COMMAND ${command} OUTPUT_FILE /dev/full ERROR_VARIABLE err RESULT_VARIABLE rc)
elseif(MODE STREQUAL "stdout-closed")
  set(wants_output FALSE)
  execute_process(COMMAND ${closing_stdout} ${command} ERROR_VARIABLE err RESULT_VARIABLE rc)
else()
  message(FATAL_ERROR "check_output.cmake: unknown MODE '${MODE}'")
endif()

# Renders the bytes of FILE with the invisible ones made visible: a space as
# '·', a line end as '\n' before the break, a carriage return as '\r', other control bytes as \xHH, and
# '<end>' where the bytes stop, so a missing or extra final line end shows.
function(visible file out_var)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" length)
  set(text "")
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR code "0x${byte}")
    if(code EQUAL 10)
      string(APPEND text "\\n\n")
    elseif(code EQUAL 13)
      string(APPEND text "\\r")
    elseif(code EQUAL 32)
      string(APPEND text "·")
    elseif(code EQUAL 92)
      string(APPEND text "\\\\")
    elseif(code LESS 32 OR code GREATER 126)
      string(APPEND text "\\x${byte}")
    else()
      string(ASCII ${code} char)
      string(APPEND text "${char}")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  set(${out_var} "${text}<end>" PARENT_SCOPE)
endfunction()

set(failures "")
if(wants_output)
  if(NOT rc STREQUAL "0")
    string(APPEND failures "exit status is '${rc}', expected 0\n")
  endif()
  if(NOT err STREQUAL "")
    string(APPEND failures "standard error is not empty:\n${err}\n")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${actual}" "${expected}" RESULT_VARIABLE differs
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT differs EQUAL 0)
    visible("${expected}" want)
    visible("${actual}" got)
    string(APPEND failures "standard output differs from ${EXPECTED}\n"
           "--- expected ---\n${want}\n--- actual ---\n${got}\n")
  endif()
else()
  if(rc STREQUAL "0")
    string(APPEND failures "exit status is 0 although standard output could not be written\n")
  endif()
  if(NOT err MATCHES "^${NAME}: [^\n]+\n$")
    string(APPEND failures "standard error is not one line starting with '${NAME}: ':\n${err}<end>\n")
  endif()
endif()

if(failures)
  # A plain message keeps the rendering as it is; FATAL_ERROR would reflow it.
  message("${RUN} (${MODE}):\n${failures}")
  message(FATAL_ERROR "${RUN} (${MODE}) failed")
endif()
