# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Runs a command of scripts/ with the piece PIECE made to look missing and a
# cmake on the PATH that only notes that it was called, and checks that the
# command stops before configuring anything: exit status 69, a line naming
# the piece with its Debian packages, and the install-packages line.
#
#   cmake -DSOURCE_DIR=<checkout> -DCOMMAND_LINE="<command> [args]" -DPIECE=<piece> -DWORK_DIR=<dir>
#         -P check_command_unavailable.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/bin")
set(marker "${WORK_DIR}/cmake-was-called")
file(WRITE "${WORK_DIR}/bin/cmake" "#!/bin/sh\necho \"$*\" >>'${marker}'\nexit 1\n")
file(CHMOD "${WORK_DIR}/bin/cmake" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

string(REPLACE "@WORK@" "${WORK_DIR}" COMMAND_LINE "${COMMAND_LINE}")
separate_arguments(words UNIX_COMMAND "${COMMAND_LINE}")
list(POP_FRONT words command)
execute_process(COMMAND "${SOURCE_DIR}/scripts/install-packages" --packages ${PIECE} OUTPUT_VARIABLE packages
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}" "DEMOS_MISSING_PIECES=${PIECE}"
                        "${SOURCE_DIR}/scripts/${command}" ${words}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null)
set(said "${out}${err}")
if(NOT status EQUAL 69)
  message(FATAL_ERROR "scripts/${COMMAND_LINE} exited with ${status}, not 69 (unavailable):\n${said}")
endif()
string(REPLACE "arch:i386 " "" packages "${packages}")
string(FIND "${said}" "${command}: missing ${PIECE}: " at_piece)
string(FIND "${said}" "(Debian: ${packages}" at_packages)
string(FIND "${said}" "to install them:\n  scripts/install-packages --command ${command}" at_install)
if(at_piece EQUAL -1 OR at_packages EQUAL -1 OR at_install EQUAL -1)
  message(FATAL_ERROR "scripts/${COMMAND_LINE} does not name the missing ${PIECE}, its packages (${packages}) "
                      "and the install-packages line:\n${said}")
endif()
if(EXISTS "${marker}")
  file(READ "${marker}" calls)
  message(FATAL_ERROR "scripts/${COMMAND_LINE} ran cmake before it stopped: ${calls}")
endif()
