# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# The static checks, each a test: clang-format over every source of the
# project's targets, clang-tidy and cppcheck over each program, reuse over
# the whole tree, and the README's table of legs against the presets. A tool
# that is missing leaves its check out, and the build says so.
find_program(CLANG_FORMAT clang-format)
find_program(CLANG_TIDY clang-tidy)
find_program(CPPCHECK cppcheck)
find_program(REUSE reuse)
foreach(tool CLANG_FORMAT CLANG_TIDY CPPCHECK REUSE)
  if(NOT ${tool})
    string(TOLOWER "${tool}" name)
    string(REPLACE "_" "-" name "${name}")
    demos_leave_out(${name} "the ${name} check" "${name} not found")
  endif()
endforeach()
set(CMAKE_EXPORT_COMPILE_COMMANDS ON CACHE BOOL "" FORCE)

get_property(sources GLOBAL PROPERTY DEMOS_SOURCES)
list(REMOVE_DUPLICATES sources)
if(CLANG_FORMAT)
  demos_add_file_check(project.lint.clang-format lint FILES ${sources}
                       COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources})
endif()
foreach(program IN LISTS DEMOS_PROGRAMS)
  get_target_property(program_sources ${program} SOURCES)
  if(CLANG_TIDY)
    demos_add_file_check(${program}.lint.clang-tidy lint FILES ${program_sources}
                         COMMAND "${CLANG_TIDY}" -p "${PROJECT_BINARY_DIR}" --quiet ${program_sources})
  endif()
  if(CPPCHECK)
    # Each program is checked alone: the three graph programs each have their own Graph.
    demos_add_file_check(${program}.lint.cppcheck lint FILES ${program_sources}
                         COMMAND "${CPPCHECK}" --enable=all --std=c++17 --language=c++ --inline-suppr
                                 --suppress=missingIncludeSystem --error-exitcode=1 --quiet ${program_sources})
  endif()
endforeach()

# Every file of the tree says its license and copyright (REUSE).
if(REUSE)
  add_test(NAME project.lint.reuse COMMAND "${REUSE}" --root "${PROJECT_SOURCE_DIR}" lint)
  set_tests_properties(project.lint.reuse PROPERTIES LABELS lint)
endif()

# The README's table of legs says of each leg what `scripts/test-all --help`
# says, which is what the presets say.
add_test(NAME project.docs.legs
         COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" -P "${DEMOS_CHECKS_DIR}/check_legs_table.cmake")
set_tests_properties(project.docs.legs PROPERTIES LABELS docs)

# The README's section of each program lists its what-ifs, as the edits in
# programs/NAME/what-if/ are.
list(JOIN DEMOS_PROGRAMS "," programs)
add_test(NAME project.docs.what-ifs COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DPROGRAMS=${programs}"
                                            -P "${DEMOS_CHECKS_DIR}/check_readme_what_ifs.cmake")
set_tests_properties(project.docs.what-ifs PROPERTIES LABELS docs)
