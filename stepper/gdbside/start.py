# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""gdb's script of the recorder: defines the command `record-run JOB`, which
records the run that the job file JOB describes (job.py) and leaves gdb.

    gdb -batch -nx -x stepper/gdbside/start.py -ex "record-run WORK/job.json"
"""

import os
import sys
import types

import gdb

# The package is imported from its folder, the repository's stepper/, without its front
# (stepper/__init__.py), which brings in the drawing and the driver: the gdb side reads none of them,
# and importing them was half of gdb's start before the program runs.
PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.modules["stepper"] = types.ModuleType("stepper")
sys.modules["stepper"].__path__ = [PACKAGE]

from stepper.recording import job as jobs  # noqa: E402
from stepper.gdbside.recorder import Recorder  # noqa: E402


class RecordRun(gdb.Command):
    """record-run JOB: records the run that the job file JOB describes, then leaves gdb."""

    def __init__(self):
        super().__init__("record-run", gdb.COMMAND_USER)

    def invoke(self, argument, from_tty):
        job = jobs.Job.read(argument.strip())
        recorder = Recorder(job)
        with open(0, "rb", buffering=0, closefd=False) as driver:
            told = jobs.told_to_go(driver)
        if told is None:
            os._exit(0)  # its build failed: nothing to record
        result = recorder.run(told.get("headers"))
        # The first line gdb --version prints, said here: the driver need not start a gdb to ask it.
        result["gdb"] = gdb.execute("show version", to_string=True).splitlines()[0]
        jobs.write_result(job, result)
        os._exit(0)  # at once: the driver ends the program and whatever it started


RecordRun()
