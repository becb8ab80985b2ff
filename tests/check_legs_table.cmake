# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Checks that the legs are described once: each workflow preset's
# displayName is its configure preset's, `scripts/test-all --help` prints
# those for its legs, and the table of legs in HACKING.md says the same,
# leg for leg, in the same order.
#
#   cmake -DSOURCE_DIR=<project> -P check_legs_table.cmake

cmake_minimum_required(VERSION 3.25)

# Sets OUT_VAR to the lines of COMMAND's output, run in SOURCE_DIR.
function(output_lines out_var)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (exit ${rc})")
  endif()
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Sets PREFIX_<name> for each preset that LINES list as `"name" - text`,
# and PREFIX_NAMES to the names in order.
function(parse_presets lines prefix)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  \"([^\"]+)\" +- (.*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
      set(${prefix}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    endif()
  endforeach()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

set(failures "")
output_lines(configure "${CMAKE_COMMAND}" --list-presets)
output_lines(workflow "${CMAKE_COMMAND}" --workflow --list-presets)
parse_presets("${configure}" configure)
parse_presets("${workflow}" workflow)
if(NOT workflow_NAMES)
  string(APPEND failures "cmake --workflow --list-presets lists no preset\n")
endif()
foreach(name IN LISTS workflow_NAMES)
  if(NOT "${workflow_${name}}" STREQUAL "${configure_${name}}")
    string(APPEND failures "the workflow preset ${name} says \"${workflow_${name}}\", "
           "its configure preset \"${configure_${name}}\"\n")
  endif()
endforeach()

# The legs as scripts/test-all describes them.
output_lines(help bash scripts/test-all --help)
set(legs "")
set(in_legs FALSE)
foreach(line IN LISTS help)
  if(line STREQUAL "Legs:")
    set(in_legs TRUE)
  elseif(in_legs AND line MATCHES "^  ([^ ]+) +(.*)$")
    list(APPEND legs "${CMAKE_MATCH_1}")
    set(help_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
if(NOT legs)
  string(APPEND failures "scripts/test-all --help lists no leg\n")
endif()
foreach(leg IN LISTS legs)
  if(NOT leg STREQUAL "reproduce" AND NOT "${help_${leg}}" STREQUAL "${workflow_${leg}}")
    string(APPEND failures "scripts/test-all --help says of ${leg} \"${help_${leg}}\", its preset \"${workflow_${leg}}\"\n")
  endif()
endforeach()

# The table in HACKING.md under the heading row "| leg | what it is |",
# one row a leg: | `leg` | what it is |
file(STRINGS "${SOURCE_DIR}/HACKING.md" rows)
set(table_legs "")
set(in_table FALSE)
foreach(row IN LISTS rows)
  if(row STREQUAL "| leg | what it is |")
    set(in_table TRUE)
  elseif(in_table AND row MATCHES "^\\| `([^`]+)` \\| (.*) \\|$")
    list(APPEND table_legs "${CMAKE_MATCH_1}")
    set(table_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  elseif(in_table AND NOT row MATCHES "^\\|")
    break()
  endif()
endforeach()
if(NOT table_legs STREQUAL legs)
  string(APPEND failures "HACKING.md's table lists the legs \"${table_legs}\", scripts/test-all \"${legs}\"\n")
endif()
foreach(leg IN LISTS legs)
  if(DEFINED table_${leg} AND NOT "${table_${leg}}" STREQUAL "${help_${leg}}")
    string(APPEND failures "HACKING.md says of ${leg} \"${table_${leg}}\", scripts/test-all \"${help_${leg}}\"\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The legs are described differently:\n${failures}")
endif()
