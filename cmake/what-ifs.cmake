# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# What-if runs: a program with one small edit, kept as the edit alone in
# programs/NAME/what-if/WHAT.edit, with its expected output WHAT.out beside
# it. Its name is NAME+WHAT. The list of a program's what-ifs is that
# folder's contents.
#
# An edit file holds, after its comment lines (#), a line "shows: ..." (the
# sentence its page says), any lines "see: OTHER ..." (a run to link to, and
# why), and its changes, each beginning with a line "@@" and followed by the
# lines it touches, as a unified diff writes them: "-" a line taken out, "+"
# a line put in, " " a line kept. The lines with " " and "-", joined, must
# stand exactly once in the program's source, as whole lines; they are
# replaced by the lines with " " and "+". An empty line in a change is an
# empty line kept; empty lines at a change's end are not part of it.
#
# Used by the build (included) and by scripts/step, as a script:
#
#   cmake -DPROGRAM=NAME [-DWHAT_IF=WHAT] -DOUT_DIR=DIR -P cmake/what-ifs.cmake
#
# writes DIR/about.json, what the page says of the run and links to, and for
# a what-if DIR/main.cpp, the edited source; an edit that no longer applies
# is reported by its name and ends the script with an error.

set(DEMOS_WHAT_IF_SEPARATOR "+")

# Sets OUT to TEXT as a JSON string.
function(demos_json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Sets OUT to the what-ifs of PROGRAM (under SOURCE_DIR), sorted: their
# names without the program's.
function(demos_what_ifs_of out source_dir program)
  set(again "")
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(again CONFIGURE_DEPENDS) # an edit added or removed configures again
  endif()
  file(GLOB edits ${again} RELATIVE "${source_dir}/programs/${program}/what-if"
       "${source_dir}/programs/${program}/what-if/*.edit")
  list(SORT edits)
  list(TRANSFORM edits REPLACE "\\.edit$" "")
  set(${out} ${edits} PARENT_SCOPE)
endfunction()

# Reads the edit file EDIT: sets <prefix>_SHOWS, <prefix>_SEE (a JSON array
# of {"name", "says"}) and <prefix>_COUNT changes, each as <prefix>_OLD_<i>
# and <prefix>_NEW_<i> (whole lines, each ending with a line end) and
# <prefix>_ADDED_<i> (the indices, from 0, of the lines of NEW put in).
# Sets <prefix>_ERROR to why the file cannot be read, or to nothing.
function(demos_read_edit prefix edit)
  file(READ "${edit}" rest)
  if(NOT rest MATCHES "\n$")
    string(APPEND rest "\n")
  endif()
  set(shows "")
  set(see "")
  set(count 0)
  set(error "")
  set(in_change FALSE)
  set(number 0)
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" end)
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR after "${end} + 1")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    math(EXPR number "${number} + 1")
    set(mark "")
    set(text "")
    if(NOT line STREQUAL "")
      string(SUBSTRING "${line}" 0 1 mark)
      string(SUBSTRING "${line}" 1 -1 text)
    endif()
    if(line MATCHES "^@@")
      math(EXPR count "${count} + 1")
      set(old_${count} "")
      set(new_${count} "")
      set(added_${count} "")
      set(blank_${count} "")
      set(new_lines_${count} 0)
      set(in_change TRUE)
    elseif(NOT in_change)
      if(line MATCHES "^shows: (.+)$")
        set(shows "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^see: ([A-Za-z0-9_+-]+) (.+)$")
        demos_json_string(name "${CMAKE_MATCH_1}")
        demos_json_string(says "${CMAKE_MATCH_2}")
        if(see)
          string(APPEND see ",")
        endif()
        string(APPEND see "{\"name\":${name},\"says\":${says}}")
      elseif(NOT line STREQUAL "" AND NOT mark STREQUAL "#")
        set(error "line ${number} is neither a comment, \"shows: \", \"see: \" nor a change's \"@@\"")
        break()
      endif()
    elseif(line STREQUAL "")
      string(APPEND blank_${count} "\n") # kept only if a line of the change follows
    elseif(mark STREQUAL "-" OR mark STREQUAL " " OR mark STREQUAL "+")
      if(NOT blank_${count} STREQUAL "")
        string(APPEND old_${count} "${blank_${count}}")
        string(APPEND new_${count} "${blank_${count}}")
        string(LENGTH "${blank_${count}}" blanks)
        math(EXPR new_lines_${count} "${new_lines_${count}} + ${blanks}")
        set(blank_${count} "")
      endif()
      if(NOT mark STREQUAL "+")
        string(APPEND old_${count} "${text}\n")
      endif()
      if(NOT mark STREQUAL "-")
        if(mark STREQUAL "+")
          list(APPEND added_${count} ${new_lines_${count}})
        endif()
        string(APPEND new_${count} "${text}\n")
        math(EXPR new_lines_${count} "${new_lines_${count}} + 1")
      endif()
    else()
      set(error "line ${number}, in a change, begins with neither \"-\", \"+\" nor a space")
      break()
    endif()
  endwhile()
  if(NOT error AND shows STREQUAL "")
    set(error "it has no line \"shows: \", the sentence its page says")
  elseif(NOT error AND count EQUAL 0)
    set(error "it has no change (a line \"@@\" and the lines it touches)")
  endif()
  foreach(i RANGE 1 ${count})
    if(i EQUAL 0)
      break() # no change: RANGE 1 0 counts down to 0
    endif()
    if(NOT error AND old_${i} STREQUAL "")
      set(error "its change ${i} touches no line of the program: it needs a line \"-\" or \" \"")
    endif()
    set(${prefix}_OLD_${i} "${old_${i}}" PARENT_SCOPE)
    set(${prefix}_NEW_${i} "${new_${i}}" PARENT_SCOPE)
    set(${prefix}_ADDED_${i} "${added_${i}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_SHOWS "${shows}" PARENT_SCOPE)
  set(${prefix}_SEE "[${see}]" PARENT_SCOPE)
  set(${prefix}_COUNT ${count} PARENT_SCOPE)
  set(${prefix}_ERROR "${error}" PARENT_SCOPE)
endfunction()

# Sets OUT to the number of line ends in TEXT.
function(demos_count_lines out text)
  string(REGEX REPLACE "[^\n]" "" ends "${text}")
  string(LENGTH "${ends}" count)
  set(${out} ${count} PARENT_SCOPE)
endfunction()

# Applies the what-if WHAT of PROGRAM (under SOURCE_DIR) to the program's
# source: sets <prefix>_SOURCE to the edited source, <prefix>_ABOUT to what
# its page says (JSON) and <prefix>_ERROR to why it does not apply, naming
# it, or to nothing.
function(demos_apply_what_if prefix source_dir program what)
  set(name "${program}${DEMOS_WHAT_IF_SEPARATOR}${what}")
  set(edit "${source_dir}/programs/${program}/what-if/${what}.edit")
  set(${prefix}_ERROR "" PARENT_SCOPE)
  if(NOT what MATCHES "^[A-Za-z0-9_-]+$")
    set(${prefix}_ERROR "the what-if ${name}: its name is not one word of letters, digits, '-' and '_'" PARENT_SCOPE)
    return()
  endif()
  if(NOT EXISTS "${edit}")
    set(${prefix}_ERROR "the what-if ${name}: no edit ${edit}" PARENT_SCOPE)
    return()
  endif()
  demos_read_edit(edit "${edit}")
  if(edit_ERROR)
    set(${prefix}_ERROR "the what-if ${name} (${edit}) cannot be read: ${edit_ERROR}" PARENT_SCOPE)
    return()
  endif()
  file(READ "${source_dir}/programs/${program}/main.cpp" source)
  # Where each change stands in the source: found once, as whole lines, and
  # not overlapping another.
  set(starts "")
  foreach(i RANGE 1 ${edit_COUNT})
    string(FIND "\n${source}" "\n${edit_OLD_${i}}" at)
    set(twice -1)
    if(at GREATER_EQUAL 0)
      math(EXPR next "${at} + 1")
      string(SUBSTRING "\n${source}" ${next} -1 later)
      string(FIND "${later}" "\n${edit_OLD_${i}}" twice)
    endif()
    if(at LESS 0 OR NOT twice LESS 0)
      if(at LESS 0)
        set(why "its lines are not in ${program}'s main.cpp")
      else()
        set(why "its lines stand more than once in ${program}'s main.cpp")
      endif()
      string(REGEX REPLACE "\n.*" "" first "${edit_OLD_${i}}")
      set(${prefix}_ERROR "the what-if ${name} no longer applies: its change ${i} (from \"${first}\"): ${why}"
          PARENT_SCOPE)
      return()
    endif()
    string(LENGTH "${edit_OLD_${i}}" length)
    math(EXPR stop "${at} + ${length}")
    set(start_${i} ${at})
    set(stop_${i} ${stop})
    # Zero-padded, so that the starts sort as text in the order they stand.
    string(LENGTH "${at}" digits)
    math(EXPR pad "10 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND starts "${zeros}${at}:${i}")
  endforeach()
  list(SORT starts)
  # The edited source, change by change in the order they stand, and the
  # lines each puts in, by their numbers in it.
  set(edited "")
  set(taken 0)
  set(changed "")
  foreach(entry IN LISTS starts)
    string(REGEX REPLACE "^.*:" "" i "${entry}")
    if(start_${i} LESS taken)
      set(${prefix}_ERROR "the what-if ${name} cannot be applied: its change ${i} overlaps another" PARENT_SCOPE)
      return()
    endif()
    math(EXPR length "${start_${i}} - ${taken}")
    string(SUBSTRING "${source}" ${taken} ${length} piece)
    string(APPEND edited "${piece}")
    demos_count_lines(before "${edited}")
    foreach(added IN LISTS edit_ADDED_${i})
      math(EXPR line "${before} + ${added} + 1")
      list(APPEND changed ${line})
    endforeach()
    string(APPEND edited "${edit_NEW_${i}}")
    set(taken ${stop_${i}})
  endforeach()
  string(SUBSTRING "${source}" ${taken} -1 piece)
  string(APPEND edited "${piece}")
  list(JOIN changed "," changed)
  demos_json_string(json_name "${name}")
  demos_json_string(json_program "${program}")
  demos_json_string(json_shows "${edit_SHOWS}")
  set(${prefix}_SOURCE "${edited}" PARENT_SCOPE)
  set(${prefix}_ABOUT
      "{\"name\":${json_name},\"program\":${json_program},\"shows\":${json_shows},\"changed\":[${changed}],\"see\":${edit_SEE}}\n"
      PARENT_SCOPE)
endfunction()

# Sets OUT to what the page of PROGRAM (under SOURCE_DIR) says of its
# what-ifs (JSON): their names and what each shows.
function(demos_program_about out source_dir program)
  demos_what_ifs_of(whats "${source_dir}" ${program})
  set(list "")
  foreach(what IN LISTS whats)
    demos_read_edit(edit "${source_dir}/programs/${program}/what-if/${what}.edit")
    demos_json_string(name "${program}${DEMOS_WHAT_IF_SEPARATOR}${what}")
    demos_json_string(shows "${edit_SHOWS}")
    if(list)
      string(APPEND list ",")
    endif()
    string(APPEND list "{\"name\":${name},\"shows\":${shows}}")
  endforeach()
  demos_json_string(json_program "${program}")
  set(${out} "{\"name\":${json_program},\"what_ifs\":[${list}]}\n" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  if(NOT PROGRAM OR NOT OUT_DIR)
    message(FATAL_ERROR "usage: cmake -DPROGRAM=NAME [-DWHAT_IF=WHAT] -DOUT_DIR=DIR -P cmake/what-ifs.cmake")
  endif()
  if(WHAT_IF)
    demos_apply_what_if(run "${source_dir}" "${PROGRAM}" "${WHAT_IF}")
    if(run_ERROR)
      message(FATAL_ERROR "${run_ERROR}")
    endif()
    file(WRITE "${OUT_DIR}/main.cpp" "${run_SOURCE}")
    file(WRITE "${OUT_DIR}/about.json" "${run_ABOUT}")
  else()
    demos_program_about(about "${source_dir}" "${PROGRAM}")
    file(WRITE "${OUT_DIR}/about.json" "${about}")
  endif()
endif()
