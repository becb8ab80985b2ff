# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# The traces' tests, per program and per what-if (a run, RUN): RUN.trace.recorded
# records its run into the build folder, RUN.trace.rules checks that
# recording, and RUN.trace.current compares it with traces/RUN.json.
# project.trace.checks shows that each rule catches the fault it is for.
#
# A test's COST, where one is set, is about the seconds it takes on two
# cores, four tests at once: ctest starts the costliest first (a fresh build
# folder has no times of its own), so that a leg does not end waiting for a
# long test. The browsers' tests, which wait for one of two browsers, are
# the leg's longest chain: theirs are the highest, so that both browsers are
# busy from the start and are given the next of them whenever one is free;
# and the hostile programs' test, which mostly waits for its runs' limits,
# starts beside them.
find_program(DEMOS_GDB gdb)
find_program(DEMOS_PYTHON3 python3)
find_program(DEMOS_TRACE_CXX g++)
if(NOT DEMOS_GDB OR NOT DEMOS_PYTHON3 OR NOT DEMOS_TRACE_CXX)
  demos_leave_out(gdb "the recording of each program's run and its checks" "gdb, python3 or g++ not found")
  return()
endif()

# The first line that COMMAND prints about its version.
function(demos_version_line out)
  execute_process(COMMAND ${ARGN} --version OUTPUT_VARIABLE text ERROR_QUIET)
  string(REGEX MATCH "^[^\n]*" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
demos_version_line(gdb_here "${DEMOS_GDB}")
demos_version_line(gcc_here "${DEMOS_TRACE_CXX}")

find_program(DEMOS_DOT dot)
if(NOT DEMOS_DOT)
  demos_leave_out(pictures "the check that each page is what its trace makes, and the edited runs' pages" "dot not found")
endif()

set(traces_dir "${PROJECT_SOURCE_DIR}/traces")
set(stepper_dir "${PROJECT_SOURCE_DIR}/stepper")
set(fresh_dir "${CMAKE_CURRENT_BINARY_DIR}/traces")
set(other_versions "")
get_property(what_ifs GLOBAL PROPERTY DEMOS_WHAT_IFS)
set(runs ${DEMOS_PROGRAMS} ${what_ifs})
foreach(program IN LISTS runs)
  get_property(source GLOBAL PROPERTY DEMOS_RUN_SOURCE_${program})
  get_property(expected GLOBAL PROPERTY DEMOS_RUN_EXPECTED_${program})
  set(committed "${traces_dir}/${program}.json")
  set(fresh "${fresh_dir}/${program}.json")
  add_test(NAME ${program}.trace.recorded COMMAND "${DEMOS_PYTHON3}" "${stepper_dir}" record "${source}" --name
                                                  ${program} --trace "${fresh}")
  set_tests_properties(${program}.trace.recorded PROPERTIES LABELS trace FIXTURES_SETUP ${program}.trace)
  add_test(NAME ${program}.trace.rules COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_trace.py" rules
                                               "${fresh}" "${expected}" "${source}")
  set_tests_properties(${program}.trace.rules PROPERTIES LABELS trace FIXTURES_REQUIRED ${program}.trace)

  set(recorded_with "")
  if(EXISTS "${committed}")
    file(READ "${committed}" text)
    string(JSON gdb_then ERROR_VARIABLE error GET "${text}" recorded_with gdb)
    string(JSON gcc_then ERROR_VARIABLE error GET "${text}" recorded_with gcc)
    set(recorded_with "${gdb_then}, ${gcc_then}")
  endif()
  if(EXISTS "${committed}" AND NOT recorded_with STREQUAL "${gdb_here}, ${gcc_here}")
    list(APPEND other_versions "${program} (${recorded_with})")
    continue()
  endif()
  # A missing trace fails here, saying how to record it.
  add_test(NAME ${program}.trace.current
           COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_trace.py" current "${committed}" "${fresh}")
  set_tests_properties(${program}.trace.current PROPERTIES LABELS trace FIXTURES_REQUIRED ${program}.trace)
endforeach()
if(other_versions)
  list(JOIN other_versions "; " other_versions)
  demos_leave_out(gdb "the check that each committed trace is what the recorder writes now"
                  "recorded with other versions than this machine's ${gdb_here}, ${gcc_here}: ${other_versions}")
endif()

add_test(NAME project.trace.checks COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_trace_test.py"
                                           "${traces_dir}" "${CMAKE_CURRENT_SOURCE_DIR}/expected" "${PROJECT_SOURCE_DIR}/programs")
set_tests_properties(project.trace.checks PROPERTIES LABELS trace)

# The what-ifs as a learner meets them: the reordered pair, the links
# between the pages, and an edit that no longer applies.
add_test(NAME project.trace.what-ifs COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_what_ifs.py"
                                             "${PROJECT_SOURCE_DIR}")
set_tests_properties(project.trace.what-ifs PROPERTIES LABELS trace)

# The stepper as a package: no import circle, the gdb side apart, and two
# recordings at once each cut at its own limits.
add_test(NAME project.trace.package COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_package.py"
                                            "${stepper_dir}" "${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
set_tests_properties(project.trace.package PROPERTIES LABELS trace COST 120)

# Edited copies of the programs, faulty and cut runs, and a program with
# containers beyond the six: what the recorder and the page maker make of each.
if(DEMOS_DOT)
  # In parts that run at once: one alone is the leg's longest test.
  set(edit_parts 2)
  foreach(part RANGE 1 ${edit_parts})
    add_test(NAME project.trace.edits.${part}
             COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_edits.py" "${PROJECT_SOURCE_DIR}/programs"
                     "${PROJECT_SOURCE_DIR}/pictures" "${CMAKE_CURRENT_SOURCE_DIR}/fixtures" --part ${part}/${edit_parts})
    set_tests_properties(project.trace.edits.${part} PROPERTIES LABELS trace TIMEOUT 900 COST 250)
  endforeach()
endif()

# The pages made from the traces: RUN.page.current makes each page and its
# still from the committed trace and compares them with the committed ones;
# RUN.page.browser opens the committed page in headless Chromium, alone in
# an empty folder, and leaves a screenshot of its telling step in pages/.
# Debian's Selenium is for Debian's python3, which may not be the first on PATH.
set(DEMOS_BROWSER_PYTHON "")
foreach(candidate IN ITEMS "${DEMOS_PYTHON3}" /usr/bin/python3)
  execute_process(COMMAND "${candidate}" -c "import selenium" RESULT_VARIABLE no_selenium OUTPUT_QUIET ERROR_QUIET)
  if(no_selenium EQUAL 0)
    set(DEMOS_BROWSER_PYTHON "${candidate}")
    break()
  endif()
endforeach()
find_program(DEMOS_CHROMEDRIVER chromedriver)
find_program(DEMOS_CHROMIUM NAMES chromium chromium-browser)
# Gives the test NAME, which starts a Chromium of its own, one of two locks in
# turn: at most two browsers run at once. One at a time, their tests were the
# leg's longest chain, and a two-core machine stood half idle meanwhile.
set(DEMOS_BROWSER_TESTS 0)
function(demos_browser_test name)
  math(EXPR lock "${DEMOS_BROWSER_TESTS} % 2")
  math(EXPR count "${DEMOS_BROWSER_TESTS} + 1")
  set(DEMOS_BROWSER_TESTS ${count} PARENT_SCOPE)
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK chromium-${lock})
endfunction()
if(NOT DEMOS_BROWSER_PYTHON OR NOT DEMOS_CHROMEDRIVER OR NOT DEMOS_CHROMIUM)
  demos_leave_out(browser "the tests of the pages in a browser" "Chromium, chromedriver or Selenium not found")
endif()
set(pages_dir "${CMAKE_CURRENT_BINARY_DIR}/pages")
foreach(program IN LISTS runs)
  get_property(of GLOBAL PROPERTY DEMOS_RUN_PROGRAM_${program})
  get_property(expected GLOBAL PROPERTY DEMOS_RUN_EXPECTED_${program})
  set(options --about "${PROJECT_BINARY_DIR}/what-if/${program}/about.json")
  if(EXISTS "${PROJECT_SOURCE_DIR}/pictures/${of}.dot")
    list(APPEND options --graph "${PROJECT_SOURCE_DIR}/pictures/${of}.dot")
  endif()
  if(DEMOS_DOT)
    add_test(NAME ${program}.page.current
             COMMAND "${CMAKE_COMMAND}" "-DPYTHON=${DEMOS_PYTHON3}" "-DMAKER=${stepper_dir}"
                     "-DTRACE=${traces_dir}/${program}.json" "-DOPTIONS=${options}" "-DNAME=${program}"
                     "-DCOMMITTED_DIR=${traces_dir}" "-DWORK_DIR=${pages_dir}" -P "${CMAKE_CURRENT_SOURCE_DIR}/check_page_current.cmake")
    set_tests_properties(${program}.page.current PROPERTIES LABELS page)
  endif()
  if(DEMOS_BROWSER_PYTHON AND DEMOS_CHROMEDRIVER AND DEMOS_CHROMIUM)
    add_test(NAME ${program}.page.browser
             COMMAND "${DEMOS_BROWSER_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/check_page.py" "${traces_dir}/${program}.html"
                     "${traces_dir}/${program}.json" "${expected}" "${pages_dir}/${program}.png")
    # Started early, as every browser's test is: two at a time, they take longer than any other test.
    set_tests_properties(${program}.page.browser PROPERTIES LABELS page COST 300)
    demos_browser_test(${program}.page.browser)
  endif()
endforeach()

# What the page maker draws and says at chosen steps of the committed
# traces: a component's box, the edges followed, the owner of a caller's
# flags, a new tree node's caption.
if(DEMOS_DOT)
  add_test(NAME project.page.maker COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_page_maker.py"
                                           "${traces_dir}" "${PROJECT_SOURCE_DIR}/pictures")
  set_tests_properties(project.page.maker PROPERTIES LABELS page)
endif()

# The questions of predict mode, on every committed trace: each kind the run
# holds, within the caps, each answer what the run's settling step shows.
add_test(NAME project.page.questions COMMAND "${DEMOS_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/check_questions.py"
                                             "${traces_dir}")
set_tests_properties(project.page.questions PROPERTIES LABELS page)

# The studio, started for real: the requests it refuses, a learner's edit in
# Chromium, and programs that fight its sandbox (bubblewrap).
execute_process(COMMAND /usr/bin/python3 -c "import tornado, selenium" RESULT_VARIABLE no_tornado OUTPUT_QUIET ERROR_QUIET)
find_program(DEMOS_BWRAP bwrap)
if(NOT no_tornado EQUAL 0 OR NOT EXISTS /usr/share/javascript/codemirror/lib/codemirror.js)
  demos_leave_out(studio "the tests of the studio" "Tornado or Selenium for /usr/bin/python3, or CodeMirror, not found")
elseif(NOT DEMOS_BWRAP)
  demos_leave_out(sandbox "the tests of the studio" "bubblewrap not found")
elseif(DEMOS_DOT AND DEMOS_CHROMEDRIVER AND DEMOS_CHROMIUM)
  # The learner's part in Chromium, and the hostile programs against a studio of their own, at once.
  foreach(part IN ITEMS browser hostile)
    add_test(NAME project.studio.${part} COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/check_studio.py"
                                                 "${PROJECT_SOURCE_DIR}" "${pages_dir}" ${part})
    set_tests_properties(project.studio.${part} PROPERTIES LABELS studio TIMEOUT 600)
  endforeach()
  set_tests_properties(project.studio.browser PROPERTIES COST 390)
  demos_browser_test(project.studio.browser)
  set_tests_properties(project.studio.hostile PROPERTIES COST 280)
endif()

# Runs that the six do not make, in a browser: a program's hostile writings,
# an edited graph, a faulty run. They are recorded first by a test of their
# own, which holds no browser while it records.
if(DEMOS_DOT AND DEMOS_BROWSER_PYTHON AND DEMOS_CHROMEDRIVER AND DEMOS_CHROMIUM)
  set(page_runs_dir "${CMAKE_CURRENT_BINARY_DIR}/page-runs")
  add_test(NAME project.page.runs.recorded
           COMMAND "${DEMOS_BROWSER_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/check_page_runs.py" --record "${page_runs_dir}"
                   "${PROJECT_SOURCE_DIR}/programs" "${PROJECT_SOURCE_DIR}/pictures" "${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
  set_tests_properties(project.page.runs.recorded PROPERTIES LABELS page COST 400 FIXTURES_SETUP page-runs)
  add_test(NAME project.page.runs
           COMMAND "${DEMOS_BROWSER_PYTHON}" "${CMAKE_CURRENT_SOURCE_DIR}/check_page_runs.py" "${PROJECT_SOURCE_DIR}/programs"
                   "${PROJECT_SOURCE_DIR}/pictures" "${CMAKE_CURRENT_SOURCE_DIR}/fixtures" "${pages_dir}" "${page_runs_dir}")
  set_tests_properties(project.page.runs PROPERTIES LABELS page COST 400 FIXTURES_REQUIRED page-runs)
  demos_browser_test(project.page.runs)
endif()
