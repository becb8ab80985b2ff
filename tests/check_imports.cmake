# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Checks that a Windows program imports only Windows' own DLLs, so that it
# runs without any DLL of the compiler's runtime beside it.
#
#   cmake -DPROGRAM=<exe> -DOBJDUMP=<objdump> -P check_imports.cmake

cmake_minimum_required(VERSION 3.25)
set(system_dlls kernel32.dll msvcrt.dll)

execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(names STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} imports no DLL at all: is it a Windows program?")
endif()
set(foreign "")
foreach(name IN LISTS names)
  string(REPLACE "DLL Name: " "" dll "${name}")
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST system_dlls)
    list(APPEND foreign "${dll}")
  endif()
endforeach()
if(foreign)
  list(JOIN foreign ", " foreign)
  message(FATAL_ERROR "${PROGRAM} imports DLLs that are not Windows' own: ${foreign}")
endif()
