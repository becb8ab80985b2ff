# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Checks the notices in an unpacked archive against the programs' link maps:
# every Debian package whose files went into a program has its block in
# licenses/THIRD-PARTY-NOTICES, naming its installed version and the program,
# its copyright file as Debian ships it, and the license texts the block
# names; and each REQUIRE'd file holds its text.
#
#   cmake -DMAP_DIR=<dir> -DPROGRAMS=<a,b,...> -DMAP_SUFFIX=<suffix>
#         -DUNPACKED=<the archive's top folder, unpacked>
#         -DREQUIRE=<file|text,file|text,...> -P check_notices.cmake

cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/link-maps.cmake")
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
string(REPLACE "," ";" REQUIRE "${REQUIRE}")

set(notices_file "${UNPACKED}/licenses/THIRD-PARTY-NOTICES")
if(NOT EXISTS "${notices_file}")
  message(FATAL_ERROR "the archive holds no licenses/THIRD-PARTY-NOTICES")
endif()
file(READ "${notices_file}" notices)
set(failures "")
set(checked "")
foreach(program IN LISTS PROGRAMS)
  demos_map_files("${MAP_DIR}/${program}${MAP_SUFFIX}" files)
  if(NOT files)
    string(APPEND failures "the link map of ${program} names no runtime file\n")
  endif()
  foreach(file IN LISTS files)
    demos_package_of("${file}" package)
    if(package STREQUAL "")
      string(APPEND failures "${file} (in ${program}) belongs to no package\n")
      continue()
    endif()
    execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${package}" OUTPUT_VARIABLE version)
    # The package's block: from its heading to the next blank line.
    string(FIND "${notices}" "\n${package} ${version}\n" at)
    if(at EQUAL -1)
      string(APPEND failures "THIRD-PARTY-NOTICES has no block \"${package} ${version}\" (${file}, in ${program})\n")
      continue()
    endif()
    string(SUBSTRING "${notices}" ${at} -1 block)
    string(FIND "${block}" "\n\n" end)
    string(SUBSTRING "${block}" 0 ${end} block)
    if(NOT block MATCHES "\n  Carried by: ([^\n]* )?${program}( [^\n]*)?\n")
      string(APPEND failures "the block of ${package} does not name ${program} among the programs that carry it\n")
    endif()
    if(package IN_LIST checked)
      continue()
    endif()
    list(APPEND checked "${package}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "/usr/share/doc/${package}/copyright"
                            "${UNPACKED}/licenses/${package}/copyright" RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
    if(NOT differs EQUAL 0)
      string(APPEND failures "licenses/${package}/copyright is missing or not Debian's copyright file of ${package}\n")
    endif()
    string(REGEX MATCHALL "licenses/common-licenses/[^\n]+" texts "${block}")
    foreach(text IN LISTS texts)
      if(NOT EXISTS "${UNPACKED}/${text}")
        string(APPEND failures "the block of ${package} names ${text}, which the archive does not hold\n")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(requirement IN LISTS REQUIRE)
  string(REPLACE "|" ";" requirement "${requirement}")
  list(GET requirement 0 file)
  list(GET requirement 1 text)
  if(NOT EXISTS "${UNPACKED}/${file}")
    string(APPEND failures "the archive holds no ${file}\n")
    continue()
  endif()
  file(READ "${UNPACKED}/${file}" content)
  string(FIND "${content}" "${text}" at)
  if(at EQUAL -1)
    string(APPEND failures "${file} does not say \"${text}\"\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "The archive's notices do not match its programs' link maps:\n${failures}")
endif()
