# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Cross-compiles for 32-bit Windows (i686) with Debian's mingw-w64 compilers,
# the POSIX-threads flavour (g++-mingw-w64-i686-posix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(DEMOS_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${DEMOS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DEMOS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DEMOS_MINGW_TRIPLET}-windres)

# Libraries and headers come from the cross root only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${DEMOS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically, a program imports only Windows' own DLLs (KERNEL32 and
# msvcrt): no DLL of the compiler's runtime travels with it. Without a
# timestamp in its header, the same sources link to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
