# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Writes the notices of the runtimes linked into the programs, from the
# facts the linker used: each program's link map names the archive members
# and objects that went into it; each contributing file is mapped to its
# Debian package (dpkg -S) and version (dpkg-query).
#
#   cmake -DMAP_DIR=<dir> -DPROGRAMS=<a,b,...> -DMAP_SUFFIX=<.exe.map|.map>
#         -DRUNTIMES=<runtimes.txt> -DOUT_DIR=<licenses folder>
#         [-DRELINK="<compiler and flags>"] [-DPROJECT=<name-version>]
#         -P third-party-notices.cmake
#
# OUT_DIR receives THIRD-PARTY-NOTICES, each package's copyright file as
# PACKAGE/copyright and the license texts the copyright files name under
# common-licenses/; with glibc linked in, RELINKING-GLIBC says how to relink
# a program against a modified one. OUT_DIR.files lists every contributing
# file, for the build record. It fails on a contributing file that belongs
# to no package, or to a package that RUNTIMES does not list.

cmake_minimum_required(VERSION 3.25)
foreach(var MAP_DIR PROGRAMS MAP_SUFFIX RUNTIMES OUT_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "third-party-notices.cmake: ${var} is not set")
  endif()
endforeach()
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")

# The reviewed runtimes: package "license" why.
file(STRINGS "${RUNTIMES}" lines REGEX "^[^# ]")
set(reviewed "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^ ]+) +\"([^\"]+)\" +(.+)$")
    message(FATAL_ERROR "${RUNTIMES}: cannot read the line: ${line}")
  endif()
  list(APPEND reviewed "${CMAKE_MATCH_1}")
  set(license_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  set(why_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/link-maps.cmake")

set(failures "")
set(packages "")
set(all_files "")
foreach(program IN LISTS PROGRAMS)
  set(map "${MAP_DIR}/${program}${MAP_SUFFIX}")
  if(NOT EXISTS "${map}")
    message(FATAL_ERROR "${map} does not exist: the program was linked without a link map")
  endif()
  demos_map_files("${map}" files)
  if(NOT files)
    message(FATAL_ERROR "${map} names no file of a runtime: is it a link map?")
  endif()
  foreach(file IN LISTS files)
    if(NOT DEFINED package_of_${file})
      demos_package_of("${file}" package)
      set(package_of_${file} "${package}")
      list(APPEND all_files "${file}")
    endif()
    set(package "${package_of_${file}}")
    if(package STREQUAL "")
      string(APPEND failures "${file}, linked into ${program}, belongs to no Debian package\n")
    elseif(NOT package IN_LIST reviewed)
      string(APPEND failures "${file}, linked into ${program}, belongs to ${package}, "
             "which is not among the reviewed runtimes of ${RUNTIMES}\n")
    else()
      list(APPEND packages "${package}")
      list(APPEND programs_of_${package} "${program}")
      list(APPEND files_of_${package} "${file}")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "Runtimes that may not go into the archive unreviewed:\n${failures}")
endif()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
list(SORT all_files)

file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}/common-licenses")
list(JOIN all_files "\n" listed)
file(WRITE "${OUT_DIR}.files" "${listed}\n")

string(CONCAT notices "Third-party notices\n===================\n\n"
    "The programs in bin/ are linked statically: each one carries parts of the\n"
    "runtimes below, as its link map shows. Each runtime is named by the Debian\n"
    "package it was linked from. That package's copyright file, which states who\n"
    "wrote it and under which terms, is licenses/PACKAGE/copyright, and the\n"
    "license texts that the copyright file refers to are in\n"
    "licenses/common-licenses/. The programs' own code is under the MIT license\n"
    "(LICENSE).\n")
set(glibc_package "")
foreach(package IN LISTS packages)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}\t\${source:Package}\t\${source:Version}" "${package}"
                  OUTPUT_VARIABLE query RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT query MATCHES "^([^\t]+)\t([^\t]+)\t([^\t]+)$")
    message(FATAL_ERROR "dpkg-query cannot tell the version of ${package}")
  endif()
  set(version "${CMAKE_MATCH_1}")
  set(source "${CMAKE_MATCH_2}")
  set(source_version "${CMAKE_MATCH_3}")
  if(source STREQUAL "glibc")
    set(glibc_package "${package}")
    set(glibc_version "${source_version}")
  endif()

  set(copyright "/usr/share/doc/${package}/copyright")
  if(NOT EXISTS "${copyright}")
    message(FATAL_ERROR "${package} has no copyright file ${copyright}")
  endif()
  file(READ "${copyright}" text)
  file(WRITE "${OUT_DIR}/${package}/copyright" "${text}")
  # The license texts the copyright file refers to, where Debian keeps them.
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9+_.-]*[A-Za-z0-9+_-]" named "${text}")
  list(REMOVE_DUPLICATES named)
  list(SORT named)
  set(texts "")
  foreach(license IN LISTS named)
    if(EXISTS "${license}")
      file(REAL_PATH "${license}" license) # GPL stands for GPL-3: named once, as GPL-3
      get_filename_component(name "${license}" NAME)
      file(READ "${license}" license_text)
      file(WRITE "${OUT_DIR}/common-licenses/${name}" "${license_text}")
      list(APPEND texts "licenses/common-licenses/${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES texts)
  if(NOT texts)
    set(texts "none apart: the copyright file holds them in full")
  endif()

  list(REMOVE_DUPLICATES programs_of_${package})
  list(SORT programs_of_${package})
  list(REMOVE_DUPLICATES files_of_${package})
  list(SORT files_of_${package})
  list(JOIN programs_of_${package} " " carried_by)
  list(JOIN files_of_${package} "\n    " from)
  list(JOIN texts "\n    " texts)
  string(APPEND notices "\n\n${package} ${version}\n"
         "  Debian source package: ${source} ${source_version}\n"
         "  License: ${license_${package}}\n"
         "  What it is: ${why_${package}}\n"
         "  Carried by: ${carried_by}\n"
         "  Linked from:\n    ${from}\n"
         "  Copyright file: licenses/${package}/copyright\n"
         "  License texts:\n    ${texts}\n")
endforeach()

# glibc's LGPL-2.1, section 6: a program linked with it statically comes with
# the means to relink it against a modified glibc.
if(glibc_package)
  file(READ "/usr/share/common-licenses/LGPL-2.1" lgpl)
  file(WRITE "${OUT_DIR}/common-licenses/LGPL-2.1" "${lgpl}")
  string(APPEND notices "\n\nThe programs carry glibc, under the GNU Lesser General Public License 2.1\n"
         "(licenses/common-licenses/LGPL-2.1): licenses/RELINKING-GLIBC says how to relink\n"
         "them against a modified glibc.\n")
  set(commands "")
  foreach(program IN LISTS PROGRAMS)
    string(APPEND commands "    ${RELINK} -static -B \"$GLIBC/lib\" -L \"$GLIBC/lib\" \\\n"
           "        -isystem \"$GLIBC/include\" programs/${program}/main.cpp -o ${program}\n")
  endforeach()
  file(WRITE "${OUT_DIR}/RELINKING-GLIBC"
       "Relinking the programs against a modified GNU C Library\n"
       "=======================================================\n\n"
       "Every program in bin/ is linked statically with the GNU C Library (glibc),\n"
       "which is under the GNU Lesser General Public License, version 2.1 or later\n"
       "(licenses/common-licenses/LGPL-2.1). You may modify the programs, reverse\n"
       "engineer them to debug such modifications, and relink them with a modified\n"
       "glibc; their own code is under the MIT license (LICENSE).\n\n"
       "The glibc linked in is Debian's source package glibc ${glibc_version}, built as\n"
       "the binary package ${glibc_package}. Its corresponding source is that Debian\n"
       "source package (glibc_${glibc_version}.dsc with the .orig.tar.xz and the\n"
       "debian.tar.xz it names), or Debian's package glibc-source of the same\n"
       "version, which holds the same source: glibc's own tarball and the debian/\n"
       "folder with Debian's patches and build rules. One of them is handed out\n"
       "beside this archive (the build fetches it into build/packages/), and\n"
       "Debian's archive has both:\n\n"
       "    apt-get source glibc=${glibc_version}\n"
       "    apt-get download glibc-source=${glibc_version}\n\n"
       "The programs' source is ${PROJECT}-source.tar.gz, beside this\n"
       "archive; the record of the build (${PROJECT}.buildinfo) names every package\n"
       "of the toolchain with its version. To relink the programs against your\n"
       "glibc, built and installed into the folder GLIBC (configure --prefix=\$GLIBC,\n"
       "make, make install), unpack the source and, in its folder, run:\n\n"
       "    GLIBC=/path/to/your/glibc\n"
       "${commands}\n"
       "These are the compiler and the flags of the delivered build. Rebuilt without\n"
       "changes from the commit that the record names, with the toolchain it names,\n"
       "the programs come out the same as the delivered ones (scripts/package).\n")
endif()
file(WRITE "${OUT_DIR}/THIRD-PARTY-NOTICES" "${notices}")
