# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Records a program that never ends, with the step limit lowered, and checks
# that the recorder stops with a message naming the program and its last
# line, fails, and writes no trace.
#
#   cmake -DPYTHON=<python3> -DRECORDER=<record.py> -DSOURCE=<main.cpp> -DWORK_DIR=<dir> -P check_trace_endless.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(trace "${WORK_DIR}/endless.json")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEMOS_TRACE_MAX_STEPS=40 "${PYTHON}" "${RECORDER}" "${SOURCE}" "${trace}" endless
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
  message(FATAL_ERROR "the recording of a program that never ends succeeded:\n${out}${err}")
endif()
if(NOT err MATCHES "endless did not end within 40 steps or [0-9]+ s; its last line was (8|9); no trace written")
  message(FATAL_ERROR "the recorder does not say which program did not end, and where:\n${out}${err}")
endif()
if(EXISTS "${trace}")
  message(FATAL_ERROR "the recorder wrote ${trace} for a run that did not end")
endif()
