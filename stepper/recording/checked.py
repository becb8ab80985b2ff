# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The checked build: the same copy of the program built with the library's
debug mode and the sanitizers, run once outside gdb beside the recording. A
fault it reports that the recorded build runs through cuts the trace where
the program reaches it.
"""

import functools
import os
import re
import shutil
import signal
import subprocess
import threading
import time

from .files import create_new
from .job import OUT
from .processes import Stoppable, confined, ended_soon, reaped, stop
from ..text import decode_bytes, last_name

# What the sanitizers and the libraries write when they find a fault, at the start of a line; the
# program's own words, however alike, are not among them.
SANITIZER_BANNER = re.compile(r"^==\d+==ERROR: (Address|UndefinedBehavior)Sanitizer|^\S+:\d+:\d+: runtime error: ", re.M)
# The library's debug mode and assertions, an uncaught exception, glibc's assert: each ends in abort().
ABORT_BANNER = re.compile(r"^/\S*/c\+\+/\S+:\d+:(\s*\n)?Error: |^/\S*/c\+\+/\S+:\d+: .*: Assertion '.*' failed|"
                          r"^terminate called after throwing an instance of |^\S+:\d+: .*: Assertion `.*' failed", re.M)


# The checked build's flags: the library's debug mode, the address and undefined-behaviour sanitizers;
# the debugging information of functions and lines alone (-g1), which is all a fault's report names
# (the build with all of it took a fifth longer). Three of the undefined-behaviour checks are left out,
# which cost a third of the build (in every function of the library the program instantiates, each
# member reached through a pointer checked) and find next to nothing the run does not: a null pointer
# read or written through stops the recorded run itself (a segmentation fault), and the address
# sanitizer's run too; a misaligned access and pointer arithmetic that wraps around the address space
# are not a first program's faults. What is lost: a member function called on a null pointer that
# reads no member runs on, as it does in a plain build.
CHECKED_FLAGS = ("-std=c++17", "-O0", "-g1", "-D_GLIBCXX_DEBUG", "-fsanitize=address,undefined",
                 "-fno-sanitize=null,alignment,pointer-overflow", "-fno-omit-frame-pointer")


@functools.lru_cache(maxsize=1)
def linker_flags():
    """The flags that choose the linker of a run's builds: gold where it is installed, which links a
    program built with -g in a third of the time of the default linker (a tenth of a second of a build
    that a recording waits for); else none, and the compiler's default links it."""
    return ("-fuse-ld=gold",) if shutil.which("ld.gold") else ()


class CheckedRun(threading.Thread):
    """Builds and runs the checked build of the program once, outside gdb, beside the recording."""

    def __init__(self, work, source_path, limits, launcher=(), compile_flags=(), folder=None, header=(), stdin=""):
        super().__init__(daemon=True)
        self.stdin = stdin  # the file it reads as its standard input, if any (the driver's, never the run's)
        self.header = list(header)  # the flags that give its build a precompiled header, if any
        self.work, self.source_path, self.limits = work, source_path, limits
        self.folder = folder or work  # the folder the program runs in
        self.launcher, self.compile_flags = list(launcher), list(compile_flags)
        self.report = None  # the report of a fault it found: its text, the program's frames, the output length
        self.pid = None  # the checked copy's process, once it runs
        self.build = Stoppable()  # its build, which the recording may end
        # Why its checks did not run, where they did not (its build failed or took too long, it passed a
        # limit): said on the page of a run that ended, never dropped silently.
        self.skipped = None
        self.status, self.said = None, ""  # its exit status, once it ended, and its first line on stderr
        # Set once the recorded program has started (or its recording ended): the two share the run's
        # bound on processes, and a copy that forked without end first would leave gdb none to start.
        self.recorded_started = threading.Event()

    def allow(self):
        """Lets it start its program: the recorded one has started, or the recording is over."""
        self.recorded_started.set()

    def cancel(self):
        """Ends it, built or not: the recording it was beside has ended without it (a compile error)."""
        self.build.end()

    def finished(self, run, outputs):
        """Waits for RUN to end within the time limit, its OUTPUTS (files) within the output limit;
        returns whether it did."""
        started = time.monotonic()
        with ended_soon(run) as ended:
            while run.poll() is None:
                if time.monotonic() - started > self.limits.seconds or self.build.ended:
                    return False
                if any(os.path.getsize(path) > self.limits.output for path in outputs if os.path.exists(path)):
                    return False
                ended(0.05)
        return True

    def built(self, binary, build_err):
        """Builds the checked binary, its errors in BUILD_ERR: whether it built, or None where the recording
        ended first or the build passed the time limit (said in skipped)."""
        with create_new(build_err) as err:
            building = self.build.start(self.launcher + ["g++", *CHECKED_FLAGS, *self.compile_flags, *self.header,
                                                         self.source_path, *linker_flags(), "-o", binary],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        if building is None:
            return None  # the recording ended first (a compile error)
        try:
            built = building.wait(timeout=self.limits.seconds) == 0
        except subprocess.TimeoutExpired:
            building.kill()
            building.wait()
            self.skipped = f"its build took longer than the limit of {self.limits.seconds} s"
            return None
        return None if self.build.ended else built

    def run(self):
        binary = os.path.join(self.work, OUT, "checked")
        build_err = os.path.join(self.work, "checked-build.err")
        built = self.built(binary, build_err)
        if built is False and self.header and not os.path.exists(self.header[-1] + ".gch"):
            # Its header was put aside as the build began (a cache's, out of date): built again without.
            self.header = []
            os.unlink(build_err)
            built = self.built(binary, build_err)
        if built is None:
            return
        if not built:
            # The libraries may lack a sanitizer: the run goes on without the checks, and says so.
            self.skipped = f"its build failed: {first_error(build_err)}"
            return
        while not self.recorded_started.wait(0.05):
            if self.build.ended:
                return
        # Its variables given inside the launcher, which may clear the environment (a sandbox); its
        # memory bounded by the sanitizer's own option, which ends it past the recording's limit.
        variables = [f"ASAN_OPTIONS=detect_leaks=0:handle_abort=1:verify_asan_link_order=0:symbolize=1:"
                     f"hard_rss_limit_mb={self.limits.memory}", "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"]
        stdbuf = shutil.which("stdbuf")
        command = reaped(self.launcher, ["env", *variables] + confined(self.folder, self.limits, stack=False) +
                         ([stdbuf, "-o0"] if stdbuf else []) + [binary])
        out_path, err_path = os.path.join(self.work, "checked.out"), os.path.join(self.work, "checked.err")
        with create_new(out_path) as out, create_new(err_path) as err, \
                open(self.stdin or os.devnull, "rb") as given:
            run = subprocess.Popen(command, stdin=given, stdout=out, stderr=err, start_new_session=True, cwd=self.folder)
        self.pid = run.pid
        try:
            if not self.finished(run, (out_path, err_path)):
                # Past a limit: where the recording passed it too, it says so; else this is said.
                self.skipped = "it did not end within the limits of time and output"
                return
        finally:
            stop(run)  # and whatever it started
        with open(err_path, "rb") as err:
            report = decode_bytes(err.read(1 << 16))
        self.status = run.returncode
        self.said = next((line for line in report.splitlines() if line.strip()), "")[:300]
        died = signal.Signals(-run.returncode).name if run.returncode < 0 and -run.returncode in \
            signal.valid_signals() else None
        if "hard rss limit exhausted" in report:
            self.skipped = f"it passed the limit of {self.limits.memory} MiB on the memory"
            return
        if run.returncode == 0:
            return
        if not SANITIZER_BANNER.search(report) and not (died == "SIGABRT" and ABORT_BANNER.search(report)):
            if died and died != "SIGABRT":
                # Killed by a signal that gdb may take for its own (a SIGTRAP): said at the end.
                self.report = {"text": report, "frames": [], "written": os.path.getsize(out_path), "signal": died}
            return
        frames = [(function, int(line)) for function, line in
                  re.findall(r"#\d+ 0x[0-9a-f]+ in (.+?) " + re.escape(self.source_path) + r":(\d+)", report)]
        ub = re.search(re.escape(self.source_path) + r":(\d+):\d+: runtime error: (.*)", report)
        if ub and not frames:
            frames = [("", int(ub.group(1)))]
        self.report = {"text": report, "frames": frames, "written": os.path.getsize(out_path)}


def first_error(path):
    """The first line of the compiler's words in PATH that says an error, else its first line."""
    with open(path, "rb") as err:
        lines = decode_bytes(err.read(1 << 16)).splitlines()
    found = next((line for line in lines if "error" in line), lines[0] if lines else "with no message")
    return found.strip()[:300]


def unchecked(checked, result):
    """Why the library's checks did not run beside a run with RESULT (the gdb side's), or None: only a
    run that ended is weighed (a fault or a cut says more), and one whose checked copy ended otherwise
    than it did, with no fault found, did not run as the program did (a sanitizer that could not start)."""
    if result.get("outcome") != "ended":
        return None
    if checked.skipped:
        return checked.skipped
    if checked.report is None and checked.status is not None and checked.status != result.get("status"):
        said = f": {checked.said}" if checked.said else ""
        return f"it ended with status {checked.status}, the program with {result.get('status')}{said}"
    return None


def attach_checked(steps, report):
    """Cuts STEPS at the step where the checked build's fault happened: the same line, within the same
    calls of the program, with the same output so far. Returns the index of that step, or None."""
    if not report or not report["frames"]:
        return None
    line = report["frames"][0][1]
    wanted = [last_name(function) for function, _ in report["frames"]]
    candidates = [i for i, step in enumerate(steps) if step["line"] == line and step.get("event") != "sub-step"]
    for exact in (True, False):
        for i in candidates:
            step = steps[i]
            names = [last_name(frame["function"]) for frame in reversed(step["stack"]) if not frame.get("library")]
            same_calls = not wanted[0] or names == wanted[:len(names)]
            if same_calls and (not exact or step["written"] == report["written"]):
                return i
    return None
