# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Checks that a committed page and its still picture are what page.py makes
# from the committed trace now.
#
#   cmake -DPYTHON=<python3> -DMAKER=<page.py> -DTRACE=<NAME.json> [-DOPTIONS="--graph;<NAME.dot>;--about;<JSON>"]
#         -DNAME=<NAME> -DCOMMITTED_DIR=<traces> -DWORK_DIR=<dir> -P check_page_current.cmake

cmake_minimum_required(VERSION 3.25)
set(name "${NAME}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(page "${WORK_DIR}/${name}.html")
set(still "${WORK_DIR}/${name}-step.svg")
execute_process(COMMAND "${PYTHON}" "${MAKER}" "${TRACE}" "${page}" ${OPTIONS} --still "${still}" RESULT_VARIABLE rc
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MAKER} cannot make the page of ${TRACE} (exit ${rc}):\n${err}")
endif()
foreach(made IN ITEMS "${page}" "${still}")
  get_filename_component(file "${made}" NAME)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${made}" "${COMMITTED_DIR}/${file}" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "traces/${file} is not what page.py makes from ${TRACE} now: run scripts/step ${name} "
                        "and commit the result")
  endif()
endforeach()
