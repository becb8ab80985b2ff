# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Packages one platform alone with scripts/package, into folders of its own,
# and checks that it exits 0 with its archive, the source archive, the
# record and SHA256SUMS listing them, and that build/packages/ of the
# checkout is as it was.
#
#   cmake -DSOURCE_DIR=<checkout> -DPLATFORM=<platform> -DWORK_DIR=<dir> -P check_package_alone.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Each file of build/packages/ with its size and time, before and after.
function(listing out)
  set(text "")
  file(GLOB files LIST_DIRECTORIES false "${SOURCE_DIR}/build/packages/*")
  foreach(file IN LISTS files)
    file(SIZE "${file}" size)
    file(TIMESTAMP "${file}" time "%s")
    string(APPEND text "${file} ${size} ${time}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
listing(before)

execute_process(COMMAND "${SOURCE_DIR}/scripts/package" --out "${WORK_DIR}/out" --build-root "${WORK_DIR}/build" ${PLATFORM}
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scripts/package ${PLATFORM} exited with ${status}:\n${out}${err}")
endif()
file(STRINGS "${SOURCE_DIR}/CMakeLists.txt" version REGEX "^  VERSION ")
string(REGEX REPLACE ".*VERSION ([0-9.]+).*" "\\1" version "${version}")
set(name "containerdemos-${version}")
if(PLATFORM MATCHES "^windows")
  set(archive "${name}-${PLATFORM}.zip")
else()
  set(archive "${name}-${PLATFORM}.tar.gz")
endif()
foreach(file IN ITEMS "${archive}" "${name}-source.tar.gz" "${name}.buildinfo" SHA256SUMS)
  if(NOT EXISTS "${WORK_DIR}/out/${file}")
    message(FATAL_ERROR "scripts/package ${PLATFORM} wrote no ${file}:\n${out}${err}")
  endif()
endforeach()
file(READ "${WORK_DIR}/out/SHA256SUMS" sums)
foreach(file IN ITEMS "${archive}" "${name}-source.tar.gz" "${name}.buildinfo")
  if(NOT sums MATCHES "[0-9a-f]+  ${file}\n")
    message(FATAL_ERROR "SHA256SUMS does not list ${file}:\n${sums}")
  endif()
endforeach()
file(GLOB glibc "${WORK_DIR}/out/glibc*")
if(glibc AND NOT PLATFORM MATCHES "^linux")
  message(FATAL_ERROR "scripts/package ${PLATFORM} fetched the glibc source, which no archive of this run carries")
endif()
listing(after)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "scripts/package --out changed build/packages/:\nbefore\n${before}after\n${after}")
endif()
