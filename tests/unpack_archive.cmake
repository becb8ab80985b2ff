# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Unpacks an archive into an empty folder and checks that it holds exactly
# the expected files.
#
#   cmake -DARCHIVE=<file> -DDIR=<folder> -DENTRIES=<file,file,...>
#         [-DNOTICES_DIR=<folder>] -DOBJDUMP=<objdump> -P unpack_archive.cmake
#
# ENTRIES are the files' paths inside the archive, in any order. Each one in
# a bin/ folder is a program and must be stripped: no symbol table; each
# programs/NAME/main.cpp must be the repository's, byte for byte. The
# archive also holds every file of NOTICES_DIR, the notices the build wrote,
# in its licenses/ folder.

cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${ARCHIVE}")
  message(FATAL_ERROR "${ARCHIVE} does not exist: build it first (cpack, or the package step of the workflow)")
endif()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${ARCHIVE}" WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ARCHIVE}")
endif()

string(REPLACE "," ";" ENTRIES "${ENTRIES}")
list(GET ENTRIES 0 top)
string(REGEX REPLACE "/.*" "" top "${top}")
if(NOTICES_DIR)
  file(GLOB_RECURSE notices RELATIVE "${NOTICES_DIR}" "${NOTICES_DIR}/*")
  if(NOT notices)
    message(FATAL_ERROR "the build wrote no notices into ${NOTICES_DIR}")
  endif()
  list(TRANSFORM notices PREPEND "${top}/licenses/")
  list(APPEND ENTRIES ${notices})
endif()
file(GLOB_RECURSE found RELATIVE "${DIR}" "${DIR}/*")
list(SORT found)
list(SORT ENTRIES)
if(NOT found STREQUAL ENTRIES)
  string(REPLACE ";" "\n  " found "${found}")
  string(REPLACE ";" "\n  " ENTRIES "${ENTRIES}")
  message(FATAL_ERROR "${ARCHIVE} holds\n  ${found}\nexpected\n  ${ENTRIES}")
endif()

foreach(entry IN LISTS ENTRIES)
  if(entry MATCHES "/programs/.*\\.cpp$")
    file(READ "${DIR}/${entry}" source)
    string(FIND "${source}" "\r" carriage_return)
    if(NOT carriage_return EQUAL -1)
      message(FATAL_ERROR "${entry} has a carriage return: the sources travel with the repository's LF line ends")
    endif()
    string(REGEX REPLACE "^.*/programs/" "programs/" original "${entry}")
    file(READ "${CMAKE_CURRENT_LIST_DIR}/../${original}" want)
    if(NOT source STREQUAL want)
      message(FATAL_ERROR "${entry} is not ${original}")
    endif()
  endif()
  if(entry MATCHES "/bin/")
    execute_process(COMMAND "${OBJDUMP}" -t "${DIR}/${entry}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    string(REGEX REPLACE ".*SYMBOL TABLE:\n" "" symbols "${dump}")
    string(STRIP "${symbols}" symbols)
    if(NOT rc EQUAL 0 OR NOT symbols MATCHES "^(no symbols)?$")
      message(FATAL_ERROR "${entry} is not stripped: it has a symbol table")
    endif()
  endif()
endforeach()
