# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# The commands of scripts/. On the host: each command, with one of its
# pieces made to look missing, must exit with status 69, name the piece's
# Debian packages and how to install them, and configure nothing
# (project.command.NAME...); scripts/fetch-source writes apt's entries as apt
# reads them (project.command.fetch-source.entries). In the Windows leg: scripts/package builds the
# Windows platform alone, into folders of its own (project.package.windows-alone).
if(NOT CMAKE_CROSSCOMPILING)
  # the test's name | the command and its arguments | the piece made to look missing
  foreach(case "package|package|windows" "package.one-platform|package windows-i686|windows" "reproduce|reproduce|m32"
               "bench|bench|benchmarks" "instructions|instructions|valgrind" "stack-depth|stack-depth|build"
               "draw|draw|pictures" "draw.png|draw --png @WORK@/png|png" "step|step|gdb" "run-all|run-all|compiler"
               "studio|studio|studio" "studio.sandbox|studio|sandbox")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 test_name)
    list(GET case 1 command)
    list(GET case 2 piece)
    set(work "${CMAKE_CURRENT_BINARY_DIR}/commands/${test_name}")
    add_test(NAME project.command.${test_name}
             COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DCOMMAND_LINE=${command}" "-DPIECE=${piece}"
                     "-DWORK_DIR=${work}" -P "${CMAKE_CURRENT_SOURCE_DIR}/check_command_unavailable.cmake")
    set_tests_properties(project.command.${test_name} PROPERTIES LABELS command)
  endforeach()
  # scripts/fetch-source writes the machine's Debian entries of both kinds, one-line and deb822, each
  # in a file of the kind apt reads it as (project.command.fetch-source.entries).
  find_program(DEMOS_APT_GET apt-get)
  if(DEMOS_APT_GET)
    add_test(NAME project.command.fetch-source.entries
             COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                     "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/commands/fetch-source" -P
                     "${CMAKE_CURRENT_SOURCE_DIR}/check_fetch_source.cmake")
    set_tests_properties(project.command.fetch-source.entries PROPERTIES LABELS command)
  endif()
elseif(WIN32)
  add_test(NAME project.package.windows-alone
           COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DPLATFORM=windows-i686"
                   "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/package-alone" -P "${CMAKE_CURRENT_SOURCE_DIR}/check_package_alone.cmake")
  # It builds, packages and tests a whole platform under wine: alone, not beside the other tests.
  set_tests_properties(project.package.windows-alone PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 1200)
endif()
