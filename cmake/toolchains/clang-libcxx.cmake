# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# Clang with LLVM's own C++ library, libc++ (Debian's clang, libc++-dev and
# libc++abi-dev), for the host. The flags are the compilers' initial ones,
# so that every other flag adds to them.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
