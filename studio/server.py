# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The studio's web server (Tornado): one learner's, on the machine's
loopback only, for a browser that has its token.

Every request is checked before it is served: its Host must be the
studio's own address (a page of another site that resolves its own name to
127.0.0.1 is refused), and for anything but a GET, the studio's own Origin.
No cookie is set or read: a cookie of 127.0.0.1 goes to every server on
the loopback, whatever its port. The token, given once in the printed
address, is traded by the studio's page (POST /session) for the secret of
this start, which the page keeps in its tab's session storage and sends in
the SECRET header of every call of the API. The run's pages are served at
addresses no one can guess, to a sandboxed frame that can neither read the
secret nor call the API.
"""

import dataclasses
import difflib
import hmac
import json
import logging
import os
import re
import secrets
import shutil
import subprocess
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import tornado.ioloop
import tornado.web

import stepper
from stepper import Limits
from stepper.recording.limits import BOUNDS

from . import editor
from .runs import MAX_SOURCE, Refused, Runs, version_of

HERE = os.path.dirname(os.path.abspath(__file__))
CODEMIRROR = "/usr/share/javascript/codemirror"
SECRET = "X-Studio-Secret"  # the request header that carries the secret of this start
# The studio's own pages: its script and styles from its own files only, no inline code, no frame
# of it elsewhere; the run's page in a frame of its own origin.
POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
          "frame-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")
# The run's page: sandboxed (an origin of its own, no storage of the studio's, no API) even when opened alone.
PAGE_POLICY = "sandbox allow-scripts; frame-ancestors 'self'"
LOG = logging.getLogger("studio")
PAGES_KEPT = 4  # the run pages kept; an older one is no longer shown and is removed
OUTPUT_SAID = 4096  # the characters of a run's output that /run's answer holds (the page has it whole)
LINT_SECONDS = 10
MOST_STEPS = 1_000_000  # the most steps a learner may ask one run of the studio to record


def log_safe(text):
    """TEXT as the studio's log may show it on a terminal: each control character but the line end and
    the tab, and each lone surrogate (a byte that was not UTF-8), written as an escape."""
    return re.sub(r"[\x00-\x08\x0b-\x1f\x7f-\x9f\ud800-\udfff]",
                  lambda found: f"\\x{ord(found.group()):02x}" if ord(found.group()) < 0x100
                  else f"\\u{ord(found.group()):04x}", text)


def studio_limits(given, most_steps):
    """The GIVEN limits as the studio's runs have them: a run cut at its steps says how to raise them
    here (the studio's button, up to MOST_STEPS), not a variable; one cut at another limit, that the
    limit is the studio's, which a learner in the browser does not set."""
    raised = {name: f"{variable}, set where the studio is started, raises it" for name, (_, _, variable) in BOUNDS.items()}
    raised.update(given.raised_by)
    raised["steps"] = f"More steps, beside Run, records it again with more, up to {most_steps}"
    return dataclasses.replace(given, raised_by=raised)


class Studio:
    """The studio's state: its token and secret, the runs, the sandbox, the pages made, the run
    recording."""

    def __init__(self, repository, state, port, sandboxed, limits=None):
        self.repository, self.port = repository, port
        self.token = secrets.token_hex(24)
        self.secret = secrets.token_hex(32)
        self.runs = Runs(repository, state)
        given = limits or Limits()
        self.most_steps = max(MOST_STEPS, given.steps)
        self.limits = studio_limits(given, self.most_steps)
        # The precompiled headers of the programs' standard includes, read by every run's builds and
        # made in the sandbox; those of every run's source made at the start, before its first Run.
        self.precompiled = stepper.PrecompiledHeaders()
        self.sandbox = stepper.Sandbox(readable=[self.precompiled.folder], memory_bytes=self.limits.memory << 20) \
            if sandboxed else None
        self.precompiled.launcher = self.sandbox.launcher if self.sandbox else None
        self.precompiled.warm([self.runs.source(name).encode("utf-8", "surrogateescape") for name in self.runs.original])
        self.pages_dir = tempfile.mkdtemp(prefix="studio-pages-")
        self.pages = []  # the ids of the pages made, oldest first
        self.lock = threading.Lock()
        self.recording_lock = threading.Lock()  # held by the one run recording
        self.asked = 0  # the number of the last Run asked for
        self.running = None  # the number of the Run that records (it holds recording_lock)
        self.recording = None  # (number, its Confined) of the run recording
        self.ended = set()  # the numbers of the runs a newer Run ended
        self.executor = ThreadPoolExecutor(max_workers=4)  # the Runs: one records, the others wait
        self.linter = ThreadPoolExecutor(max_workers=2)
        self.traces = {}  # name -> the trace of its last run here, to open the next run where it was
        self.committed_runs = {}  # name -> the committed trace it parts from (None for one of its own)

    def hosts(self):
        return {f"127.0.0.1:{self.port}", f"localhost:{self.port}", f"[::1]:{self.port}"}

    def bounds_words(self):
        """What the studio's page says of how runs are bounded, where it is less than a sandbox and a
        control group each: None where it is not."""
        if self.sandbox is None:
            return "Started with --no-sandbox: the programs run with all your rights."
        if not self.sandbox.bounded_per_run:
            return ("No control group of its own for each run here (neither the cgroup file system nor systemd's "
                    "user manager): a run's memory and processes are bounded per user only.")
        return None

    def close(self):
        self.end_recording()
        self.executor.shutdown(wait=False, cancel_futures=True)
        self.linter.shutdown(wait=False, cancel_futures=True)
        self.precompiled.close()
        shutil.rmtree(self.pages_dir, ignore_errors=True)
        if self.sandbox:
            self.sandbox.close()

    def launcher(self, number):
        """The recorder's launcher of the run NUMBER: the sandbox's, the run noted as the one recording."""
        def launch(work):
            with self.lock:
                if number in self.ended:
                    raise stepper.RecordingError("ended by a newer Run")  # before it started a process
                confined = self.sandbox.launcher(work) if self.sandbox else stepper.Confined([], work=work)
                self.recording = (number, confined)
            return confined
        return launch

    def end_recording(self):
        """Ends the run still recording, if one is: every process of its group (or of its work folder, where
        it has none), the sandbox and what runs in it. Its record() then returns, and the next may start."""
        with self.lock:
            if self.running is not None:
                self.ended.add(self.running)
            recording = self.recording
        if recording is not None:
            recording[1].end()

    def record(self, name, source, at_step, given="", steps=None):
        """Records SOURCE as the run NAME, given GIVEN to read and at most STEPS steps (None: the limit),
        and makes its page: the /run answer. One run at a time: a new Run ends the one recording and
        waits for it to be gone before it starts; of several waiting, the newest alone starts."""
        with self.lock:
            self.asked += 1
            number = self.asked
        self.end_recording()
        with self.recording_lock:
            with self.lock:
                if number != self.asked:
                    return replaced("a newer Run came before it started")
                self.running = number
            try:
                return self.record_one(number, name, source, at_step, given, steps)
            finally:
                with self.lock:
                    self.running = self.recording = None
                    self.ended.discard(number)

    def record_one(self, number, name, source, at_step, given="", steps=None):
        started = time.monotonic()
        limits = dataclasses.replace(self.limits, steps=steps) if steps else self.limits
        origin = f"{name} (edited in the studio)"
        launcher = self.sandbox.launcher if self.sandbox else None
        # The page's drawings made and laid out (by dot, in the sandbox) as the steps come.
        with stepper.Dot(launcher) as dot:
            draft = stepper.Draft(source, dot=dot)
            try:
                return self.drawn(number, name, (source, given), at_step, limits, origin, (draft, dot), started)
            finally:
                draft.close()

    def drawn(self, number, name, program, at_step, limits, origin, drawing, started):
        """record_one's recording of PROGRAM (its source and what it reads) and its page, made by DRAWING
        (its Draft, and the Dot that lays the page out): the answer."""
        (source, given), (draft, dot) = program, drawing
        answer = {"diagnostics": []}
        try:
            recording = stepper.record(source, name.replace("+", "-"), origin, limits,
                                       launcher=self.launcher(number), precompiled=self.precompiled,
                                       stdin=given, each_step=draft.add)
        except (stepper.CompileError, stepper.RecordingError, OSError, subprocess.SubprocessError) as error:
            if number in self.ended:
                return replaced("ended by a newer Run")
            if isinstance(error, stepper.CompileError):
                return dict(answer, outcome="compile-error", sentence=error.sentence,
                            diagnostics=editor.marks(error.diagnostics, source))
            if isinstance(error, stepper.RecordingError):
                # The learner is told its first line; the studio's log keeps the whole (gdb's last words).
                LOG.warning("run %d of %s: %s", number, name, log_safe(str(error)))
                return dict(answer, outcome="failed", sentence=str(error).splitlines()[0])
            # The machine refused the recording a process (the learner's processes used up by a run).
            return dict(answer, outcome="failed", sentence=f"the recording could not start a process: {error}")
        if number in self.ended:
            return replaced("ended by a newer Run")
        # What the page says of the program's other runs holds for its own source only; its links to
        # them open them in the studio (the page asks, the studio opens).
        unedited = source == self.runs.original.get(name)
        try:
            with stepper.collector_held():
                trace = recording.trace
                trace["program"] = name
                run = stepper.analyse(trace)
                page = stepper.render(run, origin, stills=False, links=self.runs.about.get(name) if unedited else None,
                                      dot=dot, draft=draft)
        except stepper.DrawingError as error:
            return dict(answer, outcome="failed", sentence=f"its page could not be drawn: {error}")
        page_id = secrets.token_hex(16)  # the page's address, which no one can guess
        with open(os.path.join(self.pages_dir, f"{page_id}.html"), "x", encoding="utf-8") as out:
            out.write(page.html)
        with self.lock:
            self.pages.append(page_id)
            while len(self.pages) > PAGES_KEPT:
                os.unlink(os.path.join(self.pages_dir, f"{self.pages.pop(0)}.html"))
        if recording.unchecked:
            answer["unchecked"] = recording.unchecked
        answer.update(outcome=recording.outcome, sentence=recording.sentence, page=f"/page/{page_id}",
                      seconds=round(time.monotonic() - started, 2), steps=len(trace["steps"]),
                      output=trace.get("output", "")[:OUTPUT_SAID])
        answer["step"] = same_place(at_step, self.last_trace(name), trace)
        if recording.outcome == "cut" and trace["steps"][-1].get("limit") == "steps" and limits.steps < self.most_steps:
            answer["more_steps"] = min(10 * limits.steps, self.most_steps)  # what More steps asks for
        committed = self.committed(name)
        answer["compared"] = committed is not None  # a program of the learner's own has no original
        if committed:
            answer["parts"] = parting(committed, trace)
        self.traces[name] = trace
        return answer

    def committed(self, name):
        """The committed run that NAME's parts from, read once."""
        if name not in self.committed_runs:
            text = self.runs.committed_trace(name)
            self.committed_runs[name] = stepper.load(text) if text else None
        return self.committed_runs[name]

    def last_trace(self, name):
        return self.traces.get(name)

    def lint(self, source):
        launcher = self.sandbox.launcher if self.sandbox else None
        return editor.marks(stepper.lint(source, launcher=launcher, seconds=LINT_SECONDS, precompiled=self.precompiled),
                            source)


def replaced(words):
    """The /run answer of a Run that gave way to a newer one, with why in WORDS."""
    return {"diagnostics": [], "outcome": "replaced", "sentence": words}


def lines_of(trace):
    return trace["source"].split("\n")


def line_map(old_trace, new_trace):
    """Each line of the old source -> its line in the new, where the line diff keeps it."""
    mapping = {}
    matcher = difflib.SequenceMatcher(a=lines_of(old_trace), b=lines_of(new_trace), autojunk=False)
    for block in matcher.get_matching_blocks():
        for k in range(block.size):
            mapping[block.a + k + 1] = block.b + k + 1
    return mapping


def same_place(step, old_trace, new_trace):
    """The step of NEW_TRACE where the learner was at STEP of OLD_TRACE: the same pass (the k-th step
    at that line) of the line mapped through the line diff, where the new run has it, else the first."""
    if old_trace is None or not isinstance(step, int) or not 0 <= step < len(old_trace["steps"]):
        return 0
    line = old_trace["steps"][step]["line"]
    nth = sum(1 for s in old_trace["steps"][:step] if s["line"] == line)
    new_line = line_map(old_trace, new_trace).get(line)
    at = [i for i, s in enumerate(new_trace["steps"]) if s["line"] == new_line]
    return at[nth] if nth < len(at) else (at[0] if at else 0)


def calls_of(step):
    return [frame["function"] for frame in step["stack"]]


def parting(original, edited):
    """Where the EDITED run first parts from the ORIGINAL: the first step whose line (mapped through the
    line diff), calls or output differ, with both runs' steps and why ("edited": the original's line is
    one the edit changed; "line", "calls", "output"; "ends": one run ends there); None where they never do.
    Where both lines have one number but are other lines, each line's text too (line_text, original_text)."""
    mapping = line_map(original, edited)
    found = None
    for i, (old, new) in enumerate(zip(original["steps"], edited["steps"])):
        why = ("edited" if old["line"] not in mapping else "line" if mapping[old["line"]] != new["line"] else
               "calls" if calls_of(old) != calls_of(new) else "output" if old["out"] != new["out"] else None)
        if why:
            found = {"step": i, "line": new["line"], "original_line": old["line"], "why": why}
            break
    if found is None and len(original["steps"]) != len(edited["steps"]):
        i = max(0, min(len(original["steps"]), len(edited["steps"])) - 1)
        found = {"step": i, "line": edited["steps"][i]["line"], "original_line": original["steps"][i]["line"],
                 "why": "ends"}
    if found is not None and found["line"] == found["original_line"] and found["why"] in ("edited", "line"):
        found["line_text"] = line_text(edited, found["line"])
        found["original_text"] = line_text(original, found["original_line"])
    return found


def line_text(trace, line):
    """The text of LINE (from 1) of TRACE's source, its spaces around taken off."""
    lines = lines_of(trace)
    return lines[line - 1].strip() if 0 < line <= len(lines) else ""


# -- the handlers ---------------------------------------------------------------------------------

class Checked(tornado.web.RequestHandler):
    """Every request: its Host, and for anything but a GET its Origin; the security headers on every
    answer. A handler of the API (API = True) needs the secret of this start too."""

    API = True

    def initialize(self, studio):
        self.studio = studio

    def set_default_headers(self):
        self.set_header("Content-Security-Policy", POLICY)
        self.set_header("X-Content-Type-Options", "nosniff")
        self.set_header("Referrer-Policy", "no-referrer")
        self.set_header("Cache-Control", "no-store")

    def prepare(self):
        studio = self.studio
        if self.request.host not in studio.hosts():
            raise tornado.web.HTTPError(403)
        if self.request.method != "GET":
            if self.request.headers.get("Origin") != f"http://{self.request.host}":
                raise tornado.web.HTTPError(403)
        if self.API:
            given = self.request.headers.get(SECRET, "")
            if not hmac.compare_digest(given.encode("utf-8", "replace"), studio.secret.encode()):
                raise tornado.web.HTTPError(403)

    def body_json(self):
        try:
            data = json.loads(self.request.body or b"{}")
        except ValueError as error:
            raise tornado.web.HTTPError(400) from error
        if not isinstance(data, dict):
            raise tornado.web.HTTPError(400)
        return data

    def refuse(self, refused):
        """Answers a request the runs refused (Refused), with its words for the learner and its status."""
        self.set_status(refused.status)
        self.finish({"error": str(refused)})

    def write_error(self, status_code, **kwargs):
        self.set_header("Content-Type", "application/json; charset=utf-8")
        self.finish({"error": {403: "Forbidden", 400: "Bad request", 404: "Not found", 413: "Too large"}.get(
            status_code, "Error")})


class Home(Checked):
    """The studio's page, which holds no secret: it asks for one with the token of its address."""

    API = False

    def get(self):
        self.set_header("Content-Type", "text/html; charset=utf-8")
        with open(os.path.join(HERE, "static", "studio.html"), encoding="utf-8") as page:
            text = page.read()
        words = self.studio.bounds_words()
        self.finish(text.replace("{{unsandboxed}}", f'<p id="unsandboxed">{words}</p>' if words else ""))


class Session(Checked):
    """The token of the printed address, traded for the secret of this start."""

    API = False

    def post(self):
        given = self.body_json().get("token")
        if not isinstance(given, str) or not hmac.compare_digest(given.encode("utf-8", "replace"),
                                                                 self.studio.token.encode()):
            raise tornado.web.HTTPError(403)
        self.finish({"secret": self.studio.secret})


class RunsList(Checked):
    def get(self):
        try:
            self.finish({"runs": self.studio.runs.listing(), "sandboxed": self.studio.sandbox is not None,
                         "settings": self.studio.runs.settings()})
        except Refused as refused:
            self.refuse(refused)  # a state file that is not the studio's to read: said, with what to do


class Settings(Checked):
    def post(self):
        try:
            self.finish({"settings": self.studio.runs.keep_settings(self.body_json())})
        except Refused as refused:
            self.refuse(refused)


class Source(Checked):
    def get(self):
        name = self.get_query_argument("name", "")
        try:
            runs = self.studio.runs
            source = runs.source(name)
            self.finish({"source": source, "version": version_of(source), "original": runs.original[runs.check(name)],
                         "input": runs.input(name)})
        except Refused as refused:
            self.refuse(refused)


class Save(Checked):
    def post(self):
        data = self.body_json()
        try:
            version = self.studio.runs.save(data.get("name"), data.get("source"), data.get("version"), data.get("input"))
        except Refused as refused:
            self.refuse(refused)
            return
        self.finish({"saved": True, "version": version})


class New(Checked):
    def post(self):
        data = self.body_json()
        try:
            name = self.studio.runs.new(data.get("name"))
        except Refused as refused:
            self.refuse(refused)
            return
        self.finish({"name": name})


class Run(Checked):
    async def post(self):
        data = self.body_json()
        try:
            name = self.studio.runs.check(data.get("name"))
            steps = data.get("steps")
            if steps is not None and not (type(steps) is int and self.studio.limits.steps < steps <= self.studio.most_steps):
                raise Refused(f"a run's steps are raised to at most {self.studio.most_steps}, from "
                              f"{self.studio.limits.steps}")
            source = data.get("source")
            version = self.studio.runs.save(name, source, data.get("version"), data.get("input"))
            given = self.studio.runs.input(name)
        except Refused as refused:
            self.refuse(refused)
            return
        loop = tornado.ioloop.IOLoop.current()
        answer = await loop.run_in_executor(self.studio.executor, self.studio.record, name, source, data.get("step"),
                                            given, steps)
        self.finish(dict(answer, version=version))


class Lint(Checked):
    async def post(self):
        data = self.body_json()
        source = data.get("source")
        try:
            size = len(source.encode("utf-8")) if isinstance(source, str) else None
        except UnicodeEncodeError:
            size = None
        if size is None or size > MAX_SOURCE:
            self.set_status(400)
            self.finish({"error": "no source, one that is not valid Unicode text, or one larger than 64 KiB"})
            return
        loop = tornado.ioloop.IOLoop.current()
        self.finish({"diagnostics": await loop.run_in_executor(self.studio.linter, self.studio.lint, source)})


class Page(Checked):
    """A run's page, at an address that is its own capability: what the learner's program wrote, shown
    in a sandbox of its own."""

    API = False

    def get(self, page_id):
        path = os.path.join(self.studio.pages_dir, f"{page_id}.html")
        if page_id not in self.studio.pages or not os.path.exists(path):
            raise tornado.web.HTTPError(404)
        self.set_header("Content-Security-Policy", PAGE_POLICY)
        self.set_header("Content-Type", "text/html; charset=utf-8")
        with open(path, encoding="utf-8") as page:
            self.finish(page.read())


class Static(Checked, tornado.web.StaticFileHandler):
    """The studio's own files and CodeMirror's, which hold nothing secret; a path out of the folder is
    refused by Tornado."""

    API = False

    def initialize(self, studio, path):  # pylint: disable=arguments-differ
        Checked.initialize(self, studio)
        tornado.web.StaticFileHandler.initialize(self, path)


def application(studio):
    """The studio's routes."""
    return tornado.web.Application([
        (r"/", Home, {"studio": studio}),
        (r"/session", Session, {"studio": studio}),
        (r"/api/runs", RunsList, {"studio": studio}),
        (r"/api/source", Source, {"studio": studio}),
        (r"/save", Save, {"studio": studio}),
        (r"/new", New, {"studio": studio}),
        (r"/settings", Settings, {"studio": studio}),
        (r"/run", Run, {"studio": studio}),
        (r"/lint", Lint, {"studio": studio}),
        (r"/page/([0-9a-f]{32})", Page, {"studio": studio}),
        (r"/static/(.*)", Static, {"studio": studio, "path": os.path.join(HERE, "static")}),
        (r"/codemirror/(.*)", Static, {"studio": studio, "path": CODEMIRROR}),
    ], log_function=lambda handler: None, xsrf_cookies=False, compress_response=False)
