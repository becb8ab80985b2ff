# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""What the recorder's driver and its side inside gdb say to each other.

The driver writes a job (this module's `Job`, as JSON) into the run's work
folder and starts gdb with the job's path on its command line:

    gdb -batch -nx -x stepper/gdbside/start.py -ex "record-run WORK/job.json"

gdb starts beside the program's build, and reads the job and makes ready
while it runs; its standard input is a pipe from the driver, which writes the
go line (`go_line`) once the program is built, with what the driver learnt
beside the build (the library's headers), or closes it to say it never will
be (its build failed): the gdb side then leaves without a word.

Told to go, the gdb side runs the program in the work folder's RUN folder, with
its standard output and error in the OUT folder's STDOUT and STDERR files
(OUT holds what the run's tools write: the builds, the steps, the result;
the rest of the work folder is the driver's, read-only to the run), writes
each step as one line of JSON
to STEPS as it records it (so that a run that is killed keeps what it
recorded), and last RESULT, how the run ended, whole or not at all:

    {"outcome": "ended", "status": S}          main returned; S the exit status
    {"outcome": "fault", "sentence": ...}      a signal stopped the program: the last step is the fault
    {"outcome": "cut", "limit": "steps"}       a limit that the gdb side watches cut the run

each with "gdb": the first line of gdb's version. The driver watches time,
output and memory itself, and ends gdb when one is passed; a run without
RESULT was ended so, or gdb failed.
"""

import json
import os
from dataclasses import dataclass

from .files import open_written
from .limits import Limits

STEPS, RESULT, STDOUT, STDERR = "steps.jsonl", "result.json", "stdout", "stderr"
GO = b"go"  # the word that begins the line on gdb's standard input that says the program is built
OUT, RUN = "out", "run"


def folders(work):
    """The paths of the work folder WORK's OUT and RUN folders."""
    return os.path.join(work, OUT), os.path.join(work, RUN)


def make_folders(work):
    """Makes the work folder's OUT and RUN folders, where they are not yet; returns their paths."""
    for folder in folders(work):
        try:
            os.mkdir(folder, 0o700)
        except FileExistsError:
            if os.path.islink(folder) or not os.path.isdir(folder):
                raise
    return folders(work)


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
    input: str = ""  # the file the program reads as its standard input ("": none, /dev/null)

    def path(self, name):
        """The path of the OUT folder's file NAME (STEPS, RESULT, STDOUT, STDERR)."""
        return os.path.join(self.work, OUT, name)

    def text(self):
        """The job as the gdb side reads it."""
        return json.dumps({"source": self.source, "binary": self.binary, "work": self.work, "folder": self.folder,
                           "limits": self.limits.to_json(), "confine": list(self.confine), "input": self.input})

    @classmethod
    def read(cls, path):
        with open(path, encoding="utf-8") as job:
            fields = json.load(job)
        return cls(source=fields["source"], binary=fields["binary"], work=fields["work"], folder=fields["folder"],
                   limits=Limits.from_json(fields["limits"]), confine=tuple(fields["confine"]),
                   input=fields.get("input", ""))


def go_line(headers):
    """The line that tells gdb to go, with HEADERS: the library's headers with sub-steps, by name
    (stl_tree.h -> its path), or None where the driver could not find them."""
    return GO + b" " + json.dumps({"headers": headers}).encode("utf-8") + b"\n"


def told_to_go(stream):
    """Waits for the driver's word on STREAM (gdb's standard input, binary): what the go line says (its
    "headers"), or None where the driver said no more (its input closed) or something else."""
    word, _, said = stream.readline().partition(b" ")
    if word != GO:
        return None
    try:
        told = json.loads(said)
    except ValueError:
        return None
    return told if isinstance(told, dict) else None


def write_result(job, result):
    """Writes RESULT into JOB's work folder, whole or not at all."""
    path = job.path(RESULT)
    with open(path + ".part", "w", encoding="utf-8") as out:
        json.dump(result, out)
    os.replace(path + ".part", path)


RESULT_BYTES = 1 << 16  # a result is a few words


def read_result(job, owner):
    """The result the gdb side wrote (a file of the user OWNER, read as files.open_written does), or
    None."""
    try:
        with open_written(job.path(RESULT), owner) as result:
            return json.loads(result.read(RESULT_BYTES).decode("utf-8"))
    except FileNotFoundError:
        return None
    except ValueError as error:
        raise OSError(f"{job.path(RESULT)}: not a result: {error}") from error


class StepsReader:
    """The steps the gdb side writes (a file of the user OWNER), read as they come (`take`, at each of
    the driver's looks), so that a long run's are read while it runs, not all after it: one JSON
    object a line, no more than the trace's limit in all; a line cut short by a kill or by the limit,
    and every line after it, is dropped. Each step is read at once by LOADER (a trace.Loader, as the
    trace's reader reads it), which holds it, and kept with its line as the file holds it (`lines`:
    the id of the step LOADER holds -> that text), which the trace then holds as it is: the step as
    the file writes it is read again from it where needed (`packed`), not kept."""

    def __init__(self, job, owner, loader):
        self.path, self.owner, self.left = job.path(STEPS), owner, job.limits.trace_bytes
        self.file, self.rest, self.broken = None, b"", False
        self.lines = {}
        self.loader = loader

    def take(self):
        """Reads the lines written since the last take; returns whether there were any. Raises OSError
        where the file is not the run's, ValueError where a whole line is not a step."""
        if self.broken or self.left <= 0:
            return False
        if self.file is None:
            try:
                self.file = open_written(self.path, self.owner)
            except FileNotFoundError:
                return False
        data = self.file.read(self.left)
        self.left -= len(data)
        *complete, self.rest = (self.rest + data).split(b"\n")
        for line in complete:
            if not self.add(line):
                break
        return bool(data)

    def add(self, line):
        """Adds the step LINE holds; returns whether it held one."""
        try:
            text = line.decode("utf-8")
            step = json.loads(text)
        except ValueError:
            self.broken = True  # this line and every one after it dropped
            return False
        self.lines[id(self.loader.add(step))] = text
        return True

    def all(self):
        """Every step (as the loader holds it), once the gdb side has ended: the last line taken even
        where no line end followed it, if it is whole."""
        self.take()
        if not self.broken and self.rest:
            self.add(self.rest)
        self.rest = b""
        self.close()
        return list(self.loader.steps)

    def packed(self, step):
        """STEP, one read, as the file writes it."""
        return json.loads(self.lines[id(step)])

    def close(self):
        if self.file is not None:
            self.file.close()
            self.file = None
