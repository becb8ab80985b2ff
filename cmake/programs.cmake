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
# after a graph program's name: the list that the scripts read.
function(demos_write_program_list)
  demos_get_programs()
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
