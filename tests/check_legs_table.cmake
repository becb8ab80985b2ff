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

# Reads the rows that follow the line START in LINES: each line that
# matches ROW, whose first group is a name and second what is said of it,
# up to the first line after them that does not. Sets PREFIX_<name> to what
# is said, and PREFIX_NAMES to the names in order.
function(read_rows lines start row prefix)
  set(names "")
  set(started FALSE)
  foreach(line IN LISTS lines)
    if(NOT started)
      if(line STREQUAL start)
        set(started TRUE)
      endif()
    elseif(line MATCHES "${row}")
      list(APPEND names "${CMAKE_MATCH_1}")
      set(${prefix}_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    elseif(names)
      break()
    endif()
  endforeach()
  if(NOT names)
    string(APPEND failures "no row follows \"${start}\" in the ${prefix} list\n")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

set(failures "")
set(preset_row "^  \"([^\"]+)\" +- (.*)$")
output_lines(lines "${CMAKE_COMMAND}" --list-presets)
read_rows("${lines}" "Available configure presets:" "${preset_row}" configure)
output_lines(lines "${CMAKE_COMMAND}" --workflow --list-presets)
read_rows("${lines}" "Available workflow presets:" "${preset_row}" workflow)
foreach(name IN LISTS workflow_NAMES)
  if(NOT "${workflow_${name}}" STREQUAL "${configure_${name}}")
    string(APPEND failures "the workflow preset ${name} says \"${workflow_${name}}\", "
           "its configure preset \"${configure_${name}}\"\n")
  endif()
endforeach()

# The legs as scripts/test-all describes them.
output_lines(lines bash scripts/test-all --help)
read_rows("${lines}" "Legs:" "^  ([^ ]+) +(.*)$" help)
foreach(leg IN LISTS help_NAMES)
  if(NOT leg STREQUAL "reproduce" AND NOT "${help_${leg}}" STREQUAL "${workflow_${leg}}")
    string(APPEND failures "scripts/test-all --help says of ${leg} \"${help_${leg}}\", its preset \"${workflow_${leg}}\"\n")
  endif()
endforeach()

# The table in HACKING.md under the heading row "| leg | what it is |",
# one row a leg: | `leg` | what it is |
file(STRINGS "${SOURCE_DIR}/HACKING.md" lines)
read_rows("${lines}" "| leg | what it is |" "^\\| `([^`]+)` \\| (.*) \\|$" table)
if(NOT table_NAMES STREQUAL help_NAMES)
  string(APPEND failures "HACKING.md's table lists the legs \"${table_NAMES}\", scripts/test-all \"${help_NAMES}\"\n")
endif()
foreach(leg IN LISTS help_NAMES)
  if(DEFINED table_${leg} AND NOT "${table_${leg}}" STREQUAL "${help_${leg}}")
    string(APPEND failures "HACKING.md says of ${leg} \"${table_${leg}}\", scripts/test-all \"${help_${leg}}\"\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The legs are described differently:\n${failures}")
endif()
