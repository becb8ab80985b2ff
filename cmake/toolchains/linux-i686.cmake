# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# 32-bit x86 Linux programs from the host's GCC (Debian's g++-multilib).
# The flags are the compilers' initial ones, so that every other flag adds to them.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
