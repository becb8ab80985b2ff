# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The recording inside gdb: runs the program to main, then takes a step at
each statement of its own code, from breakpoints on its lines that let the
program run on, writing each step as the job asks (job.py), with the
library's sub-steps from breakpoints in its headers, and ends at main's
return, at a fault, or at a limit.
"""

import os
import shlex
import time

import gdb

from ..recording import job as jobs
from ..text import decode_bytes, statement_spans, source_lines
from .blocks import Blocks
from .cores import SharedCore
from .endings import Endings, Finished
from .frames import Frames, function_code
from .library import header_lines, header_paths
from .stack import StackReader
from .writer import FLUSH_SECONDS, StepsFile, StepsProcess

# The bytes of a string that a step keeps (std::string keeps its length beside them).
STRING_BYTES = 4096


def gdb_quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


class Output:
    """What the program wrote to its standard output, taken step by step up to the output limit."""

    def __init__(self, path, limit):
        self.path, self.limit = path, limit
        self.written = 0  # bytes of output so far
        # The file, opened at the first step (the run's redirection makes it), read unbuffered: a read
        # gives the bytes the file holds as it is read.
        self.file = None

    def size(self):
        """The bytes the program has written to its standard output, by the open file's own size."""
        if self.file is None:
            self.file = open(self.path, "rb", buffering=0)  # pylint: disable=consider-using-with
        return os.fstat(self.file.fileno()).st_size

    def take(self):
        """What the program wrote since the last step, up to the output limit in all, as text."""
        kept = min(self.size(), self.limit)
        out = b""
        if kept > self.written:
            self.file.seek(self.written)
            out = self.file.read(kept - self.written)
        self.written += len(out)
        return decode_bytes(out)

    def over(self):
        """Whether the program has written more than the limit keeps."""
        return self.written >= self.limit and self.size() > self.limit


class Input:
    """What the program has read of its standard input, a file, so far: the file's offset less what
    the C library holds read ahead in stdin's buffer and not yet given to the program."""

    def __init__(self, path):
        self.path = path
        self.size = os.path.getsize(path) if path else 0
        self.read = 0

    def take(self):
        """The bytes of the input read by now (never fewer than at the last step), or None without one."""
        if not self.path:
            return None
        try:
            with open(f"/proc/{gdb.selected_inferior().pid}/fdinfo/0", encoding="ascii") as info:
                offset = int(next(line for line in info if line.startswith("pos:")).split()[1])
        except (OSError, ValueError, StopIteration):
            return self.read  # gone, or its input no longer the file: what was read stands
        try:
            # stdin's FILE: its read pointer and the end of what its buffer holds (glibc's struct
            # _IO_FILE, whose second and third words they are).
            ahead = int(gdb.parse_and_eval("(long)((char **)&_IO_2_1_stdin_)[2] - (long)((char **)&_IO_2_1_stdin_)[1]"))
        except gdb.error:
            ahead = 0
        self.read = max(self.read, min(self.size, offset - max(0, ahead)))
        return self.read


class SubStep(gdb.Breakpoint):
    """A breakpoint on LINE of a header, of KIND (library.header_lines); gdb moves one set on a line
    without code to the next line that has some, perhaps in another function, so it records only
    where it was set. It stops the program only to end the recording."""

    def __init__(self, recorder, path, line, kind):
        super().__init__(f"{path}:{line}", internal=True)
        self.recorder, self.line, self.kind = recorder, line, kind

    def stop(self):
        if gdb.newest_frame().find_sal().line == self.line:
            return self.recorder.substep(self.kind)
        return False


class MainReturn(gdb.Breakpoint):
    """A breakpoint on an instruction by which main returns (its `ret`: in the program's own code, which
    an exec does not leave unmapped, as it does the C library), which stops the program there: the
    recording ends, and the program's exit runs without breakpoints (its global objects' destructors)."""

    def __init__(self, address, returned):
        super().__init__(f"*{address}", internal=True)
        self.returned = returned

    def stop(self):
        self.returned.append(True)
        return True

    @classmethod
    def set_all(cls, returned):
        """Sets one on each of main's returns; each notes in RETURNED that it stopped there."""
        for instruction in function_code(int(gdb.lookup_global_symbol("main").value().address)) or []:
            if instruction["asm"].lstrip().startswith("ret"):
                cls(instruction["addr"], returned).thread = gdb.selected_thread().global_num


class Recorder(Endings):
    """Records main's run, one statement of the program's own code a step."""

    def __init__(self, job):
        self.job = job
        self.limits = job.limits
        with open(job.source, encoding="utf-8", errors="surrogateescape") as src:
            text = src.read()
        self.spans = statement_spans(text)  # the statements over several lines
        self.frames = Frames(job.source, self.spans, source_lines(text))
        self.blocks = Blocks(self.frames.is_own)
        self.blocks.clock = lambda: self.count + 1  # the step an object made now is first seen at
        self.stack = StackReader(self.frames, source_lines(text), min(job.limits.output, STRING_BYTES), self.blocks)
        self.output = Output(job.path(jobs.STDOUT), job.limits.output)
        self.input = Input(job.input)
        # Where there is a core beside the one gdb and the program share, a process of its own packs and
        # writes the steps there.
        self.steps_file = (StepsProcess if len(os.sched_getaffinity(0)) > 1 else StepsFile)(job.path(jobs.STEPS))
        self.flushed = time.monotonic()  # when the steps file was last flushed
        self.core = SharedCore(lambda: gdb.selected_inferior().pid,  # gdb and the program on one core
                               aside=lambda: self.steps_file.pids)
        self.count = 0
        self.previous_ids = []
        self.statement = None  # (frame ids, span) of the last step's statement, if over several lines
        self.held = None  # a step on a function's closing brace, not yet written (drop_held)
        self.carried = ""  # the output of a held step that was dropped, for the next step
        self.finished = None  # how the recording ended, once a sub-step has ended it
        self.last_step = None  # the last step written
        self.stopping = False  # past main, or at a fault: no more sub-steps

    # -- the steps -------------------------------------------------------------------------------

    def step(self, library=None, kind=None, alone=False):
        """The step that the program is at; LIBRARY is the library frame of a sub-step, KIND its kind;
        ALONE, that the program has written only its innermost frame's variables since the last step."""
        stack = self.stack.read(library, kind, alone)
        out, self.carried = self.carried + self.output.take(), ""
        ids = [frame["id"] for frame in stack if "id" in frame]
        if library is not None:
            event = "sub-step"
        elif ids and ids[-1] not in self.previous_ids:
            event = "call"
        elif len(ids) < len(self.previous_ids):
            event = "return"
        else:
            event = "line"
        self.previous_ids = ids
        step = {"event": event, "line": self.frames.frames[-1].line, "out": out,
                "written": self.output.written, "stack": stack}
        read = self.input.take()
        if read is not None:
            step["read"] = read  # bytes of the standard input read so far
        if self.stack.heap:
            step["heap"] = self.stack.heap  # the objects made with new that the step's pointers reach
        return step

    def write(self, step):
        """Writes STEP; past the output limit, ends the recording as cut."""
        if self.held is not None and step is not self.held[0]:
            self.write(self.held[0])
        self.held = None
        self.last_step = step
        self.steps_file.write(step)
        now = time.monotonic()
        if now - self.flushed > FLUSH_SECONDS:
            self.steps_file.flush()  # so that a run cut by the driver leaves the steps taken until then
            self.flushed = now
            self.core.look(now)
        self.count += 1
        if self.output.over():
            raise Finished({"outcome": "cut", "limit": "output"})

    def check_steps(self):
        """At the step limit, ends the recording as cut."""
        if self.count >= self.limits.steps:
            raise Finished({"outcome": "cut", "limit": "steps"})

    def substep(self, kind):
        """At a library line of KIND, records a sub-step of the program's line; returns whether to stop
        the program: only once the recording is over."""
        if self.stopping:
            return False
        if self.finished is not None:
            return True
        frames, newest = self.frames.program_frames()
        if self.frames.returned_to(frames):
            self.frames.follow(frames)  # a function of the program's that the library called has returned
        if not self.frames.same(frames):
            return False  # not called from a line the trace is on
        try:
            self.check_steps()
            self.write(self.step(library=newest, kind=kind))
        except Finished as finished:
            self.finished = finished.result
            return True
        return False

    # -- the run ---------------------------------------------------------------------------------

    def start(self, headers):
        """Loads the program and runs it to main, on a small stack with a plain environment, its output
        unbuffered, and sets the breakpoints of the library's sub-steps in HEADERS (their paths by name)."""
        # C++ always, so that a type is named the same when the program stops in C code (abort, a signal
        # in libc) as in its own: in C, gdb names a class "struct std::map<...>", which no reader knows.
        for setting in ("language c++", "pagination off", "confirm off", "width 0", "print pretty off",
                        "startup-with-shell on", "follow-fork-mode parent", "detach-on-fork on",
                        "print thread-events off", "print inferior-events off",
                        # The library's printers registered only where a value needs them, and the
                        # shared libraries' symbols read only where a frame needs them (library.py's
                        # read_libraries).
                        "auto-load python-scripts off", "auto-solib-add off"):
            gdb.execute(f"set {setting}", to_string=True)
        # No separate debug information: the C library's (a machine with its -dbg package) is read whole
        # when it loads, half of the time to main, and the recorder steps and reads the program's own code
        # alone; a C library function is named by its symbol all the same.
        gdb.execute("set debug-file-directory", to_string=True)
        # gdb waits for the program directly, not through the event loop it keeps for a program that runs
        # while it takes commands (which the recording never does): at each stop that loop read and wrote
        # its pipe of events some twenty times, a quarter of gdb's time a stop (0.20 ms against 0.15 ms).
        gdb.execute("maint set target-async off", to_string=True)
        # The program's frames unwound by their prologues until a frame of a library needs more
        # (library.read_libraries).
        gdb.execute("maint set dwarf unwinders off", to_string=True)
        gdb.execute(f"file {gdb_quote(self.job.binary)}", to_string=True)
        # The program's limits, and no file it may write but in its own folder (the driver's confine.py).
        gdb.execute("set exec-wrapper " + " ".join(shlex.quote(word) for word in self.job.confine), to_string=True)
        gdb.execute("unset environment", to_string=True)
        gdb.execute("set environment PATH=/usr/local/bin:/usr/bin:/bin", to_string=True)
        gdb.execute("set environment LC_ALL=C.UTF-8", to_string=True)
        gdb.execute(f"set cwd {self.job.folder or self.job.work}", to_string=True)
        self.core.hold()  # the program, started now, inherits it
        gdb.execute("break main", to_string=True)
        gdb.execute(f"run > {gdb_quote(self.job.path(jobs.STDOUT))} 2> {gdb_quote(self.job.path(jobs.STDERR))}"
                    f" < {gdb_quote(self.job.input or '/dev/null')}", to_string=True)
        if not self.frames.running():
            self.before_main()
        gdb.execute("delete", to_string=True)
        # An exec stops the program, which the recording then ends: it follows no other program.
        gdb.execute("catch exec", to_string=True)
        # Unbuffered, so that each byte std::cout writes is in the file at once.
        gdb.execute("call (int)setvbuf(*(void **)&stdout, (char *)0, 2, 0)", to_string=True)
        # The headers' paths as the driver found them, else from every source gdb knows (slower).
        paths = headers or header_paths(gdb.execute("info sources", to_string=True))
        gdb.execute("set breakpoint pending off")
        self.blocks.watch()
        known = {}  # a header's path -> whether the program has code of it: a header it does not include has none
        for path, line, kind in header_lines(paths.get):
            if path not in known:
                try:
                    gdb.decode_line(f"{path}:{line}")
                    known[path] = True
                except gdb.error as error:
                    known[path] = not str(error).startswith("No source file named")
            if not known[path]:
                continue
            try:
                substep = SubStep(self, path, line, kind)
            except gdb.error:
                continue
            if substep.pending:
                # A function of the header that this program does not instantiate: gdb makes a breakpoint
                # of Python's pending whatever its setting says, which a library loaded later could meet.
                substep.delete()

    def run(self, headers=None):
        """Records the whole run; returns how it ended (job.py's result). HEADERS are the paths of the
        library's headers with sub-steps, by name, as the driver found them (None: not found)."""
        try:
            self.start(headers)
            self.steps()
            return self.end()
        except Finished as finished:
            return finished.result
        finally:
            self.steps_file.close()

    def steps(self):
        """Records each statement of main and what it calls, until main returns: the first where main
        starts, the others as the program runs on, at the breakpoints on its lines (at_line)."""
        returned = []
        MainReturn.set_all(returned)
        frames, _ = self.frames.program_frames()
        self.take(frames)
        self.frames.break_on_own_lines(self.at_line)
        while True:
            self.frames.execute("continue")
            if self.finished is not None:
                raise Finished(self.finished)  # a step or a sub-step ended it
            if self.frames.replaced_by is not None:
                self.replaced(self.frames.replaced_by)
            if not self.frames.running():
                if self.frames.exit_signal():
                    self.killed(self.frames.exit_signal())
                return
            if self.frames.stopped_by_signal():
                self.fault(self.frames.stopped_by_signal())
            if returned:
                return  # main returns

    def at_line(self):
        """At the start of a line of the program's own code: takes the step there, unless the line goes
        on with the last one; returns whether to stop the program (only to end the recording)."""
        if self.stopping:
            return False
        if self.finished is not None:
            return True
        frames, _ = self.frames.program_frames()
        if not self.frames.in_main(frames) or self.frames.continues_line(frames):
            return False
        try:
            self.take(frames)
        except Finished as finished:
            self.finished = finished.result
            return True
        return False

    def take(self, frames):
        """Takes the step that FRAMES, the program's own, stand at."""
        self.drop_held(frames)
        before = list(self.previous_ids), self.statement
        alone = self.held is None and self.frames.left_alone(frames)
        self.frames.follow(frames)
        self.check_steps()
        # A statement over several lines is one step each time it runs, whatever order the
        # compiler's line table visits its lines in: its other lines run on without a step.
        ids = self.frames.ids()
        span = self.spans.get(self.frames.frames[-1].line)
        if span is None or self.statement != (ids, span):
            self.statement = (ids, span) if span else None
            step = self.step(alone=alone)
            if self.frames.at_closing_line(frames[-1]):
                self.held = (step, *before)
            else:
                self.write(step)

    def drop_held(self, frames):
        """A step held on a function's closing brace is dropped where the same call goes on at another
        line (the brace's code was a statement's: its temporaries), and written otherwise."""
        if self.held is None:
            return
        step, previous_ids, statement = self.held
        if self.frames.same(frames) and self.frames.line(frames[-1]) != step["line"]:
            self.frames.frames[-1].restore()
            self.previous_ids, self.statement = previous_ids, statement
            self.carried = step["out"] + self.carried
            self.held = None
        else:
            self.write_held()

    def write_held(self):
        """Writes the step held on a closing brace, if one is."""
        if self.held is not None:
            self.write(self.held[0])

    def end(self):
        """After main: lets the program end, records its last step and returns how the run ended."""
        self.stopping = True
        if self.frames.running():
            gdb.execute("delete", to_string=True)
            self.frames.last_stop = None
            self.frames.execute("continue")
            if self.frames.running() and self.frames.stopped_by_signal():
                self.frames.frames = []
                self.fault(self.frames.stopped_by_signal())
            if self.frames.replaced_by is not None:
                self.replaced(self.frames.replaced_by)
            if not self.frames.running() and self.frames.exit_signal():
                self.killed(self.frames.exit_signal())
        # The end is after main's last line, where main returned (not in a destructor it ran last).
        return self.write_end(self.frames.frames[0].line if self.frames.frames else 0)
