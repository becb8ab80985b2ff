# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Checks that the README's section of each program lists its what-ifs, the
# edits in programs/NAME/what-if/, one line each, in the order of their
# names, each with the sentence its edit says it shows:
#
#   - [`NAME+WHAT`](traces/NAME+WHAT.html): what it shows
#
#   cmake -DSOURCE_DIR=<project> -DPROGRAMS=<name,...> -P check_readme_what_ifs.cmake

cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/what-ifs.cmake")

file(READ "${SOURCE_DIR}/README.md" readme)
# A list item may hold a semicolon, which a CMake list would split at.
string(REPLACE ";" "<semicolon>" readme "${readme}")
string(REPLACE "," ";" programs "${PROGRAMS}")
set(failures "")
foreach(program IN LISTS programs)
  string(FIND "${readme}" "\n### `${program}`:" start)
  if(start LESS 0)
    string(APPEND failures "README.md has no section \"### `${program}`: ...\"\n")
    continue()
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${readme}" ${start} -1 section)
  if(section MATCHES "^([^\n]*\n)(.*)$")
    set(heading "${CMAKE_MATCH_1}")
    set(body "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "\n##.*" "\n" body "\n${body}")
    set(section "${heading}${body}")
  endif()
  string(REGEX MATCHALL "\n- \\[`${program}[^`]*`\\][^\n]*" listed "${section}")
  list(TRANSFORM listed REPLACE "^\n" "")
  demos_what_ifs_of(whats "${SOURCE_DIR}" ${program})
  set(wanted "")
  foreach(what IN LISTS whats)
    demos_read_edit(edit "${SOURCE_DIR}/programs/${program}/what-if/${what}.edit")
    set(run "${program}${DEMOS_WHAT_IF_SEPARATOR}${what}")
    string(REPLACE ";" "<semicolon>" shows "${edit_SHOWS}")
    list(APPEND wanted "- [`${run}`](traces/${run}.html): ${shows}")
  endforeach()
  if(NOT listed STREQUAL wanted)
    list(JOIN listed "\n  " listed)
    list(JOIN wanted "\n  " wanted)
    string(REPLACE "<semicolon>" ";" listed "${listed}")
    string(REPLACE "<semicolon>" ";" wanted "${wanted}")
    string(APPEND failures "README.md's section of ${program} lists its what-ifs as\n  ${listed}\n"
           "but programs/${program}/what-if/ holds\n  ${wanted}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
