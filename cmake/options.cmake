# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Every option of the build, in one flat list. Each is named for what it
# gates; a test option exists only while BUILD_TESTING is on.
include(CMakeDependentOption)

# How the project's own targets are built (cmake/target-options.cmake).
option(DEMOS_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" ON)
option(DEMOS_LIBRARY_ASSERTIONS "Check preconditions inside the C++ library (libstdc++'s and libc++'s assertions)" OFF)
option(DEMOS_SANITIZERS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(DEMOS_REPRODUCIBLE_PATHS "Keep the source and build folders' paths out of what is built" OFF)

# How the six programs are linked.
option(DEMOS_STATIC_LINKING "Link the programs statically, with their C and C++ libraries" OFF)
option(DEMOS_STRIPPED_PROGRAMS "Link the programs without a symbol table" OFF)
option(DEMOS_THIRD_PARTY_NOTICES
       "Write each program's link map, and from the maps the notices of the runtimes linked in, to install" OFF)

# The tests.
cmake_dependent_option(DEMOS_UNIT_TESTS "Test the programs' classes and templates with GoogleTest" ON BUILD_TESTING OFF)
cmake_dependent_option(DEMOS_ORACLE_TESTS "Test the graph classes against Boost.Graph (GoogleTest)" ON BUILD_TESTING OFF)
cmake_dependent_option(DEMOS_PICTURE_TESTS "Test the pictures against their programs (GoogleTest, Boost.Graph) and Graphviz"
                       ON BUILD_TESTING OFF)
cmake_dependent_option(DEMOS_WHAT_IF_TESTS "Build each what-if run (a program with one small edit) and test its output" ON
                       BUILD_TESTING OFF)
cmake_dependent_option(DEMOS_STATIC_CHECKS "Run clang-format, clang-tidy, cppcheck and reuse as tests" OFF BUILD_TESTING OFF)
cmake_dependent_option(DEMOS_TRACE_TESTS "Record each program's run under gdb and check the traces and what is made of them"
                       OFF BUILD_TESTING OFF)
cmake_dependent_option(DEMOS_COMMAND_TESTS
                       "Test the commands of scripts/: each names the packages it lacks; scripts/package builds one platform alone"
                       OFF BUILD_TESTING OFF)
cmake_dependent_option(DEMOS_ARCHIVE_TESTS "Test what the archive that CPack makes holds" OFF BUILD_TESTING OFF)
set(DEMOS_GTEST_SOURCE_DIR "" CACHE PATH "Build GoogleTest from these sources instead of using the installed one")
set(DEMOS_TEST_LAUNCHER "" CACHE STRING "Command put in front of each program in the output tests, e.g. valgrind")

# Beside the tests.
option(DEMOS_BENCHMARKS "Build the benchmarks against Boost.Graph (and, with BUILD_TESTING, run each briefly)" OFF)
option(DEMOS_FLOORS "Build the floor programs that the instruction counts compare with" OFF)
