# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# What the options of cmake/options.cmake do to the project's own targets.
# They are attached per target, so that third-party code built alongside
# (GoogleTest from its sources) keeps its own flags; a target choice made in a
# toolchain file (cmake/toolchains/) adds to these instead of replacing them.

# Attaches the project's warnings, the library's assertions, the sanitizers
# and the path mapping to TARGET, whatever kind of target it is.
function(demos_target_options target)
  # -Wshadow stays off: the constructor's parameter bears the member's name V.
  # -Wno-sign-conversion: vertex numbers are int and index the per-vertex arrays
  # directly; the graphs assert that they are not negative.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wno-sign-conversion -Wcast-qual
                                           -Wformat=2 $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ${DEMOS_WARNINGS_AS_ERRORS})
  if(DEMOS_LIBRARY_ASSERTIONS)
    # Each library reads its own macro and ignores the other's.
    target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS _LIBCPP_ENABLE_ASSERTIONS=1)
  endif()
  if(DEMOS_SANITIZERS)
    set(sanitizers -fsanitize=address,undefined)
    target_compile_options(${target} PRIVATE ${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE ${sanitizers})
  endif()
  if(DEMOS_REPRODUCIBLE_PATHS)
    # In debug information, and in __FILE__ of an assertion's message.
    target_compile_options(${target} PRIVATE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
                                             "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
  endif()
endfunction()

# Attaches what a delivered program's link needs to the program TARGET, on
# top of demos_target_options.
function(demos_program_link_options target)
  if(DEMOS_STATIC_LINKING)
    # The program carries the C++ runtime and the C library with it and runs
    # on any machine of the same kind without our compiler's runtime.
    target_link_options(${target} PRIVATE -static)
  endif()
  if(DEMOS_STRIPPED_PROGRAMS)
    # Stripped by the linker: a later strip would stamp a Windows program with
    # the time it ran.
    target_link_options(${target} PRIVATE -s)
  endif()
  if(DEMOS_THIRD_PARTY_NOTICES)
    # Which archive members and objects went into the program: the facts that
    # the notices are written from (cmake/third-party-notices.cmake).
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endif()
endfunction()
