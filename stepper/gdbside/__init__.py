# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The recorder's side inside gdb: imported only by gdb's Python, which
start.py is the script of. Nothing outside this package imports it.
"""
