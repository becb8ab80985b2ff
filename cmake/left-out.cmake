# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Optional pieces of the build and the tests. A piece whose tools or
# libraries this machine lacks is left out instead of failing the build, and
# noted in left-out.txt in the build folder (one line per piece: its key, a
# tab, what it is), which scripts/test-all reports with the Debian packages
# that would bring it.

# Notes that the piece KEY, described by WHAT, is left out because WHY.
function(demos_leave_out key what why)
  message(STATUS "Left out ${what}: ${why}")
  set_property(GLOBAL APPEND PROPERTY DEMOS_LEFT_OUT "${key}\t${what}: ${why}")
endfunction()

# Sets FOUND_VAR to TRUE when Boost is there with Boost.Graph's headers
# (Boost's CMake files can outlive its headers), else to FALSE.
function(demos_find_boost_graph found_var)
  find_package(Boost 1.71)
  find_path(DEMOS_BOOST_GRAPH_INCLUDE_DIR boost/graph/adjacency_list.hpp HINTS ${Boost_INCLUDE_DIRS})
  if(Boost_FOUND AND DEMOS_BOOST_GRAPH_INCLUDE_DIR)
    set(${found_var} TRUE PARENT_SCOPE)
  else()
    set(${found_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Writes left-out.txt; called once, at the end of the top-level CMakeLists.txt.
function(demos_write_left_out)
  get_property(pieces GLOBAL PROPERTY DEMOS_LEFT_OUT)
  set(text "")
  foreach(piece IN LISTS pieces)
    string(APPEND text "${piece}\n")
  endforeach()
  file(WRITE "${PROJECT_BINARY_DIR}/left-out.txt" "${text}")
endfunction()
