# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The recorder's driver: builds a copy of the source, runs gdb with the
recorder's gdb side on it (job.py says how they talk), watches the limits
of time, output and memory, runs the checked build beside it, and puts the
steps together into the trace's text with how the run ended.
"""

import contextlib
import functools
import json
import os
import re
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field

from . import job as jobs
from .checked import CHECKED_FLAGS, CheckedRun, attach_checked, linker_flags, unchecked
from .faults import STDERR_KEPT, checked_sentence, memory_error
from .files import create_new, written_size
from .job import folders
from .processes import confined as confined_program
from .processes import ended_soon, reaped, resident_bytes, run_processes, stop
from .sandbox import confinement
from ..collector import collector_held
from ..text import decode_bytes
from ..trace import Loader, Trace, program_frames, trace_text

GDB_SIDE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "gdbside", "start.py")
BUILD_FLAGS = ("-std=c++17", "-O0", "-g", "-D_GLIBCXX_ASSERTIONS")
# Every symbol bound when the program starts: a step over a call into a shared library then goes
# straight to it, where gdb would step through the dynamic linker's lazy binding on each first call
# (more than half the time of stepping a run).
LINK_FLAGS = ("-Wl,-z,now",)
# A build says its first errors only: a short source may else make megabytes of them.
DIAGNOSTIC_FLAGS = ("-fmax-errors=20",)
INPUT_BYTES = 1 << 16  # the most a run is given to read on its standard input


@dataclass(frozen=True)
class Recording:
    """How a run ended ("ended", "fault" or "cut"), the sentence that says so (empty for a run that
    ended in main), the trace's text, why the library's checks did not run beside a run that ended
    (None where they did), and the trace, as load reads its text."""

    outcome: str
    sentence: str
    text: str
    unchecked: str = None
    trace: Trace = None


class RecordingError(Exception):
    """The recording itself failed: gdb failed, or a value could not be read."""


class CompileError(Exception):
    """The program does not compile: the compiler's first error as a sentence, its whole text, and its
    diagnostics as g++'s -fdiagnostics-format=json gives them."""

    def __init__(self, sentence, text, diagnostics):
        super().__init__(sentence)
        self.sentence, self.text, self.diagnostics = sentence, text, diagnostics


class FirstLines:
    """The first lines that COMMANDS print (the tools' versions), started at once so that they run
    beside the build, and ended with the recording if it ends first."""

    def __init__(self, commands):
        self.runs = [subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True) for command in commands]

    def lines(self):
        """Waits for each command and returns its first line."""
        lines = []
        for run in self.runs:
            output, _ = run.communicate()
            if run.returncode != 0 or not output:
                raise RecordingError(f"{' '.join(run.args[-2:])} failed with status {run.returncode}")
            lines.append(output.splitlines()[0])
        return lines

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for run in self.runs:
            if run.poll() is None:
                run.kill()
            run.wait()
            run.stdout.close()


# A line of g++'s text: an error at its place (the linker's, gold's, at a line with no column), and a
# place in the program that led into a header.
ERROR_LINE = re.compile(r"^([^:]+):(\d+):(?:(\d+):)? (?:fatal )?error: (.*)")
REQUIRED_HERE = re.compile(r"^[^:]*main\.cpp:(\d+):(\d+):\s+required from here")


def header_errors(diagnostics):
    """For each error of g++'s TEXT in the order given, the place in the program that led to it where it
    stands inside a library header ("main.cpp:5:12: required from here"): [(line, column) or None]."""
    found, here = [], None
    for line in diagnostics.splitlines():
        required = REQUIRED_HERE.match(line)
        if required:
            here = (int(required.group(1)), int(required.group(2)))
        error = ERROR_LINE.match(line)
        if error:
            found.append(None if error.group(1).endswith("main.cpp") else here)
            here = None
    return found


def compile_error(origin, diagnostics):
    """The compiler's first error, with its line and the source line under it; one inside a library
    header at the line of the program that led to it, in the error's own words."""
    lines = diagnostics.splitlines()
    places = iter(header_errors(diagnostics))
    for index, line in enumerate(lines):
        match = ERROR_LINE.match(line)
        if match and match.group(1).endswith("main.cpp"):
            place = ":".join(part for part in match.group(2, 3) if part)
            shown = [f"{origin}:{place}: error: {match.group(4)}"]
            shown += [text for text in lines[index + 1:index + 3] if re.match(r"^\s*\d* *\|", text)]
            return "\n".join(shown)
        if match:
            place = next(places, None)
            if place is not None:
                header = os.path.basename(match.group(1))
                return (f"{origin}:{place[0]}:{place[1]}: error: {match.group(4)} (inside the library's {header}, "
                        "which this line calls)")
    return "\n".join(lines[:5]) or "the compiler failed with no message"


@functools.lru_cache(maxsize=1)
def library_headers():
    """The paths of the library's headers that have sub-steps (library.py's header_lines), as the
    compiler finds them, by name; None where it cannot say, and the recorder asks gdb."""
    names = ("stl_heap.h", "stl_tree.h", "hashtable.h")
    text = "".join(f"#include <bits/{name}>\n" for name in names)
    run = subprocess.run(["g++", *BUILD_FLAGS, "-E", "-x", "c++", "-"], input=text, capture_output=True, text=True,
                         check=False)
    found = {}
    for path in re.findall(r'^# \d+ "([^"]+)"', run.stdout, re.M):
        name = os.path.basename(path)
        if name in names and os.path.isabs(path):
            found.setdefault(name, os.path.realpath(path))
    return found if len(found) == len(names) else None


def json_diagnostics(launcher, copy, compile_flags, seconds):
    """The diagnostics of COPY as g++ gives them with -fdiagnostics-format=json, its file named main.cpp,
    or [] if it cannot within SECONDS."""
    command = launcher + ["g++", *BUILD_FLAGS, *compile_flags, *DIAGNOSTIC_FLAGS, "-fsyntax-only", copy]
    try:
        run = subprocess.run(command[:-1] + ["-fdiagnostics-format=json", copy], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, errors="replace", check=False, timeout=seconds)
        # The JSON first, then what the driver says as text (a fatal error: "compilation terminated.").
        found, _ = json.JSONDecoder().raw_decode(run.stderr.replace(json.dumps(copy)[1:-1], "main.cpp").lstrip() or "[]")
        found = found if isinstance(found, list) else []
    except (json.JSONDecodeError, subprocess.TimeoutExpired):
        return []
    if any(isinstance(d, dict) and d.get("kind") == "error" and not in_program(d) for d in found):
        # g++'s JSON leaves out the place in the program that led into a header; its text has it.
        try:
            text = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  errors="replace", check=False, timeout=seconds).stderr
        except subprocess.TimeoutExpired:
            return found
        places = iter(header_errors(text.replace(copy, "main.cpp")))
        for diagnostic in found:
            if isinstance(diagnostic, dict) and diagnostic.get("kind") == "error":
                place = next(places, None)
                if place is not None and not in_program(diagnostic):
                    diagnostic.setdefault("children", []).insert(0, {
                        "kind": "note", "message": "required from here",
                        "locations": [{"caret": {"file": "main.cpp", "line": place[0], "byte-column": place[1]}}]})
    return found


def in_program(diagnostic):
    """Whether one of DIAGNOSTIC's own locations is in the program."""
    return any(isinstance(location, dict) and isinstance(location.get("caret"), dict) and
               location["caret"].get("file") == "main.cpp" for location in diagnostic.get("locations") or [])


def as_bytes(text):
    """TEXT (bytes, or text that holds a byte not UTF-8 as a lone surrogate) as bytes."""
    return text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")


def lint(source_text, launcher=None, compile_flags=(), seconds=10, precompiled=None):
    """The compiler's diagnostics of SOURCE_TEXT, as CompileError's, without building or running it:
    LAUNCHER, COMPILE_FLAGS and PRECOMPILED as record's, within SECONDS."""
    source_bytes = as_bytes(source_text)
    with tempfile.TemporaryDirectory(prefix="lint-") as work:
        copy = os.path.join(work, "main.cpp")
        with create_new(copy) as out:
            out.write(source_bytes)
        with confinement(launcher, work) as confined:
            header = precompiled.flags(source_bytes, [*BUILD_FLAGS, *compile_flags]) if precompiled else []
            return json_diagnostics(confined.prefix, copy, [*compile_flags, *header], seconds)


def final_step(last, event, sentence, **more):
    """The step that ends a faulty or cut run: the last state recorded (the step LAST, as the trace's
    file writes it, or None), with EVENT and its sentence."""
    last = dict(last) if last is not None else {"line": 0, "out": "", "stack": []}
    last.update(event=event, out="", **more)
    last[event] = {"sentence": sentence}
    return last


@dataclass
class Watch:
    """What the driver watches while gdb runs: the time, the output, the trace and the memory."""

    limits: object
    group: object = None  # the run's control group, where it has one (cgroups.Group)
    reader: object = None  # the job's StepsReader, given what gdb wrote at each look, if any
    started: float = field(default_factory=time.monotonic)

    LOOK = 0.05  # seconds between two looks
    # Seconds between two reads of the steps while they come: read as gdb writes them, not as a look's
    # heap of a twentieth of a second of them, which the recording waited for at its end.
    SOON = 0.005
    FIND_EVERY = 8  # looks between two searches for the run's processes

    def cut(self, gdb, job, checked=None):
        """Waits for gdb to end, and cuts the run at its limits of time, output, standard error, the
        trace's size and memory: returns the limit that cut it, or None. The memory is of everything the
        recording runs: its group's where it has one, else the resident memory of gdb and the program,
        the CHECKED copy (a CheckedRun, whose program it lets start once the recorded one has, and ends
        with a cut) and the driver itself."""
        cut = None
        try:
            cut = self.watch(gdb, job, checked)
            return cut
        finally:
            if checked is not None:
                if cut is None:
                    checked.allow()  # a run over before its first step was seen is checked all the same
                else:
                    # A cut run is over: a copy not yet started would take the whole time limit again
                    # after it, and one still running is past where the recording reached.
                    checked.cancel()

    def watch(self, gdb, job, checked):
        """cut's looks, until gdb ends or a limit is passed."""
        memory = self.limits.memory << 20
        steps = job.path(jobs.STEPS)
        files = (("output", job.path(jobs.STDOUT), self.limits.output), ("error", job.path(jobs.STDERR),
                 self.limits.output), ("trace", steps, self.limits.trace_bytes))
        looks, took, looked = 0, False, 0.0
        # The driver's own memory as it was when the run started: the steps it reads meanwhile (about
        # 4 KiB a step) are what it read once the run had ended before, which this bound never weighed.
        own = resident_bytes([os.getpid()])
        with ended_soon(gdb) as ended:
            while gdb.poll() is None:
                ended(self.SOON if took else self.LOOK)
                took = self.reader is not None and self.reader.take()
                if time.monotonic() - looked < self.LOOK:
                    continue
                looked = time.monotonic()
                if time.monotonic() - self.started > self.limits.seconds:
                    return "seconds"
                if checked is not None and written_size(steps) > 0:
                    checked.allow()  # the recorded program has made its first step
                for limit, path, most in files:
                    if written_size(path) > most:
                        return limit
                if self.group is not None:
                    held = self.group.memory()
                else:
                    # The processes below the run's reaper at every look; a search of all /proc for their
                    # sessions' (milliseconds on a busy machine) a few times a second.
                    sessions = looks % self.FIND_EVERY == 0
                    looks += 1
                    pids = run_processes(gdb.pid, sessions)
                    if checked is not None and checked.pid is not None:
                        pids += run_processes(checked.pid, sessions)
                    held = resident_bytes(pids) + own
                if held > memory:
                    return "memory"
        if self.group is not None and self.group.out_of_memory():
            return "memory"  # the kernel's own bound, passed between two looks
        return None


def build_failure(name, origin, build, diagnostics, group, limits):
    """The error of a build that failed: a CompileError where the compiler (or the assembler, or the
    linker) refused the program, else a RecordingError (its launcher could not run it, or it passed the
    memory limit)."""
    if group is not None and group.out_of_memory():
        return RecordingError(f"the build of {name} passed the limit of {limits.memory} MiB on the memory, "
                              "and was ended")
    said = build.stderr
    assembler = re.search(r"^[^\n]*: Error: (.*)$", said, re.M) if "Assembler messages:" in said else None
    if assembler:
        return CompileError(f"{name} does not compile:\n{origin}: the assembler refused it: {assembler.group(1)}",
                            said, diagnostics)
    if "error:" not in said and not any(isinstance(d, dict) and d.get("kind") in ("error", "fatal error")
                                        for d in diagnostics):
        # Not the compiler's verdict on the program: its launcher (a sandbox) could not run it.
        return RecordingError(f"the build of {name} could not run: {said.strip()[:500]}")
    return CompileError(f"{name} does not compile:\n{compile_error(origin, said)}", said, diagnostics)


class Build:
    """The build COMMAND, started at once; `done` waits for it within the time limit."""

    def __init__(self, command):
        self.command, self.started, self.ended = command, time.monotonic(), False
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, errors="replace")

    def done(self, name, limits):
        """Its CompletedProcess once it ends, or RecordingError where it passes LIMITS' time from its start."""
        try:
            out, err = self.process.communicate(timeout=max(0, limits.seconds - (time.monotonic() - self.started)))
        except subprocess.TimeoutExpired as error:
            self.end()
            raise RecordingError(f"the build of {name} took longer than the limit of {limits.seconds} s, and was "
                                 "ended") from error
        self.ended = True
        return subprocess.CompletedProcess(self.command, self.process.returncode, out, err)

    def end(self):
        """Ends it, where it still runs (the recording ended before the build did)."""
        if not self.ended:
            self.ended = True
            self.process.kill()
            self.process.communicate()


def record(source_text, name, origin, limits, launcher=None, compile_flags=(), precompiled=None, stdin=b"",
           each_step=None):
    """Builds SOURCE_TEXT (bytes, or text) and records its run under gdb: a Recording. NAME is the
    run's name, ORIGIN the label the source is known by (in a compile error), LIMITS how far it may go;
    LAUNCHER, what runs the program's code (its builds, gdb, the checked build): a command prefix, a
    function that gives one or a sandbox.Confined from the recording's work folder (a sandbox that binds
    it); COMPILE_FLAGS, more flags for its builds; PRECOMPILED, the PrecompiledHeaders its builds may use
    (read in the launcher: a sandbox binds their folder); STDIN, what the program reads as its standard
    input (bytes or text, at most INPUT_BYTES; none: /dev/null), given to the checked build too;
    EACH_STEP, a function given each step of the trace as it is read (as the Trace holds it), in
    order, while the run goes on (a page's Draft), then the steps the driver makes (a fault's, a cut's)
    where the run ends. Raises CompileError or RecordingError.
    Installs no signal handler, so it may run off the main thread. Whatever the run wrote is removed
    when it returns, and nothing it started is left running."""
    source_bytes, input_bytes = as_bytes(source_text), as_bytes(stdin)
    if len(input_bytes) > INPUT_BYTES:
        raise RecordingError(f"the standard input of {name} is {len(input_bytes)} bytes, more than {INPUT_BYTES}")
    with tempfile.TemporaryDirectory(prefix="trace-") as work, contextlib.ExitStack() as ending:
        copy = os.path.join(work, "main.cpp")
        with create_new(copy) as out:
            out.write(source_bytes)
        # The input in the driver's part of the work folder: the run reads it, and can never write it.
        given = os.path.join(work, "input") if input_bytes else ""
        if given:
            with create_new(given) as out:
                out.write(input_bytes)
        # The program runs in a folder of its own (RUN), not where the recorder was started; its tools
        # write in OUT; the rest of the work folder is the driver's alone.
        confined = ending.enter_context(confinement(launcher, work))
        out_folder, folder = folders(work)
        launcher, group = confined.prefix, confined.group
        # g++'s version asked beside the build; gdb's the recording's own gdb says in its result (a gdb
        # started only to say it spends a tenth of a second of processor starting).
        versions = ending.enter_context(FirstLines([launcher + ["g++", "--version"]]))
        binary = os.path.join(out_folder, name)
        flags = [*BUILD_FLAGS, *compile_flags]
        header = precompiled.flags(source_bytes, flags) if precompiled else []
        # The checked build beside the recorded one, not after it: it takes longer than the build and
        # gdb's start together, and would else be the last to end. Ended with the recording.
        checked = CheckedRun(work, copy, limits, launcher, compile_flags, folder,
                             precompiled.flags(source_bytes, [*CHECKED_FLAGS, *compile_flags]) if precompiled else (),
                             given)
        checked.start()
        ending.callback(checked.join, timeout=limits.seconds + 30)
        ending.callback(checked.cancel)
        # The recorded build started before the job is written and gdb started, which it need not wait for.
        def built_with(header):
            return Build(launcher + ["g++", *flags, *header, *DIAGNOSTIC_FLAGS, copy, *linker_flags(), *LINK_FLAGS,
                                     "-o", binary])
        building = built_with(header)
        ending.callback(building.end)
        # The library's headers found by a run of the preprocessor beside the builds, and told to gdb as it
        # is told to go: gdb's start no longer waits for that run (0.04-0.1 s), which it did while they were
        # written into the job.
        finding = threading.Thread(target=library_headers, daemon=True)
        finding.start()
        job = jobs.Job(source=copy, binary=binary, work=work, limits=limits, folder=folder,
                       confine=tuple(confined_program(folder, limits)), input=given)
        job_path = os.path.join(work, "job.json")
        with create_new(job_path) as out:
            out.write(job.text().encode("utf-8"))
        # gdb starts beside the build, and waits for it (job.py's go): its own start, before it can load
        # the program, is a tenth of a second that the build need not wait for. Its Python keeps the gdb
        # side's bytecode as any import does (a sandbox's copy is compiled as it is made): compiled again
        # at each start, it was a third of that.
        with create_new(os.path.join(work, "gdb.log")) as log:
            gdb = subprocess.Popen(reaped(launcher, ["gdb", "-batch", "-nx", "-x", GDB_SIDE, "-ex", f"record-run {job_path}"]),
                                   cwd=folder,
                                   stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        # Ended where the recording ends before gdb is watched (its build failed or raised): a gdb never
        # told to go leaves at the end of its input, and stop() ends whatever is left of it.
        ending.callback(lambda: gdb.returncode is None and stop(gdb))
        ending.callback(gdb.stdin.close)
        built = building.done(name, limits)
        if built.returncode != 0 and header and not os.path.exists(header[-1] + ".gch"):
            # The header was put aside as the build began (a cache's, out of date): built again without.
            header = []
            rebuilding = built_with(header)
            ending.callback(rebuilding.end)
            built = rebuilding.done(name, limits)
        if built.returncode != 0:
            raise build_failure(name, origin, built, json_diagnostics(launcher, copy, [*compile_flags, *header],
                                                                      limits.seconds), group, limits)
        finding.join()
        try:
            gdb.stdin.write(jobs.go_line(library_headers()))
            gdb.stdin.close()
        except OSError:
            pass  # gdb has ended already: the watch finds it ended, and the recording fails with its log
        # The steps read as gdb writes them: a long run's are read while it runs, not all after it;
        # read, and written again as the trace's text, with the collector's full collections held
        # back: a long run's steps are millions of lists and dicts that each would walk (two thirds of
        # the time of reading and writing 100,000 steps).
        ending.enter_context(collector_held())
        loader = Loader(each_step)
        reader = jobs.StepsReader(job, confined.owner, loader)
        ending.callback(reader.close)
        try:
            cut = Watch(limits, group, reader).cut(gdb, job, checked)
        except (OSError, ValueError) as error:
            raise RecordingError(f"the recording of {name} could not be read: {error}") from error
        stop(gdb)  # gdb, the program and whatever the program started, in any session
        if cut is not None and group is not None:
            group.end()  # and the checked copy with them: the run is over
        try:
            result = jobs.read_result(job, confined.owner)
            if cut is None and result is not None and result["outcome"] == "cut":
                # Cut at its steps or its output: the checked copy, far faster, is past where the
                # recording reached, and would else run on to its own time limit.
                checked.cancel()
            checked.join(timeout=limits.seconds + 30)
            steps = reader.all()
        except (OSError, ValueError) as error:
            raise RecordingError(f"the recording of {name} could not be read: {error}") from error
        if cut is None and result is None:
            with open(os.path.join(work, "gdb.log"), "rb") as log:
                tail = decode_bytes(log.read()[-3000:])
            if group is not None and group.out_of_processes():
                # The program, or its checked copy, used up the run's processes: gdb, or what starts
                # it, was refused one.
                raise RecordingError(f"the recording of {name} failed: its processes and threads reached the "
                                     f"sandbox's limit of {group.tasks}, and it could not go on:\n{tail}")
            raise RecordingError(f"the recording of {name} failed:\n{tail}")
        gdb_version = said_version(result)
        if cut is not None:
            result = {"outcome": "cut", "limit": cut}
        if result["outcome"] == "cut":
            result["sentence"] = limits.cut_sentence(result["limit"], steps[-1]["line"] if steps else 0)
        skipped = unchecked(checked, result)
        steps, result = with_checked(steps, result, checked.report, limits, reader.packed)
        (gcc_version,) = versions.lines()
        if gdb_version is None:  # gdb was ended before it could say it (a cut of the driver's)
            with FirstLines([launcher + ["gdb", "--version"]]) as asked:
                (gdb_version,) = asked.lines()
        header = {
            "program": name,
            "recorded_with": {"gdb": gdb_version, "gcc": gcc_version},
            "outcome": result["outcome"],
            "source": decode_bytes(source_bytes),
        }
        if input_bytes:
            header["input"] = decode_bytes(input_bytes)
        skipped = skipped if result["outcome"] == "ended" else None
        if skipped:
            header["unchecked"] = skipped  # why the library's checks did not run beside it
        sentence = result.get("sentence", "") if result["outcome"] != "ended" else ""
        if result["outcome"] == "ended" and steps and steps[-1].get("end", {}).get("before_main"):
            sentence = (f"the program ended before main, with exit status {steps[-1]['end']['status']}: a global "
                        "object's constructor ended it")
        text = trace_text(header, steps, reader.lines)
        # The trace as its text reads: the steps read as they are, then those the driver made (read
        # after the steps before them, as in the text).
        kept = next((index for index, step in enumerate(steps) if id(step) not in reader.lines), len(steps))
        loader.keep(kept)
        for step in steps[kept:]:
            loader.add(step)
        try:
            trace = loader.trace(header)
        except ValueError as error:
            raise RecordingError(f"the recording of {name} could not be read: {error}") from error
        return Recording(outcome=result["outcome"], sentence=sentence, text=text, unchecked=skipped, trace=trace)


def said_version(result):
    """The version of gdb that the gdb side wrote in its RESULT (untrusted: the run's user wrote it),
    where it is one short line; else None."""
    version = (result or {}).pop("gdb", None)
    if isinstance(version, str) and 0 < len(version) <= 200 and version.isprintable():
        return version
    return None


def with_checked(steps, result, report, limits, packed):
    """The steps and the result once the checked build's REPORT is weighed: a fault it found that the
    recorded build ran through ends the steps where the program reached it. PACKED gives a step of
    STEPS as the trace's file writes it: the step the driver makes is written so, after it."""
    if report and report.get("signal") and (result["outcome"] != "ended" or not steps):
        report = None  # a run that faulted or was cut ends as the recording saw it (its copy ended with it)
    if report and report.get("signal"):
        # A signal that gdb takes for its own (a SIGTRAP) ended the checked build: said at the end.
        sentence = (f"stopped by the signal {report['signal']}: run outside the debugger, the program died of "
                    f"it, while under gdb, which takes it for its own, the run went on to its end")
        last = dict(final_step(packed(steps[-2]) if len(steps) > 1 else None, "fault", sentence), out=steps[-1]["out"],
                    written=steps[-1]["written"])
        return steps[:-1] + [last], {"outcome": "fault", "sentence": sentence}
    index = attach_checked(steps, report)
    if report and index is None and result["outcome"] == "ended":
        # Found, but not at a line the trace reached in the same calls: said at the end.
        index = len(steps) - 1
    if result["outcome"] == "fault" and index is not None:
        # The recorded run's own fault, with its own message, stands unless the checked build found
        # one that the recorded build ran through before it.
        origin = len(steps) - 1
        while origin > 0 and steps[origin - 1]["line"] == steps[-1]["line"]:
            origin -= 1
        if index >= origin or not memory_error(report):
            index = None
    if index is not None and result["outcome"] == "cut" and index == len(steps) - 1:
        index = None
    if index is not None:
        step = steps[index]
        frames = program_frames(step)
        function = re.sub(r"\(.*", "", frames[-1]["function"]) if frames else "?"
        sentence = checked_sentence(report, step["line"], function, limits.stack_kib)
        steps = steps[:index] + [final_step(packed(steps[index]), "fault", sentence,
                                            report=report["text"][:STDERR_KEPT])]
        return steps, {"outcome": "fault", "sentence": sentence}
    if result["outcome"] == "cut":
        steps = steps + [final_step(packed(steps[-1]) if steps else None, "cut", result["sentence"],
                                    limit=result["limit"])]
    return steps, result
