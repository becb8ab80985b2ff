# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Reading a GNU ld link map (-Wl,-Map): which files of which Debian packages
# went into a program. Included by the notices step and by the test of the
# notices, so that both read the same facts the same way.

# Sets OUT_VAR to the files of the link map MAP that went into the program:
# archives with a member included, and objects loaded from outside the build.
function(demos_map_files map out_var)
  file(STRINGS "${map}" lines)
  set(files "")
  set(in_members FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Archive member included")
      set(in_members TRUE)
    elseif(line MATCHES "^(Discarded input sections|Allocating common symbols|Memory Configuration)")
      set(in_members FALSE)
    elseif(in_members AND line MATCHES "^(/[^ (]+\\.a)\\(")
      list(APPEND files "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^LOAD (/[^ ]+\\.o)$")
      list(APPEND files "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(TRANSFORM files REPLACE "/+" "/")
  set(normal "")
  foreach(file IN LISTS files)
    cmake_path(NORMAL_PATH file)
    list(APPEND normal "${file}")
  endforeach()
  list(REMOVE_DUPLICATES normal)
  set(${out_var} "${normal}" PARENT_SCOPE)
endfunction()

# Sets OUT_VAR to the Debian package that holds FILE, as dpkg knows it
# (under /usr when / and /usr are merged, or behind a symlink), or to "".
function(demos_package_of file out_var)
  set(candidates "${file}")
  if(file MATCHES "^/(lib|lib32|libx32|lib64)/")
    list(APPEND candidates "/usr${file}")
  endif()
  file(REAL_PATH "${file}" real)
  list(APPEND candidates "${real}")
  foreach(candidate IN LISTS candidates)
    execute_process(COMMAND dpkg -S "${candidate}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)(:[a-z0-9]+)?: ")
      set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

