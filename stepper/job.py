# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""What the recorder's driver and its side inside gdb say to each other.

The driver writes a job (this module's `Job`, as JSON) into the run's work
folder and starts gdb with the job's path on its command line:

    gdb -batch -nx -x stepper/gdbside/start.py -ex "record-run WORK/job.json"

The gdb side then runs the program with its standard output and error in the
work folder's STDOUT and STDERR files, writes each step as one line of JSON
to STEPS as it records it (so that a run that is killed keeps what it
recorded), and last RESULT, how the run ended, whole or not at all:

    {"outcome": "ended", "status": S}          main returned; S the exit status
    {"outcome": "fault", "sentence": ...}      a signal stopped the program: the last step is the fault
    {"outcome": "cut", "limit": "steps"}       a limit that the gdb side watches cut the run

The driver watches time, output and memory itself, and ends gdb when one is
passed; a run without RESULT was ended so, or gdb failed.
"""

import json
import os
from dataclasses import dataclass

from .limits import Limits

STEPS, RESULT, STDOUT, STDERR = "steps.jsonl", "result.json", "stdout", "stderr"


@dataclass(frozen=True)
class Job:
    """One recording: the source built (its path), the program built from it, the work folder, the
    limits, and the command the program starts through."""

    source: str
    binary: str
    work: str
    limits: Limits
    confine: tuple  # the command prefix that starts the program with its limits, confined (confine.py)
    folder: str = ""  # the folder the program runs in
    headers: dict = None  # the library's headers with sub-steps, by name (stl_tree.h -> its path), if known

    def path(self, name):
        """The path of the work folder's file NAME (STEPS, RESULT, STDOUT, STDERR)."""
        return os.path.join(self.work, name)

    def write(self, path):
        with open(path, "w", encoding="utf-8") as out:
            json.dump({"source": self.source, "binary": self.binary, "work": self.work, "folder": self.folder,
                       "limits": self.limits.to_json(), "headers": self.headers, "confine": list(self.confine)},
                      out)

    @classmethod
    def read(cls, path):
        with open(path, encoding="utf-8") as job:
            fields = json.load(job)
        return cls(source=fields["source"], binary=fields["binary"], work=fields["work"], folder=fields["folder"],
                   limits=Limits.from_json(fields["limits"]), headers=fields.get("headers"),
                   confine=tuple(fields["confine"]))


def write_result(job, result):
    """Writes RESULT into JOB's work folder, whole or not at all."""
    path = job.path(RESULT)
    with open(path + ".part", "w", encoding="utf-8") as out:
        json.dump(result, out)
    os.replace(path + ".part", path)


def read_result(job):
    """The result the gdb side wrote, or None."""
    path = job.path(RESULT)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as result:
        return json.load(result)


def read_steps(job):
    """The steps the gdb side wrote so far, one JSON object a line; a line cut short by a kill is dropped."""
    steps = []
    path = job.path(STEPS)
    if not os.path.exists(path):
        return steps
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            try:
                steps.append(json.loads(line))
            except json.JSONDecodeError:
                break
    return steps
