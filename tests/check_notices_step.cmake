# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Runs the notices step on a link map that names one file, FILE, as if a
# program had been linked with it, and checks the outcome: with WANT=ok the
# step must succeed and name PACKAGE; otherwise it must fail, saying WANT.
#
#   cmake -DFILE=<path> -DWANT=<ok|text> [-DPACKAGE=<name>] -DWORK_DIR=<dir>
#         -DSOURCE_DIR=<project> -P check_notices_step.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/demo.map"
     "Archive member included to satisfy reference by file (symbol)\n\n"
     "${FILE}(member.o)\n                              main.o (symbol)\n\n"
     "Discarded input sections\n\nLOAD main.o\n")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DMAP_DIR=${WORK_DIR}" -DPROGRAMS=demo -DMAP_SUFFIX=.map
                        "-DRUNTIMES=${SOURCE_DIR}/packaging/runtimes.txt" "-DOUT_DIR=${WORK_DIR}/licenses"
                        -DRELINK=c++ -DPROJECT=demo -P "${SOURCE_DIR}/cmake/third-party-notices.cmake"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(WANT STREQUAL "ok")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the notices step failed on ${FILE}:\n${err}")
  endif()
  file(READ "${WORK_DIR}/licenses/THIRD-PARTY-NOTICES" notices)
  if(NOT notices MATCHES "\n${PACKAGE} [^\n]+\n" OR NOT EXISTS "${WORK_DIR}/licenses/${PACKAGE}/copyright")
    message(FATAL_ERROR "the notices of ${FILE} name no ${PACKAGE} with its copyright file:\n${notices}")
  endif()
elseif(rc EQUAL 0)
  message(FATAL_ERROR "the notices step accepted ${FILE}, which it must refuse (${WANT})")
else()
  string(FIND "${err}" "${WANT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the notices step refused ${FILE}, but without saying \"${WANT}\":\n${err}")
  endif()
endif()
