# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The recording of a run: the driver that builds the program and runs gdb on it (driver.py), the
sandbox, the control groups and the processes that bound it, the limits, the checked build, the
precompiled headers, the job between the driver and the gdb side, and the words of a fault.
"""
