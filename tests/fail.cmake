# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT

# A test that can only fail: it stands in for a check that has nothing to
# check, so that the lack shows.
#
#   cmake -DMESSAGE=<why> -P fail.cmake
message(FATAL_ERROR "${MESSAGE}")
