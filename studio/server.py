# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The studio's web server (Tornado): one learner's, on the machine's
loopback only, for a browser that has its token.

Every request is checked before it is served: its Host must be the
studio's own address (a page of another site that resolves its own name to
127.0.0.1 is refused); the token, given once in the address and traded for
a cookie that scripts cannot read, or that cookie; and for anything but a
GET, the studio's own Origin. The run's page, which shows what the
learner's program wrote, is served to a sandboxed frame that can neither
read the cookie nor call the API.
"""

import difflib
import hmac
import json
import os
import secrets
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import tornado.ioloop
import tornado.web

import stepper
from stepper import sandbox
from stepper.limits import Limits

from . import editor
from .runs import MAX_SOURCE, Refused, Runs

HERE = os.path.dirname(os.path.abspath(__file__))
CODEMIRROR = "/usr/share/javascript/codemirror"
COOKIE = "studio"
# The studio's own pages: its script and styles from its own files only, no inline code, no frame
# of it elsewhere; the run's page in a frame of its own origin.
POLICY = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
          "frame-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")
# The run's page: sandboxed (an origin of its own, no cookie, no API) even when opened alone.
PAGE_POLICY = "sandbox allow-scripts; frame-ancestors 'self'"
PAGES_KEPT = 4  # the run pages kept; an older one is no longer shown and is removed
OUTPUT_SAID = 4096  # the characters of a run's output that /run's answer holds (the page has it whole)


class Studio:
    """The studio's state: its token, the runs, the sandbox, the pages made, the run recording."""

    def __init__(self, repository, state, port, sandboxed, limits=None):
        self.repository, self.port = repository, port
        self.token = secrets.token_hex(24)
        self.runs = Runs(repository, state)
        # The precompiled headers of the programs' standard includes, read by every run's builds and
        # made in the sandbox; those of every run's source made at the start, before its first Run.
        self.precompiled = stepper.PrecompiledHeaders()
        self.sandbox = sandbox.Sandbox(readable=[self.precompiled.folder]) if sandboxed else None
        self.precompiled.launcher = self.sandbox.launcher if self.sandbox else None
        self.precompiled.warm([self.runs.source(name).encode("utf-8", "surrogateescape") for name in self.runs.original])
        self.limits = limits or Limits()
        self.pages_dir = tempfile.mkdtemp(prefix="studio-pages-")
        self.pages = []  # the ids of the pages made, oldest first
        self.lock = threading.Lock()
        self.recording = None  # the work folder of the run being recorded
        self.executor = ThreadPoolExecutor(max_workers=2)
        self.traces = {}  # name -> the trace of its last run here, to open the next run where it was
        self.committed_runs = {}  # name -> the committed trace it parts from (None for one of its own)

    def hosts(self):
        return {f"127.0.0.1:{self.port}", f"localhost:{self.port}", f"[::1]:{self.port}"}

    def close(self):
        self.end_recording()
        self.executor.shutdown(wait=False, cancel_futures=True)
        self.precompiled.close()
        shutil.rmtree(self.pages_dir, ignore_errors=True)
        if self.sandbox:
            self.sandbox.close()

    def launcher(self, work):
        """The recorder's launcher of a run in WORK: the sandbox's, the run noted as the one recording."""
        with self.lock:
            self.recording = work
        return self.sandbox.launcher(work) if self.sandbox else []

    def end_recording(self):
        """Ends the run still recording, if one is: every process of its work folder, the sandbox and
        what runs in it."""
        with self.lock:
            work, self.recording = self.recording, None
        if work:
            end_processes_of(work)

    def record(self, name, source, at_step):
        """Records SOURCE as the run NAME and makes its page: the /run answer."""
        self.end_recording()  # one run at a time: a new Run ends the one before
        started = time.monotonic()
        origin = f"{name} (edited in the studio)"
        answer = {"diagnostics": []}
        try:
            recording = stepper.record(source, name.replace("+", "-"), origin, self.limits, launcher=self.launcher,
                                       precompiled=self.precompiled)
        except stepper.CompileError as error:
            answer.update(outcome="compile-error", sentence=error.sentence,
                          diagnostics=editor.marks(error.diagnostics, source))
            return answer
        except stepper.RecordingError as error:
            return dict(answer, outcome="failed", sentence=str(error).splitlines()[0])
        except (OSError, subprocess.SubprocessError) as error:
            # The machine refused the recording a process (the learner's processes used up by a run).
            return dict(answer, outcome="failed", sentence=f"the recording could not start a process: {error}")
        finally:
            with self.lock:
                self.recording = None
        trace = stepper.load(recording.text)
        trace["program"] = name
        run = stepper.analyse(trace)
        # What the page says of the program's other runs holds for its own source only; its links to
        # them open them in the studio (the page asks, the studio opens).
        unedited = source == self.runs.original.get(name)
        page = stepper.render(run, origin, stills=False, links=self.runs.about.get(name) if unedited else None)
        page_id = secrets.token_hex(8)
        with open(os.path.join(self.pages_dir, f"{page_id}.html"), "w", encoding="utf-8") as out:
            out.write(page.html)
        self.pages.append(page_id)
        while len(self.pages) > PAGES_KEPT:
            os.unlink(os.path.join(self.pages_dir, f"{self.pages.pop(0)}.html"))
        answer.update(outcome=recording.outcome, sentence=recording.sentence, page=f"/page/{page_id}",
                      seconds=round(time.monotonic() - started, 2), steps=len(trace["steps"]),
                      output=trace.get("output", "")[:OUTPUT_SAID])
        answer["step"] = same_place(at_step, self.last_trace(name), trace)
        committed = self.committed(name)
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
        return editor.marks(stepper.lint(source, launcher=launcher, seconds=10, precompiled=self.precompiled), source)


def end_processes_of(work):
    """Ends every process whose command line names the folder WORK: a sandbox of that run, and all it
    runs (its pid namespace ends with it)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if work.encode() in cmdline.read():
                    os.kill(int(entry), signal.SIGKILL)
        except (OSError, ProcessLookupError):
            continue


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
    one the edit changed; "line", "calls", "output"; "ends": one run ends there); None where they never do."""
    mapping = line_map(original, edited)
    for i, (old, new) in enumerate(zip(original["steps"], edited["steps"])):
        why = ("edited" if old["line"] not in mapping else "line" if mapping[old["line"]] != new["line"] else
               "calls" if calls_of(old) != calls_of(new) else "output" if old["out"] != new["out"] else None)
        if why:
            return {"step": i, "line": new["line"], "original_line": old["line"], "why": why}
    if len(original["steps"]) != len(edited["steps"]):
        i = max(0, min(len(original["steps"]), len(edited["steps"])) - 1)
        return {"step": i, "line": edited["steps"][i]["line"], "original_line": original["steps"][i]["line"],
                "why": "ends"}
    return None


# -- the handlers ---------------------------------------------------------------------------------

class Checked(tornado.web.RequestHandler):
    """Every request: its Host, its token or cookie, its Origin; the security headers on every answer."""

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
        given = self.get_query_argument("token", None)
        if given is not None:
            # The token, once, in the address the studio printed: traded for a cookie, then gone from
            # the address.
            if self.request.method != "GET" or not hmac.compare_digest(given.encode(), studio.token.encode()):
                raise tornado.web.HTTPError(403)
            self.set_cookie(COOKIE, studio.token, httponly=True, samesite="Strict", path="/")
            self.redirect(self.request.path)
            return
        cookie = self.get_cookie(COOKIE) or ""
        if not hmac.compare_digest(cookie.encode(), studio.token.encode()):
            raise tornado.web.HTTPError(403)

    def body_json(self):
        try:
            data = json.loads(self.request.body or b"{}")
        except ValueError as error:
            raise tornado.web.HTTPError(400) from error
        if not isinstance(data, dict):
            raise tornado.web.HTTPError(400)
        return data

    def refuse(self, refused, status=400):
        """Answers a request the runs refused (Refused), with its words for the learner."""
        self.set_status(status)
        self.finish({"error": str(refused)})

    def write_error(self, status_code, **kwargs):
        self.set_header("Content-Type", "text/plain; charset=utf-8")
        self.finish({403: "Forbidden", 400: "Bad request", 404: "Not found", 413: "Too large"}.get(
            status_code, "Error"))


class Home(Checked):
    def get(self):
        self.set_header("Content-Type", "text/html; charset=utf-8")
        with open(os.path.join(HERE, "static", "studio.html"), encoding="utf-8") as page:
            text = page.read()
        words = "" if self.studio.sandbox else ('<p id="unsandboxed">Started with --no-sandbox: the programs run '
                                                "with all your rights.</p>")
        self.finish(text.replace("{{unsandboxed}}", words))


class RunsList(Checked):
    def get(self):
        self.finish({"runs": self.studio.runs.listing(), "sandboxed": self.studio.sandbox is not None})


class Source(Checked):
    def get(self):
        name = self.get_query_argument("name", "")
        try:
            runs = self.studio.runs
            self.finish({"source": runs.source(name), "original": runs.original[runs.check(name)]})
        except Refused as refused:
            self.refuse(refused, 404)


class Save(Checked):
    def post(self):
        data = self.body_json()
        try:
            self.studio.runs.save(data.get("name"), data.get("source"))
        except Refused as refused:
            self.refuse(refused)
            return
        self.finish({"saved": True})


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
            source = data.get("source")
            self.studio.runs.save(name, source)
        except Refused as refused:
            self.refuse(refused)
            return
        loop = tornado.ioloop.IOLoop.current()
        answer = await loop.run_in_executor(self.studio.executor, self.studio.record, name, source, data.get("step"))
        self.finish(answer)


class Lint(Checked):
    async def post(self):
        data = self.body_json()
        source = data.get("source")
        if not isinstance(source, str) or len(source.encode("utf-8", "surrogateescape")) > MAX_SOURCE:
            self.set_status(400)
            self.finish({"error": "no source, or one larger than 64 KiB"})
            return
        loop = tornado.ioloop.IOLoop.current()
        self.finish({"diagnostics": await loop.run_in_executor(self.studio.executor, self.studio.lint, source)})


class Page(Checked):
    """A run's page: what the learner's program wrote, shown in a sandbox of its own."""

    def get(self, page_id):
        path = os.path.join(self.studio.pages_dir, f"{page_id}.html")
        if page_id not in self.studio.pages or not os.path.exists(path):
            raise tornado.web.HTTPError(404)
        self.set_header("Content-Security-Policy", PAGE_POLICY)
        self.set_header("Content-Type", "text/html; charset=utf-8")
        with open(path, encoding="utf-8") as page:
            self.finish(page.read())


class Static(Checked, tornado.web.StaticFileHandler):
    """The studio's own files and CodeMirror's, checked as any request; a path out of the folder is
    refused by Tornado."""

    def initialize(self, studio, path):  # pylint: disable=arguments-differ
        Checked.initialize(self, studio)
        tornado.web.StaticFileHandler.initialize(self, path)


def application(studio):
    """The studio's routes."""
    return tornado.web.Application([
        (r"/", Home, {"studio": studio}),
        (r"/api/runs", RunsList, {"studio": studio}),
        (r"/api/source", Source, {"studio": studio}),
        (r"/save", Save, {"studio": studio}),
        (r"/new", New, {"studio": studio}),
        (r"/run", Run, {"studio": studio}),
        (r"/lint", Lint, {"studio": studio}),
        (r"/page/([0-9a-f]{16})", Page, {"studio": studio}),
        (r"/static/(.*)", Static, {"studio": studio, "path": os.path.join(HERE, "static")}),
        (r"/codemirror/(.*)", Static, {"studio": studio, "path": CODEMIRROR}),
    ], log_function=lambda handler: None, xsrf_cookies=False, compress_response=False)
