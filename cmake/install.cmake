# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# What is installed, and the delivered archive that CPack makes of it: the
# programs in bin/, a README written for whoever unpacked the archive, the
# pictures, the project's license and, with DEMOS_THIRD_PARTY_NOTICES, the
# notices of the runtimes linked into the programs.
include(GNUInstallDirs)
demos_get_programs()

# The machine the programs run on, in the archive's name:
# containerdemos-1.0.0-windows-i686.zip and the like.
if(WIN32)
  set(DEMOS_PLATFORM windows)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" DEMOS_PLATFORM)
endif()
set(DEMOS_SYSTEM "${DEMOS_PLATFORM}")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  string(APPEND DEMOS_PLATFORM -i686)
  set(DEMOS_MACHINE "x86 (32-bit) or x86-64")
else()
  string(APPEND DEMOS_PLATFORM -x86_64)
  set(DEMOS_MACHINE "x86-64")
endif()
set(DEMOS_PACKAGE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${DEMOS_PLATFORM}")

set(DEMOS_DOC_DIR "${CMAKE_INSTALL_DOCDIR}" CACHE STRING "Where the README and the notices go, relative to the install prefix")
install(TARGETS ${DEMOS_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The pictures of the graph programs.
set(DEMOS_PICTURES "")
foreach(name IN LISTS DEMOS_GRAPH_PROGRAMS)
  list(APPEND DEMOS_PICTURES "${PROJECT_SOURCE_DIR}/pictures/${name}.svg")
endforeach()
install(FILES ${DEMOS_PICTURES} DESTINATION "${DEMOS_DOC_DIR}/pictures")

# Each program's page that steps through its recorded run, and its source
# as the page shows it (with the repository's LF line ends, on every system).
foreach(name IN LISTS DEMOS_PROGRAMS)
  install(FILES "${PROJECT_SOURCE_DIR}/traces/${name}.html" DESTINATION "${DEMOS_DOC_DIR}/pages")
  install(FILES "${PROJECT_SOURCE_DIR}/programs/${name}/main.cpp" DESTINATION "${DEMOS_DOC_DIR}/programs/${name}")
endforeach()
# Each what-if's page beside its program's, and its edit beside the source
# it applies to; not a built program.
get_property(DEMOS_INSTALLED_WHAT_IFS GLOBAL PROPERTY DEMOS_WHAT_IFS)
foreach(run IN LISTS DEMOS_INSTALLED_WHAT_IFS)
  get_property(program GLOBAL PROPERTY DEMOS_RUN_PROGRAM_${run})
  get_property(what GLOBAL PROPERTY DEMOS_RUN_WHAT_IF_${run})
  install(FILES "${PROJECT_SOURCE_DIR}/traces/${run}.html" DESTINATION "${DEMOS_DOC_DIR}/pages")
  install(FILES "${PROJECT_SOURCE_DIR}/programs/${program}/what-if/${what}.edit"
          DESTINATION "${DEMOS_DOC_DIR}/programs/${program}/what-if")
endforeach()
install(FILES LICENSE DESTINATION "${DEMOS_DOC_DIR}")

# The README of the installed programs: what each shows, from the opening
# comment of its main.cpp, and what it prints, from its expected output.
set(DEMOS_README_PROGRAMS "")
foreach(name IN LISTS DEMOS_PROGRAMS)
  # The paragraph of main.cpp's opening comment that begins "// NAME: ".
  file(STRINGS "${PROJECT_SOURCE_DIR}/programs/${name}/main.cpp" head LIMIT_COUNT 12)
  set(title "")
  foreach(line IN LISTS head)
    if(line MATCHES "^// ${name}: " OR (title AND line MATCHES "^// ."))
      string(REGEX REPLACE "^// " "" line "${line}")
      string(APPEND title "${line}\n")
    elseif(title)
      break()
    endif()
  endforeach()
  if(NOT title)
    message(FATAL_ERROR "programs/${name}/main.cpp does not open with a comment \"// ${name}: what it shows\"")
  endif()
  file(READ "${PROJECT_SOURCE_DIR}/tests/expected/${name}.out" output)
  set(ending "ends with a line end")
  if(NOT output MATCHES "\n$")
    set(ending "has no line end after its last line")
  endif()
  string(REGEX REPLACE "\n$" "" output "${output}")
  string(REPLACE "\n" "\n    " output "${output}")
  if(name IN_LIST DEMOS_GRAPH_PROGRAMS)
    string(APPEND title "Its graph is drawn in pictures/${name}.svg.\n")
  endif()
  string(APPEND title "Its run, step by step: open pages/${name}.html in a web browser.\n")
  string(APPEND DEMOS_README_PROGRAMS "${title}What it prints ${ending}:\n\n    ${output}\n\n\n")
endforeach()
file(READ "${PROJECT_SOURCE_DIR}/packaging/running-on-${DEMOS_SYSTEM}.txt" DEMOS_README_RUNNING)
string(CONFIGURE "${DEMOS_README_RUNNING}" DEMOS_README_RUNNING @ONLY)
file(READ packaging/README.txt.in readme)
string(CONFIGURE "${readme}" readme @ONLY)
if(WIN32)
  string(REPLACE "\n" "\r\n" readme "${readme}") # the line ends of a Windows text file, for every editor there
endif()
file(WRITE "${PROJECT_BINARY_DIR}/README.txt" "${readme}")
install(FILES "${PROJECT_BINARY_DIR}/README.txt" DESTINATION "${DEMOS_DOC_DIR}")

# The notices of the runtimes linked into the programs, written from their
# link maps once the programs are linked (cmake/third-party-notices.cmake).
if(DEMOS_THIRD_PARTY_NOTICES)
  set(notices "${PROJECT_BINARY_DIR}/licenses")
  list(JOIN DEMOS_PROGRAMS "," programs)
  # How a program is compiled here, for relinking it by hand: the compiler by
  # name and its flags, without the folders of this build.
  get_filename_component(compiler "${CMAKE_CXX_COMPILER}" NAME)
  string(STRIP "${compiler} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE} -std=c++17" relink)
  add_custom_command(
    OUTPUT "${notices}/THIRD-PARTY-NOTICES"
    COMMAND "${CMAKE_COMMAND}" "-DMAP_DIR=${PROJECT_BINARY_DIR}" "-DPROGRAMS=${programs}"
            "-DMAP_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}.map" "-DRUNTIMES=${PROJECT_SOURCE_DIR}/packaging/runtimes.txt"
            "-DOUT_DIR=${notices}" "-DRELINK=${relink}" "-DPROJECT=${PROJECT_NAME}-${PROJECT_VERSION}"
            -P "${PROJECT_SOURCE_DIR}/cmake/third-party-notices.cmake"
    DEPENDS ${DEMOS_PROGRAMS} "${PROJECT_SOURCE_DIR}/cmake/third-party-notices.cmake"
            "${PROJECT_SOURCE_DIR}/packaging/runtimes.txt"
    COMMENT "Writing the notices of the runtimes linked into the programs"
    VERBATIM)
  add_custom_target(third_party_notices ALL DEPENDS "${notices}/THIRD-PARTY-NOTICES")

  # The tools that build the programs, for the record of the build that
  # scripts/package writes: the compiler, the programs it runs, and the archiver.
  set(tools "${CMAKE_CXX_COMPILER}" "${CMAKE_AR}" "${CMAKE_RANLIB}")
  foreach(program ld as cc1plus)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-prog-name=${program} OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(IS_ABSOLUTE "${path}")
      list(APPEND tools "${path}")
    endif()
  endforeach()
  list(JOIN tools "\n" tools)
  file(WRITE "${PROJECT_BINARY_DIR}/build-tools.txt" "${tools}\n")
  install(DIRECTORY "${notices}/" DESTINATION "${DEMOS_DOC_DIR}/licenses")
endif()

set(DEMOS_PACKAGE_DIR "${PROJECT_BINARY_DIR}/packages" CACHE PATH "Where CPack writes the archive")
set(CPACK_PACKAGE_FILE_NAME "${DEMOS_PACKAGE_NAME}")
set(CPACK_OUTPUT_FILE_PREFIX "${DEMOS_PACKAGE_DIR}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(DEMOS_PACKAGE_FILE "${DEMOS_PACKAGE_NAME}.zip")
else()
  set(CPACK_GENERATOR TGZ)
  set(DEMOS_PACKAGE_FILE "${DEMOS_PACKAGE_NAME}.tar.gz")
endif()
# Each archive is written anew with the same bytes from the same files
# (packaging/rewrite-archives.cmake); every entry carries the time
# SOURCE_DATE_EPOCH, which scripts/package sets to the last commit's. Run
# without it, the package step takes the last commit's time too, or the
# start of 1980 outside a git checkout.
find_program(DEMOS_PYTHON python3 HINTS /usr/bin) # Debian's own first, which the build record names
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
endif()
set(CPACK_DEMOS_SOURCE_DATE_EPOCH "${epoch}")
set(CPACK_DEMOS_PYTHON "${DEMOS_PYTHON}")
set(CPACK_DEMOS_WRITER "${PROJECT_SOURCE_DIR}/packaging/write-archive.py")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/rewrite-archives.cmake")
include(CPack)
