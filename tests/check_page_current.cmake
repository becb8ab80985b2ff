# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Checks that a committed page and its still pictures are what the stepper
# makes from the committed trace now.
#
#   cmake -DPYTHON=<python3> -DMAKER=<stepper> -DTRACE=<NAME.json> [-DOPTIONS="--graph;<NAME.dot>;--about;<JSON>"]
#         -DNAME=<NAME> -DCOMMITTED_DIR=<traces> -DWORK_DIR=<dir> -P check_page_current.cmake

cmake_minimum_required(VERSION 3.25)
set(name "${NAME}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(page "${WORK_DIR}/${name}.html")
file(REMOVE "${WORK_DIR}/${name}-step.svg" "${WORK_DIR}/${name}-question.svg" "${WORK_DIR}/${name}-verdict.svg")
execute_process(COMMAND "${PYTHON}" "${MAKER}" page "${TRACE}" "${page}" ${OPTIONS} --stills "${WORK_DIR}/${name}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MAKER} cannot make the page of ${TRACE} (exit ${rc}):\n${err}")
endif()
# A still that the stepper no longer makes must not stay committed either.
foreach(end IN ITEMS -question.svg -verdict.svg)
  if(EXISTS "${COMMITTED_DIR}/${name}${end}" AND NOT EXISTS "${WORK_DIR}/${name}${end}")
    message(FATAL_ERROR "traces/${name}${end} is committed, but the stepper no longer makes it: run scripts/step ${name}")
  endif()
endforeach()
file(GLOB stills "${WORK_DIR}/${name}-step.svg" "${WORK_DIR}/${name}-question.svg" "${WORK_DIR}/${name}-verdict.svg")
foreach(made IN ITEMS "${page}" ${stills})
  get_filename_component(file "${made}" NAME)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${made}" "${COMMITTED_DIR}/${file}" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "traces/${file} is not what the stepper makes from ${TRACE} now: run scripts/step ${name} "
                        "and commit the result")
  endif()
endforeach()
