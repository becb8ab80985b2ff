# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# The project's targets and the lists they are kept in: DEMOS_PROGRAMS and
# DEMOS_GRAPH_PROGRAMS (global properties, in the order the programs are
# added) and DEMOS_SOURCES, every source and header of the project's own
# targets, which the static checks read.

# Adds the program NAME, built from programs/NAME/main.cpp alone. With GRAPH,
# it is one of the graph programs.
function(demos_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GRAPH" "" "")
  set(source "${PROJECT_SOURCE_DIR}/programs/${name}/main.cpp")
  set(expected "${PROJECT_SOURCE_DIR}/tests/expected/${name}.out")
  foreach(file IN ITEMS "${source}" "${expected}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "the program ${name} needs ${file}")
    endif()
  endforeach()
  add_executable(${name} "${source}")
  demos_target_options(${name})
  demos_program_link_options(${name})
  set_property(GLOBAL APPEND PROPERTY DEMOS_PROGRAMS ${name})
  set_property(GLOBAL APPEND PROPERTY DEMOS_SOURCES "${source}")
  if(arg_GRAPH)
    set_property(GLOBAL APPEND PROPERTY DEMOS_GRAPH_PROGRAMS ${name})
  endif()
endfunction()

# Sets DEMOS_PROGRAMS and DEMOS_GRAPH_PROGRAMS in the caller's scope from the
# global lists.
macro(demos_get_programs)
  get_property(DEMOS_PROGRAMS GLOBAL PROPERTY DEMOS_PROGRAMS)
  get_property(DEMOS_GRAPH_PROGRAMS GLOBAL PROPERTY DEMOS_GRAPH_PROGRAMS)
endmacro()

# Writes programs.txt into the build folder, one program a line with "graph"
# after a graph program's name: the list that the scripts read; and
# what-ifs.txt, one what-if a line: its name, its program and its own name.
function(demos_write_program_list)
  demos_get_programs()
  get_property(what_ifs GLOBAL PROPERTY DEMOS_WHAT_IFS)
  set(text "")
  foreach(run IN LISTS what_ifs)
    get_property(program GLOBAL PROPERTY DEMOS_RUN_PROGRAM_${run})
    get_property(what GLOBAL PROPERTY DEMOS_RUN_WHAT_IF_${run})
    string(APPEND text "${run} ${program} ${what}\n")
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/what-ifs.txt" "${text}")
  set(text "")
  foreach(name IN LISTS DEMOS_PROGRAMS)
    if(name IN_LIST DEMOS_GRAPH_PROGRAMS)
      string(APPEND text "${name} graph\n")
    else()
      string(APPEND text "${name}\n")
    endif()
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/programs.txt" "${text}")
endfunction()

# The support code that tests and benchmarks share, in support/.
add_library(demos_support INTERFACE)
set(demos_support_headers "${PROJECT_SOURCE_DIR}/support/boost_side.h"
                          "${PROJECT_SOURCE_DIR}/support/capture_stdout.h"
                          "${PROJECT_SOURCE_DIR}/support/graph_test_support.h")
target_sources(demos_support INTERFACE FILE_SET HEADERS BASE_DIRS "${PROJECT_SOURCE_DIR}/support" FILES
               ${demos_support_headers})
set_property(GLOBAL APPEND PROPERTY DEMOS_SOURCES ${demos_support_headers})

# Adds the executable TARGET of the project's own code (a test or a
# benchmark) from SOURCES, the headers among them listed so that the static
# checks read them, linked with LIBRARIES. It reaches a program's code by
# including "programs/NAME/main.cpp", and sees the support folder.
function(demos_add_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  list(TRANSFORM arg_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  add_executable(${target} ${arg_SOURCES})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE demos_support ${arg_LIBRARIES})
  demos_target_options(${target})
  set_property(GLOBAL APPEND PROPERTY DEMOS_SOURCES ${arg_SOURCES})
endfunction()

# Adds the what-ifs of every program (cmake/what-ifs.cmake): each edit is
# applied to its program's current source now, at configure time, and
# configuring runs again when either changes. Writes what-if/RUN/about.json
# into the build folder for each program and each what-if, what its page
# says and links to, and what-if/NAME+WHAT/main.cpp, the edited source. With
# DEMOS_WHAT_IF_TESTS, each what-if is built as the executable NAME+WHAT for
# its output tests. An edit that no longer applies is a warning here and a
# failing test NAME+WHAT.edit.
#
# Sets the global list DEMOS_WHAT_IFS, and for each what-if RUN the global
# properties DEMOS_RUN_PROGRAM_<RUN>, DEMOS_RUN_WHAT_IF_<RUN> (its own name),
# DEMOS_RUN_SOURCE_<RUN> and DEMOS_RUN_EXPECTED_<RUN>; a program's are its own.
function(demos_add_what_ifs)
  demos_get_programs()
  set(out_dir "${PROJECT_BINARY_DIR}/what-if")
  foreach(program IN LISTS DEMOS_PROGRAMS)
    set_property(GLOBAL PROPERTY DEMOS_RUN_PROGRAM_${program} ${program})
    set_property(GLOBAL PROPERTY DEMOS_RUN_SOURCE_${program} "${PROJECT_SOURCE_DIR}/programs/${program}/main.cpp")
    set_property(GLOBAL PROPERTY DEMOS_RUN_EXPECTED_${program} "${PROJECT_SOURCE_DIR}/tests/expected/${program}.out")
    demos_program_about(about "${PROJECT_SOURCE_DIR}" ${program})
    demos_write_if_changed("${out_dir}/${program}/about.json" "${about}")
    demos_what_ifs_of(whats "${PROJECT_SOURCE_DIR}" ${program})
    foreach(what IN LISTS whats)
      set(run "${program}${DEMOS_WHAT_IF_SEPARATOR}${what}")
      set(folder "${PROJECT_SOURCE_DIR}/programs/${program}/what-if")
      set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${folder}/${what}.edit"
                                                                           "${PROJECT_SOURCE_DIR}/programs/${program}/main.cpp")
      demos_apply_what_if(applied "${PROJECT_SOURCE_DIR}" ${program} ${what})
      if(NOT applied_ERROR AND NOT EXISTS "${folder}/${what}.out")
        set(applied_ERROR "the what-if ${run} has no expected output ${folder}/${what}.out")
      endif()
      if(applied_ERROR)
        message(WARNING "${applied_ERROR}")
        if(BUILD_TESTING)
          add_test(NAME ${run}.edit COMMAND "${CMAKE_COMMAND}" "-DMESSAGE=${applied_ERROR}" -P
                                            "${PROJECT_SOURCE_DIR}/tests/fail.cmake")
          set_tests_properties(${run}.edit PROPERTIES LABELS output)
        endif()
        continue()
      endif()
      set(source "${out_dir}/${run}/main.cpp")
      demos_write_if_changed("${source}" "${applied_SOURCE}")
      demos_write_if_changed("${out_dir}/${run}/about.json" "${applied_ABOUT}")
      set_property(GLOBAL APPEND PROPERTY DEMOS_WHAT_IFS ${run})
      set_property(GLOBAL PROPERTY DEMOS_RUN_PROGRAM_${run} ${program})
      set_property(GLOBAL PROPERTY DEMOS_RUN_WHAT_IF_${run} ${what})
      set_property(GLOBAL PROPERTY DEMOS_RUN_SOURCE_${run} "${source}")
      set_property(GLOBAL PROPERTY DEMOS_RUN_EXPECTED_${run} "${folder}/${what}.out")
      if(DEMOS_WHAT_IF_TESTS)
        add_executable(${run} "${source}")
        demos_target_options(${run})
        demos_program_link_options(${run})
      endif()
    endforeach()
  endforeach()
endfunction()

# Writes TEXT to FILE unless it holds TEXT already, so that what is built
# from it is not built again.
function(demos_write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
