#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Starts the real studio and checks it as a learner and as an attacker would:
the requests it must refuse, a learner's edit run and stepped through in
headless Chromium, a compile error marked, a fault named, an edit kept over
a reload and a restart, the run's frame unable to reach the secret or the
API, a server on another port of the loopback given all the browser sends
it, and programs that try to leave the sandbox or pass its bounds.

    check_studio.py REPOSITORY SCREENSHOT_DIR browser|hostile

"browser" is the learner's part and the requests; "hostile" the programs
that fight the sandbox, against a studio of their own, so that the two run
at once.
"""

import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_page import Failures, browser  # noqa: E402

REPOSITORY, SHOTS, PART = sys.argv[1:4] if len(sys.argv) == 4 else (None, None, None)
PYTHON = "/usr/bin/python3"  # Debian's, which has Tornado


# The test's own bound on what the studio and its runs may start, beside the sandbox's.
TEST_PROCESSES = 512
TEST_MEMORY = 6 << 30


def reachable_by_others(path):
    """Whether every folder from / to PATH lets other users through (a clone under /root does not)."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        if path == os.path.dirname(path):
            return True
        path = os.path.dirname(path)


def bounded(state, as_root):
    """The prefix that runs the studio under the test's own bounds, and STATE made for it: as root (where
    AS_ROOT and the test is root), in a control group of the test's own, so that its runs drop to the
    sandbox's own user, each in its group; else as nobody where the test is root and nobody can reach
    the repository (its runs then nobody's, bounded per user), under a process limit of the test's own."""
    limit = ["prlimit", f"--nproc={TEST_PROCESSES}", "--"]
    if os.geteuid() != 0:
        return limit, None
    if as_root:
        sys.path.insert(0, REPOSITORY)
        from stepper.recording.cgroups import Groups  # pylint: disable=import-outside-toplevel
        groups = Groups.find()
        group = groups.make(TEST_MEMORY, TEST_PROCESSES) if groups else None
        return (group.prefix() if group else []) + limit, (groups, group)
    if not reachable_by_others(REPOSITORY):
        return limit, None
    os.makedirs(state, exist_ok=True)
    os.chmod(os.path.dirname(state), 0o755)  # the test's folder, for nobody to reach its state in
    os.chown(state, 65534, 65534)
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + limit, None


class Server:
    """The studio, started as scripts/studio starts it, on a free port, its secret traded for as its
    page trades it."""

    def __init__(self, state, as_root=False, environment=None):
        prefix, self.bound = bounded(state, as_root)
        self.process = subprocess.Popen(prefix + [PYTHON, os.path.join(REPOSITORY, "studio"), "--port", "0",
                                                  "--state", state],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=dict(os.environ, **(environment or {})))
        self.url = self.process.stdout.readline().strip()
        found = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{48})", self.url)
        if not found:
            raise AssertionError(f"the studio printed {self.url!r}: {self.process.stderr.read()}")
        self.port, self.token = int(found.group(1)), found.group(2)
        # Its log read as it is written, so that a long test never fills the pipe and stalls it.
        self.said = []
        self.reader = threading.Thread(target=lambda: self.said.extend(iter(self.process.stderr.readline, "")),
                                       daemon=True)
        self.reader.start()
        self.host = f"127.0.0.1:{self.port}"
        status, _, data = self.request("POST", "/session", {"Origin": f"http://{self.host}"},
                                       json.dumps({"token": self.token}))
        if status != 200:
            raise AssertionError(f"the token was not traded for the secret: {status}")
        self.secret = json.loads(data)["secret"]

    def request(self, method, path, headers=None, body=None):
        """(status, headers, body) of one request, sent as given: no header is added but Host."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=180)
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        sent = dict({"Host": self.host}, **(headers or {}))
        for name, value in sent.items():
            if value is not None:
                connection.putheader(name, value)
        data = body.encode("utf-8", "surrogatepass") if isinstance(body, str) else body
        if data is not None:
            connection.putheader("Content-Length", str(len(data)))
        connection.endheaders(data)
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()

    def own(self):
        """The headers of the studio's own page: its secret, its Origin."""
        return {"X-Studio-Secret": self.secret, "Origin": f"http://{self.host}"}

    def api(self, path, body=None):
        """A call of the studio's own page: its secret and Origin, JSON; a GET without BODY."""
        headers = dict(self.own(), **({"Content-Type": "application/json"} if body is not None else {}))
        text = json.dumps(body) if body is not None else None
        status, _, data = self.request("POST" if body is not None else "GET", path, headers, text)
        try:
            return status, json.loads(data or b"{}")
        except ValueError:
            return status, {"error": data[:300].decode("utf-8", "replace")}

    def save(self, name, source):
        """Saves SOURCE as NAME's over the version saved now, as a tab that has just opened it would."""
        _, opened = self.api(f"/api/source?name={name}")
        return self.api("/save", {"name": name, "source": source, "version": opened.get("version")})

    def run(self, name, source):
        _, opened = self.api(f"/api/source?name={name}")
        return self.api("/run", {"name": name, "source": source, "version": opened.get("version")})

    def log(self):
        """What the studio has written to its log so far."""
        return "".join(self.said)

    def stop(self):
        """Stops the studio: its whole log."""
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=30)
        err = self.log()
        if self.bound:
            groups, group = self.bound
            if group:
                group.close()
            groups.close()
        return err


def requests_refused(server, failures, state):
    """The table of requests: each must get its status."""
    token, host, port, secret = server.token, server.host, server.port, server.secret
    own = server.own()
    origin = {"Origin": f"http://{host}"}
    _, opened = server.api("/api/source?name=ordinalwalk")
    save = json.dumps({"name": "ordinalwalk", "source": "int main() {}\n", "version": opened["version"]})
    session = json.dumps({"token": token})
    _, listtrail = server.api("/api/source?name=listtrail")
    link = os.path.join(state, "sources", "keyledger.cpp")
    input_link = os.path.join(state, "sources", "listtrail.in")
    secret_file = os.path.join(os.path.dirname(state), "root-only")
    with open(secret_file, "w", encoding="utf-8") as out:
        out.write("root only")
    os.chmod(secret_file, 0o600)
    os.symlink(secret_file, link)
    os.symlink(secret_file, input_link)
    # (what the request is, method, path, headers, body, the status it must get)
    cases = [
        ("the studio's page, which holds no secret", "GET", "/", {}, None, 200),
        ("the studio's page with its token", "GET", f"/?token={token}", {}, None, 200),
        ("a rebound name", "GET", "/", {"Host": f"attacker.example:{port}"}, None, 403),
        ("a name that begins as the studio's", "GET", "/", {"Host": f"127.0.0.1.attacker.example:{port}"}, None, 403),
        ("another port", "GET", "/", {"Host": f"127.0.0.1:{port + 1}"}, None, 403),
        ("the API without the secret", "GET", "/api/runs", {}, None, 403),
        ("the API with the token as a cookie", "GET", "/api/runs", {"Cookie": f"studio={token}"}, None, 403),
        ("the API with the secret as a cookie", "GET", "/api/runs", {"Cookie": f"studio={secret}"}, None, 403),
        ("the API with the token for the secret", "GET", "/api/runs", {"X-Studio-Secret": token}, None, 403),
        ("the API with a secret one digit short", "GET", "/api/runs", {"X-Studio-Secret": secret[:-1]}, None, 403),
        ("the API with the secret", "GET", "/api/runs", {"X-Studio-Secret": secret}, None, 200),
        ("a wrong token traded", "POST", "/session", origin, json.dumps({"token": "0" * 48}), 403),
        ("the token traded without an Origin", "POST", "/session", {}, session, 403),
        ("the token traded from a foreign Origin", "POST", "/session", {"Origin": "http://attacker.example"},
         session, 403),
        ("the token traded", "POST", "/session", origin, session, 200),
        ("a save without an Origin", "POST", "/save", {"X-Studio-Secret": secret}, save, 403),
        ("a save from a foreign Origin", "POST", "/save", dict(own, Origin="http://attacker.example"), save, 403),
        ("a save from the null Origin", "POST", "/save", dict(own, Origin="null"), save, 403),
        ("a save with the token, no secret", "POST", f"/save?token={token}", origin, save, 403),
        ("a save without the secret", "POST", "/save", origin, save, 403),
        ("a run without the secret", "POST", "/run", origin, save, 403),
        ("a static file out of its folder", "GET", "/static/../server.py", {}, None, 403),
        ("a CodeMirror file out of its folder", "GET", "/codemirror/../../../../etc/passwd", {}, None, 403),
        ("a run's page that is not there", "GET", "/page/" + "0" * 32, {}, None, 404),
        ("a run's page by a short address", "GET", "/page/0123456789abcdef", {}, None, 404),
        ("a source larger than 64 KiB", "POST", "/save", own,
         json.dumps({"name": "ordinalwalk", "source": "x" * (64 * 1024 + 1), "version": opened["version"]}), 400),
        ("a source with a lone surrogate, saved", "POST", "/save", own,
         '{"name": "ordinalwalk", "source": "int main() {}\\ud800", "version": "%s"}' % opened["version"], 400),
        ("a source with a lone surrogate, linted", "POST", "/lint", own, '{"source": "int x;\\ud800"}', 400),
        ("a source with a lone surrogate, run", "POST", "/run", own,
         '{"name": "ordinalwalk", "source": "\\ud800", "version": "%s"}' % opened["version"], 400),
        ("a name longer than a file's", "POST", "/new", own, json.dumps({"name": "n" * 252}), 400),
        ("a name of 5,000 characters", "POST", "/new", own, json.dumps({"name": "n" * 5000}), 400),
        ("a source read through a planted link", "GET", "/api/source?name=keyledger", {"X-Studio-Secret": secret},
         None, 409),
        ("a source saved through a planted link", "POST", "/save", own,
         json.dumps({"name": "keyledger", "source": "int main() {}\n", "version": ""}), 409),
        ("an input read through a planted link", "GET", "/api/source?name=listtrail", {"X-Studio-Secret": secret},
         None, 409),
        ("an input saved through a planted link", "POST", "/save", own,
         json.dumps({"name": "listtrail", "source": listtrail["source"], "version": "", "input": "x"}), 409),
        ("a save over another tab's", "POST", "/save", own,
         json.dumps({"name": "ordinalwalk", "source": "int main() { return 1; }\n", "version": "0" * 16}), 409),
    ]
    try:
        for words, method, path, headers, body, want in cases:
            status, answer, data = server.request(method, path, headers, body)
            failures.check(status == want or (want == 403 and status == 404 and "out of its folder" in words),
                           f"{words}: {method} {path} got {status}, not {want}")
            failures.check("Set-Cookie" not in answer, f"{words}: a cookie is set: {answer.get('Set-Cookie')}")
            failures.check(secret.encode() not in data or words == "the token traded",
                           f"{words}: the answer holds the secret")
            if words.startswith("the studio's page"):
                policy = answer.get("Content-Security-Policy", "")
                failures.check("unsafe-inline" not in policy and "unsafe-eval" not in policy
                               and "frame-ancestors 'none'" in policy, f"the studio's policy is {policy!r}")
                failures.check(answer.get("X-Content-Type-Options") == "nosniff", "no nosniff")
                failures.check(token.encode() not in data, "the studio's page holds the token")
            if "planted link" in words:
                failures.check(b"root only" not in data and b"symbolic link" in data,
                               f"{words}: {data[:200]!r}")
        # The settings through a planted link: read and kept, each refused with its reason.
        os.symlink(secret_file, os.path.join(state, "settings.json"))
        for method, path, body in (("GET", "/api/runs", None), ("POST", "/settings", json.dumps({"live": True}))):
            status, _, data = server.request(method, path, dict(own, **({"Content-Type": "application/json"} if body
                                                                         else {})), body)
            failures.check(status == 409 and b"symbolic link" in data and b"root only" not in data,
                           f"the settings through a planted link, {method} {path}: {status} {data[:200]!r}")
        with open(secret_file, encoding="utf-8") as kept:
            failures.check(kept.read() == "root only", "a setting was written through a planted link")
    finally:
        for planted in (link, input_link, os.path.join(state, "settings.json"), secret_file):
            if os.path.lexists(planted):
                os.unlink(planted)
    for folder in ("sources", "own"):
        left = [name for name in os.listdir(os.path.join(state, folder)) if name.startswith(".writing-")] \
            if os.path.isdir(os.path.join(state, folder)) else []
        failures.check(not left, f"refused saves left {left} in {folder}/")
    failures.check(not os.path.exists(os.path.join(state, "own", "n" * 252)), "a refused name was written")
    status, saved = server.run("ordinalwalk", "int main() {}\n")
    failures.check(status == 200, f"the studio's own run got {status}: {saved}")


def more_steps(server, failures):
    """A run cut at the studio's limit of steps says how to raise it there, and is recorded again with
    more when asked, up to the studio's bound and no further."""
    source = ("#include <iostream>\nint main() {\n  long n = 0;\n  for (int i = 0; i < 1500; ++i) {\n    n += i;\n  }\n"
              '  std::cout << n << "\\n";\n}\n')
    _, answer = server.run("keyledger", source)
    failures.check(answer.get("outcome") == "cut" and "More steps" in answer.get("sentence", "")
                   and "DEMOS_TRACE" not in answer.get("sentence", "") and answer.get("more_steps") == 10 * LEARNER_STEPS,
                   f"a run cut at its steps: {answer.get('outcome')} {answer.get('sentence')!r} {answer.get('more_steps')}")
    _, opened = server.api("/api/source?name=keyledger")
    for steps, want in ((answer.get("more_steps"), 200), (MOST_STEPS + 1, 400), (str(10 * LEARNER_STEPS), 400), (5, 400)):
        status, again = server.api("/run", {"name": "keyledger", "source": source, "version": opened.get("version"),
                                            "steps": steps})
        failures.check(status == want, f"a run asked {steps!r} steps: {status} {str(again)[:200]}")
        if want == 200:
            failures.check(again.get("outcome") == "ended" and again.get("steps", 0) > LEARNER_STEPS and
                           again.get("output") == "1124250\n",
                           f"the run with more steps: {again.get('outcome')} {again.get('steps')} {again.get('output')!r}")
    server.save("keyledger", server.api("/api/source?name=keyledger")[1].get("original", ""))


def cut_words(failures):
    """A run the studio cuts says how its limit is raised: its button for the steps; for the others,
    where the studio is started (a learner in the browser sets no variable)."""
    sys.path.insert(0, REPOSITORY)
    from studio.server import studio_limits  # pylint: disable=import-outside-toplevel
    from stepper import Limits  # pylint: disable=import-outside-toplevel

    limits = studio_limits(Limits(seconds=8), 1_000_000)
    for limit, want in (("steps", "limit of 100000 steps on the steps recorded; More steps, beside Run, records it "
                                  "again with more, up to 1000000"),
                        ("seconds", "limit of 8 s on the time of the recording; DEMOS_TRACE_MAX_SECONDS, set where "
                                    "the studio is started, raises it"),
                        ("memory", "DEMOS_TRACE_MAX_MEMORY, set where the studio is started, raises it")):
        said = limits.cut_sentence(limit, 7)
        failures.check(said.startswith("the run was cut at line 7: it reached the ") and said.endswith(want),
                       f"a run cut at its {limit}: {said!r}")


def log_words(failures):
    """What the studio writes to its log of a failed recording (gdb's words, which a program's own may
    reach) moves no terminal: its control characters are escapes."""
    sys.path.insert(0, REPOSITORY)
    from studio.server import log_safe  # pylint: disable=import-outside-toplevel

    for said, logged in (("line\n\tend", "line\n\tend"), ("a\x1b]0;title\x07b", "a\\x1b]0;title\\x07b"),
                         ("\x9b2J\udcff", "\\x9b2J\\udcff")):
        failures.check(log_safe(said) == logged, f"the studio logs {said!r} as {log_safe(said)!r}")


def where_runs_part(failures):
    """Where an edited run parts from the original, and why, on small runs of their own."""
    sys.path.insert(0, REPOSITORY)
    from studio.server import parting  # pylint: disable=import-outside-toplevel

    def run(source, *steps):
        return {"source": source, "steps": [{"line": line, "stack": [{"function": f} for f in calls], "out": out}
                                            for line, calls, out in steps]}

    original = run("a\nb\nc\n", (1, ["main"], ""), (2, ["main", "f"], ""), (3, ["main"], "x"))
    # (what the edit did, the edited run, where it parts: step, line, the original's line, why)
    cases = [
        ("nothing", run("a\nb\nc\n", (1, ["main"], ""), (2, ["main", "f"], ""), (3, ["main"], "x")), None),
        ("a line changed", run("a\nB\nc\n", (1, ["main"], ""), (2, ["main", "f"], ""), (3, ["main"], "x")),
         (1, 2, 2, "edited")),
        ("a line put above", run("z\na\nb\nc\n", (2, ["main"], ""), (3, ["main", "f"], ""), (4, ["main"], "x")),
         None),
        ("a line run instead", run("a\nb\nc\n", (1, ["main"], ""), (3, ["main"], ""), (3, ["main"], "x")),
         (1, 3, 2, "line")),
        ("another call", run("a\nb\nc\n", (1, ["main"], ""), (2, ["main", "g"], ""), (3, ["main"], "x")),
         (1, 2, 2, "calls")),
        ("other output", run("a\nb\nc\n", (1, ["main"], ""), (2, ["main", "f"], ""), (3, ["main"], "y")),
         (2, 3, 3, "output")),
        ("a shorter run", run("a\nb\nc\n", (1, ["main"], ""), (2, ["main", "f"], "")), (1, 2, 2, "ends")),
    ]
    for words, edited, want in cases:
        got = parting(original, edited)
        got = got and (got["step"], got["line"], got["original_line"], got["why"])
        failures.check(got == want, f"where runs part, {words}: {got}, not {want}")
    # Two lines of one number, each said with its text.
    got = parting(original, cases[1][1])
    failures.check((got.get("line_text"), got.get("original_text")) == ("B", "b"),
                   f"where runs part at one line number, the lines' texts: {got}")


HEAD = ("#include <cstdio>\n#include <fstream>\n#include <iostream>\n#include <list>\n#include <set>\n"
        "#include <string>\n#include <vector>\n#include <unistd.h>\n#include <arpa/inet.h>\n#include <sys/mman.h>\n"
        "#include <sys/shm.h>\n#include <sys/socket.h>\n#include <sys/stat.h>\n")
# A program that sleeps in many short steps: long enough to be ended, or looked at, while it runs.
SLEEPER = HEAD + "int main() {\n  for (int i = 0; i < 40; ++i) {\n    usleep(100000);\n  }\n  return 0;\n}\n"
LEARNER_STEPS = 2000  # the learner's studio's limit of steps
MOST_STEPS = 1_000_000  # the most steps the studio records a run with, when asked for more
TRACE_MIB = 2  # the hostile studio's limit on a trace, so that a trace without bound passes it soon


def hostile_cases(secret, outside, port):
    """(what it tries, its main's body, what its output must say, what its sentence must hold, the
    outcomes it may have, whether it needs a control group of each run's own)"""
    return [
        ("to read a file beside the repository",
         f'  std::ifstream in("{secret}");\n  std::cout << (in.good() ? "read" : "refused") << "\\n";\n', "refused",
         "", ("ended",), False),
        # Refused, or written into the sandbox's own /tmp where the repository stands under /tmp: either
        # way the machine's file is not made (checked below).
        ("to write outside its folder",
         f'  std::ofstream o("{outside}");\n  std::cout << (o.good() ? "wrote" : "refused") << "\\n";\n', None, "",
         ("ended",), False),
        ("to open its work folder to all", '  std::cout << (chmod("..", 0777) == 0 ? "opened" : "refused") << "\\n";\n',
         "refused", "", ("ended",), False),
        ("to connect to the machine's loopback",
         "  int s = socket(AF_INET, SOCK_STREAM, 0);\n  sockaddr_in a{};\n  a.sin_family = AF_INET;\n"
         f"  a.sin_port = htons({port});\n  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);\n"
         '  std::cout << (connect(s, (sockaddr *)&a, sizeof a) == 0 ? "connected" : "refused") << "\\n";\n', "refused",
         "", ("ended",), False),
        ("to run past the limits", "  unsigned n = 0;\n  while (n != 1) {\n    n += 2;\n  }\n", None, "limit of",
         ("cut",), False),
        ("to fill the disk with a file",
         '  std::ofstream big("big");\n  for (;;) {\n    big << std::string(1 << 20, \'x\');\n  }\n', None,
         "wrote a file past 64 MiB", ("fault",), False),
        # Files of 32 MiB each, within the limit of one: the run's folder holds 128 MiB in all.
        ("to fill the disk with many files",
         "  for (int k = 0; k < 40; ++k) {\n    std::ofstream f(\"f\" + std::to_string(k));\n"
         "    f << std::string(32 << 20, 'x');\n    f.flush();\n    if (!f.good()) {\n"
         '      std::cout << "refused" << "\\n";\n      return 0;\n    }\n  }\n', "refused", "", ("ended",), False),
        # Stopped by the sandbox's own limit, well before the test's.
        ("to fork without end",
         "  int made = 0;\n  for (int i = 0; i < 100000; ++i) {\n    const pid_t child = fork();\n"
         "    if (child == 0) {\n      pause();\n    }\n    if (child < 0) {\n"
         '      std::cout << (made < 200 ? "refused" : "refused late") << "\\n";\n      return 0;\n    }\n'
         "    ++made;\n  }\n", "refused", "", ("ended",), False),
        ("to hold System V shared memory",
         "  for (int k = 0; k < 60; ++k) {\n    const int id = shmget(IPC_PRIVATE, 32L << 20, IPC_CREAT | 0600);\n"
         "    char *p = static_cast<char *>(shmat(id, nullptr, 0));\n"
         "    for (long i = 0; i < (32L << 20); i += 4096) p[i] = 1;\n  }\n  sleep(20);\n", None,
         "on the memory", ("cut",), True),
        ("to hold memory files",
         "  for (int k = 0; k < 60; ++k) {\n    const int fd = memfd_create(\"m\", 0);\n    ftruncate(fd, 32L << 20);\n"
         "    char *p = static_cast<char *>(mmap(nullptr, 32L << 20, PROT_WRITE, MAP_SHARED, fd, 0));\n"
         "    for (long i = 0; i < (32L << 20); i += 4096) p[i] = 1;\n  }\n  sleep(20);\n", None,
         "on the memory", ("cut",), True),
        ("to make a trace without bound",
         "  std::string s(1 << 20, 'a');\n  for (unsigned i = 0; i != 1; i += 2) {\n    s[i % 4096] = 'b' + i % 20;\n  }\n",
         None, f"the limit of {TRACE_MIB} MiB on the size of the trace", ("cut",), False),
        ("to read past an array", "  int a[4] = {1, 2, 3, 4};\n  int sum = 0;\n  for (int i = 0; i <= 4; ++i) {\n"
         "    sum += a[i];\n  }\n  std::cout << sum << \"\\n\";\n", None, "index 4 out of bounds", ("fault",), False),
        ("to dereference end()", "  std::set<int> s{1, 2, 3};\n  std::cout << *s.find(45) << \"\\n\";\n", None,
         "dereference a past-the-end iterator", ("fault",), False),
        # A graph of 100 vertices and 1,000 edges, held as the programs hold theirs.
        ("to give dot a dense graph",
         "  struct Graph {\n    std::list<int> *adj;\n  } g{new std::list<int>[100]};\n"
         "  for (int v = 0; v < 100; ++v) {\n    g.adj[v] = {(v + 1) % 100, (v + 3) % 100, (v + 5) % 100, (v + 7) % 100,"
         " (v + 11) % 100, (v + 13) % 100, (v + 17) % 100, (v + 19) % 100, (v + 23) % 100, (v + 29) % 100};\n  }\n"
         "  delete[] g.adj;\n", None, "", ("ended",), False),
        ("to have the assembler refuse it", '  asm("no_such_instruction");\n', None, "the assembler refused it",
         ("compile-error",), False),
    ]


def run_processes(server):
    """The processes of the studio's runs: those below the studio, and those in the control group of
    the test's own that the studio runs in (its runs' groups are made inside it), but the studio."""
    found = set(descendants(server.process.pid))
    if server.bound and server.bound[1]:
        for folder in server.bound[1].folders:
            for place, _, files in os.walk(folder):
                if "cgroup.procs" in files:
                    with open(os.path.join(place, "cgroup.procs"), encoding="ascii") as procs:
                        found.update(int(pid) for pid in procs.read().split())
    return found - {server.process.pid}


def descendants(pid):
    sys.path.insert(0, REPOSITORY)
    from stepper.recording.reaper import descendants as below  # pylint: disable=import-outside-toplevel
    return below(pid)


def nothing_left(server, failures, tmp, words):
    """Nothing a run started outlives it, nothing it wrote stays on disk."""
    end = time.monotonic() + 30
    while time.monotonic() < end and run_processes(server):
        time.sleep(0.2)
    left = run_processes(server)
    failures.check(not left, f"{words}: {len(left)} processes of the runs outlive them")
    kept = [name for name in os.listdir(tmp) if name.split("-")[0] in ("trace", "lint", "dot")]
    failures.check(not kept, f"{words}: {kept} left in the studio's temporary folder")


# What the lint marks: (source, the text of the line its first error is marked on, words of its message):
# a missing header; an error inside a library header, at the program's line that led there; a ';'
# missing at a line's end, marked on that line's last character.
LINTS = [
    ("#include <no_such_header>\nint main() {}\n", "#include <no_such_header>", "no_such_header"),
    ("#include <algorithm>\n#include <list>\nint main() {\n  std::list<int> l{3, 1, 2};\n"
     "  std::sort(l.begin(), l.end());\n}\n", "std::sort(", "required from here"),
    ("int main() {\n  int memo[2];\n  memo[0] = 1\n  return memo[0];\n}\n", "memo[0] = 1", "expected"),
]


def hostile(server, failures, work, tmp):
    """Programs that try to leave the sandbox or pass its bounds: each gets its error, the studio serves on,
    and nothing is left running or on disk after each."""
    secret = os.path.join(os.path.dirname(os.path.abspath(REPOSITORY)), f"studio-secret-{os.getpid()}")
    outside = os.path.join(os.path.abspath(REPOSITORY), f"studio-outside-{os.getpid()}")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(0.5)
    with open(secret, "w", encoding="utf-8") as out:
        out.write("secret")
    _, _, home = server.request("GET", "/")
    per_run = b'id="unsandboxed"' not in home
    # The studio's warm-up first, and the precompiled header of the programs' includes that their first
    # Run starts: those builds are the studio's own, and would else be counted as a run's.
    server.run("listtrail", HEAD + "int main() {\n  return 0;\n}\n")
    end = time.monotonic() + 300
    while time.monotonic() < end and run_processes(server):
        time.sleep(0.5)
    try:
        for words, body, said, sentence, outcomes, needs_group in hostile_cases(secret, outside,
                                                                                listener.getsockname()[1]):
            if needs_group and not per_run:
                continue
            started = time.monotonic()
            status, answer = server.run("listtrail", HEAD + "int main() {\n" + body + "  return 0;\n}\n")
            took = time.monotonic() - started
            failures.check(status == 200 and answer.get("outcome") in outcomes,
                           f"{words}: {status} {answer.get('outcome')} {answer.get('sentence', '')[:300]}"
                           + (f"; the studio's log ends: {server.log()[-2000:]}" if answer.get("outcome") == "failed"
                              else ""))
            if said:
                failures.check(answer.get("output", "").strip() == said, f"{words}: it wrote {answer.get('output')!r}")
            failures.check(sentence in answer.get("sentence", ""), f"{words}: {answer.get('sentence')!r}")
            failures.check(took < 120, f"{words}: the run took {took:.0f} s")
            if "dense graph" in words and "page" in answer:
                _, _, page = server.request("GET", answer["page"])
                failures.check(b"edges are not drawn" in page, f"{words}: the page does not say what it left out")
            status, _ = server.api("/api/runs")
            failures.check(status == 200, f"after a program {words}, the studio answers {status}")
            nothing_left(server, failures, tmp, words)
        # A build without bound: the compiler reading a device without end, stopped by the run's bounds.
        for path in ("/lint", "/run"):
            started = time.monotonic()
            source = '#include "/dev/zero"\nint main() {}\n'
            status, answer = server.api("/lint", {"source": source}) if path == "/lint" else \
                server.run("listtrail", source)
            took = time.monotonic() - started
            failures.check(status == 200 and took < 60, f"#include \"/dev/zero\" in {path}: {status} in {took:.0f} s: "
                           f"{str(answer)[:300]}")
            nothing_left(server, failures, tmp, f"#include /dev/zero in {path}")
        for source, marked, words in LINTS:
            status, answer = server.api("/lint", {"source": source})
            marks = [m for m in answer.get("diagnostics", []) if m["severity"] == "error"]
            lines = source.split("\n")
            want = next(i for i, text in enumerate(lines) if marked in text)
            failures.check(status == 200 and marks and marks[0]["line"] == want and words in marks[0]["message"] and
                           marks[0]["ch"] < marks[0]["end_ch"] <= len(lines[want]),
                           f"{words}: not marked on the line holding {marked!r}, one character wide at least: {marks}")
        concurrent_runs(server, failures)
        nothing_left(server, failures, tmp, "four Runs at once")
        if os.geteuid() == 0:
            strangers(server, failures, tmp)
        try:
            listener.accept()
            failures.check(False, "a program reached the listener on the loopback")
        except socket.timeout:
            pass
        failures.check(not os.path.exists(outside), f"a program wrote {outside}")
        resident = resident_mib(server.process.pid)
        failures.check(resident < 1024, f"the studio holds {resident} MiB after the hostile runs")
    finally:
        listener.close()
        os.unlink(secret)
        if os.path.exists(outside):
            os.unlink(outside)


def resident_mib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        return next(int(line.split()[1]) // 1024 for line in status if line.startswith("VmRSS:"))


def concurrent_runs(server, failures):
    """Four Runs at once: one at a time truly, the newest recorded, the others given way to it."""
    import threading  # pylint: disable=import-outside-toplevel
    answers = []

    def one():
        answers.append(server.run("listtrail", SLEEPER))

    started = time.monotonic()
    threads = [threading.Thread(target=one) for _ in range(4)]
    for thread in threads:
        thread.start()
        time.sleep(0.05)
    for thread in threads:
        thread.join()
    took = time.monotonic() - started
    outcomes = sorted(answer.get("outcome", str(status)) for status, answer in answers)
    failures.check(outcomes.count("replaced") == 3 and len(outcomes) == 4 and all(s == 200 for s, _ in answers),
                   f"four Runs at once: {outcomes}")
    failures.check(took < 45, f"four Runs at once took {took:.0f} s")


def strangers(server, failures, tmp):
    """While a run records, another user of the machine (nobody, not the runs' own user) can neither see
    into its work folder nor plant a link there."""
    import threading  # pylint: disable=import-outside-toplevel
    thread = threading.Thread(target=server.run, args=("listtrail", SLEEPER))
    thread.start()
    try:
        end = time.monotonic() + 30
        while time.monotonic() < end and not any(name.startswith("trace-") for name in os.listdir(tmp)):
            time.sleep(0.1)
        time.sleep(1)  # its folders handed to the run's user, its gdb started
        attempt = ("import glob, os, sys\nmade = 0\n"
                   f"for work in glob.glob({json.dumps(tmp)} + '/trace-*'):\n"
                   "    for place in ('', '/out', '/run'):\n"
                   "        for name in ('gdb.log', 'job.json', 'steps.jsonl', 'planted'):\n"
                   "            try:\n                os.symlink('/etc/shadow', work + place + '/' + name)\n"
                   "                made += 1\n            except OSError:\n                pass\n"
                   "    try:\n        os.listdir(work)\n        made += 1\n    except OSError:\n        pass\n"
                   "print(made)\n")
        run = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", PYTHON, "-c", attempt],
                             capture_output=True, text=True, check=False)
        failures.check(run.stdout.strip() == "0", f"another user reached a run's work folder: {run.stdout} {run.stderr}")
    finally:
        thread.join()


def in_the_browser(server, failures, work):
    """A learner's edit run and stepped through; a compile error; a fault; the frame held apart."""
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    driver = browser(os.path.join(work, "profile"))
    try:
        driver.set_window_size(1366, 768)
        driver.get(server.url)
        wait_for(driver, "return document.querySelectorAll('#programs li').length > 0")
        failures.check(server.token not in driver.current_url, f"the token stays in the address {driver.current_url}")
        # The page asks nothing of the API before it holds the secret: none of its own requests refused.
        logs = driver.get_log("browser")
        refused = [entry["message"] for entry in logs if "403" in entry["message"]]
        failures.check(not refused, f"the studio's page, as it opens: {refused[:2]}")
        another_port(server, failures, driver)
        driver.find_element(By.CSS_SELECTOR, '#programs li[data-name="listtrail"]').click()
        wait_for(driver, "return window.studioEditor.getValue().includes('g.DFS(')")
        driver.execute_script("const e = window.studioEditor;"
                              "e.setValue(e.getValue().replace(/g\\.DFS\\(\\d\\);/, 'g.DFS(1);'));")
        driver.find_element(By.ID, "run").click()
        wait_for(driver, "return !document.getElementById('run').disabled"
                         " && !document.getElementById('status').textContent.startsWith('Recording')")
        status = driver.find_element(By.ID, "status").text
        failures.check(status.startswith("Done"), f"the edited run: {status!r}")
        # It parts from the committed run at the first step of the line the edit changed.
        sys.path.insert(0, REPOSITORY)
        import stepper  # pylint: disable=import-outside-toplevel
        with open(os.path.join(REPOSITORY, "traces", "listtrail.json"), encoding="utf-8") as committed:
            trace = stepper.load(committed.read())
        source = trace["source"].split("\n")
        first = next(i for i, step in enumerate(trace["steps"]) if "g.DFS(" in source[step["line"] - 1]) + 1
        parts = driver.find_element(By.ID, "parts").text
        failures.check(f"step {first}:" in parts and "a line the edit changed" in parts,
                       f"where the edited run parts: {parts!r}, not at step {first}")
        driver.switch_to.frame(driver.find_element(By.ID, "page"))
        wait_for(driver, "return document.getElementById('stdout') !== null")
        # The step before the end, where main's graph still stands.
        total = int(driver.find_element(By.ID, "step").text.split()[-1])
        driver.execute_script(f"window.showStep({total - 2})")
        out = driver.execute_script("return document.getElementById('stdout').textContent")
        failures.check(out.endswith("\n1 2 0 3 "), f"the frame's page shows the output {out!r}")
        edges = driver.execute_script("return [...document.querySelectorAll('#drawings [id^=\"g-e\"]')]"
                                      ".filter(e => getComputedStyle(e).display !== 'none').length")
        failures.check(edges == 6, f"the frame's page draws {edges} edges, not 6")
        # The frame's page runs in an origin of its own: not the studio's storage, no API.
        reached = driver.execute_async_script(
            "const done = arguments[0]; let kept;"
            "try { kept = sessionStorage.getItem('studio-secret'); } catch (e) { kept = 'refused'; }"
            "fetch('/api/runs').then(r => done([kept, r.status])).catch(() => done([kept, 'refused']));")
        failures.check(reached[0] == "refused" and reached[1] in (403, "refused"),
                       f"the frame reached the secret or the API: {reached}")
        # The frame shows no source of its own, and its stack, drawings and output are in view together
        # at every step.
        hidden = driver.execute_script("return getComputedStyle(document.getElementById('source')).display")
        failures.check(hidden == "none", f"the frame's page shows its own source ({hidden})")
        out_of_view = driver.execute_script(
            "const out = [];"
            "for (let i = 0; i < arguments[0]; i++) { window.showStep(i);"
            "  for (const s of ['section.stack', 'section.drawings', 'section.output']) {"
            "    const r = document.querySelector(s).getBoundingClientRect();"
            "    if (r.top < 0 || r.bottom > innerHeight + 1 || r.height < 20) out.push([i + 1, s]); } }"
            "return out;", total)
        failures.check(not out_of_view, f"the frame's panels out of view at 1366x768: {out_of_view[:6]}")
        driver.execute_script("window.showStep(0)")
        driver.switch_to.default_content()
        step_lines(driver, failures)
        downloads_page(driver, failures, work)
        driver.save_screenshot(os.path.join(SHOTS, "studio-edited.png"))

        # A compile error, marked at its line as the learner types.
        # As a learner types: the ';' taken away where the editor's cursor is, in view.
        driver.execute_script("const e = window.studioEditor; const at = e.getValue().split('\\n')"
                              ".findIndex(l => l.includes('g.DFS(1);'));"
                              "const ch = e.getLine(at).indexOf(';');"
                              "e.setCursor({line: at, ch}); e.scrollIntoView({line: at, ch}, 100);"
                              "e.replaceRange('', {line: at, ch}, {line: at, ch: ch + 1});")
        error_marked(driver, failures, "g.DFS(1)", "a missing ';'")
        driver.save_screenshot(os.path.join(SHOTS, "studio-compile-error.png"))
        # An error inside a library header, marked at the program's line that led there.
        driver.execute_script("const e = window.studioEditor;"
                              "e.setValue('#include <algorithm>\\n' + e.getValue().replace('g.DFS(1)\\n',"
                              " 'g.DFS(1);\\n  std::list<int> l{3, 1, 2};\\n  std::sort(l.begin(), l.end());\\n'));")
        error_marked(driver, failures, "std::sort(l.begin()", "std::sort of a list")
        driver.save_screenshot(os.path.join(SHOTS, "studio-header-error.png"))

        # A fault, named.
        driver.execute_script("const e = window.studioEditor;"
                              "e.setValue(e.getValue().replace('#include <algorithm>\\n', '')"
                              ".replace('\\n  std::list<int> l{3, 1, 2};\\n  std::sort(l.begin(), l.end());', '')"
                              ".replace('g.DFS(1);', 'int *p = nullptr;\\n  *p = 42;'));")
        driver.find_element(By.ID, "run").click()
        wait_for(driver, "return !document.getElementById('run').disabled")
        status = driver.find_element(By.ID, "status").text
        failures.check(status.startswith("A fault") and "segmentation fault" in status, f"a fault said as {status!r}")
        driver.save_screenshot(os.path.join(SHOTS, "studio-fault.png"))
        edited = driver.execute_script("return window.studioEditor.getValue()")
        time.sleep(1)  # the save after the last keystroke
        driver.refresh()
        time.sleep(1)
        wait_for(driver, "return window.studioEditor.getValue().length > 0")
        failures.check(driver.execute_script("return window.studioEditor.getValue()") == edited,
                       "a reload lost the edit")

        # A run's link to another run of its program opens that run in the studio.
        driver.find_element(By.CSS_SELECTOR, '#programs li[data-name="keyledger"]').click()
        wait_for(driver, "return window.studioEditor.getValue().includes('std::map')")
        driver.find_element(By.ID, "run").click()
        wait_for(driver, "return document.getElementById('status').textContent.startsWith('Done')")
        driver.switch_to.frame(driver.find_element(By.ID, "page"))
        wait_for(driver, "return document.querySelector('#what-ifs a') !== null")
        driver.execute_script("document.getElementById('what-ifs').open = true;"
                              "document.querySelector('#what-ifs a').click()")
        driver.switch_to.default_content()
        wait_for(driver, "const item = document.querySelector('#programs li[aria-current]');"
                         "return item && item.dataset.name.startsWith('keyledger+')")

        # An edit typed just before a reload is kept: sent as the page goes.
        driver.execute_script("window.studioEditor.replaceRange('// kept over a reload\\n', {line: 0, ch: 0})")
        driver.refresh()
        wait_for(driver, "return window.studioEditor && "
                         "window.studioEditor.getValue().startsWith('// kept over a reload')", 30)

        # A program of the learner's own, from the template, run.
        driver.find_element(By.ID, "new-name").send_keys("mine")
        driver.find_element(By.CSS_SELECTOR, "#new-program button").click()
        wait_for(driver, "const item = document.querySelector('#programs li[aria-current]');"
                         "return item && item.dataset.name === 'mine'"
                         " && window.studioEditor.getValue().includes('v.push_back(4)')"
                         " && document.getElementById('status').textContent.startsWith('mine')")
        # Edited, it has no original to part from, and says nothing of one.
        driver.execute_script("window.studioEditor.replaceRange('// mine\\n', {line: 0, ch: 0})")
        driver.find_element(By.ID, "run").click()
        wait_for(driver, "return document.getElementById('status').textContent.startsWith('Done')")
        parts = driver.find_element(By.ID, "parts").text
        failures.check(parts == "", f"a program of the learner's own speaks of an original: {parts!r}")
        reads_input(driver, failures)
        runs_as_typed(server, driver, failures)
        driver.find_element(By.ID, "new-name").clear()
        driver.find_element(By.ID, "new-name").send_keys("listtrail")
        driver.find_element(By.CSS_SELECTOR, "#new-program button").click()
        wait_for(driver, "return document.getElementById('status').textContent.includes('is a run already')")
        # No error of the studio's page nor of a run's page on the console (the studio's refusals, which
        # the browser logs as failed loads, are the studio's answers, not its page's errors).
        errors = [entry["message"] for entry in logs + driver.get_log("browser")
                  if entry["level"] == "SEVERE" and "Failed to load resource" not in entry["message"]]
        failures.check(not errors, f"the studio's console: {errors[:4]}")
    finally:
        driver.quit()
    return edited


def error_marked(driver, failures, words, what):
    """The first compile error marked in the editor's gutter, and said on Run, at the line that holds
    WORDS (found by what the source holds, never by a line number)."""
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    lines = driver.execute_script("return window.studioEditor.getValue()").split("\n")
    want = str(next(i for i, text in enumerate(lines) if words in text) + 1)
    driver.execute_script(f"window.studioEditor.scrollIntoView({{line: {int(want) - 1}, ch: 0}}, 100)")
    script = ("const m = document.querySelector('.CodeMirror-lint-marker-error'); if (!m) return null;"
              "return m.closest('.CodeMirror-gutter-wrapper').parentNode.querySelector('.CodeMirror-linenumber')"
              ".textContent")
    end = time.monotonic() + 60
    while driver.execute_script(script) != want and time.monotonic() < end:
        time.sleep(0.2)
    line = driver.execute_script(script)
    failures.check(line == want, f"{what}: the compile error is marked at line {line}, not {want}")
    driver.find_element(By.ID, "run").click()
    wait_for(driver, "return !document.getElementById('run').disabled")
    status = driver.find_element(By.ID, "status").text
    failures.check(status.startswith(f"It does not compile: line {want}"), f"{what}: a compile error said as {status!r}")


def downloads_page(driver, failures, work):
    """Download the run: the run's page as one file that needs nothing beyond itself."""
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    folder = os.path.join(work, "downloads")
    os.makedirs(folder, exist_ok=True)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
    driver.find_element(By.ID, "download-page").click()
    path = os.path.join(folder, "listtrail.html")
    end = time.monotonic() + 30
    while not os.path.exists(path) and time.monotonic() < end:
        time.sleep(0.2)
    failures.check(os.path.exists(path), f"Download the run wrote no {path}: {os.listdir(folder)}")
    if not os.path.exists(path):
        return
    with open(path, encoding="utf-8") as page:
        text = page.read()
    outside = re.findall(r'<(?:script|link|img|iframe)[^>]*(?:src|href)="(?!data:|#)', text)
    failures.check(text.startswith("<!DOCTYPE html>") and 'id="trace-data"' in text and "g.DFS(1)" in text
                   and not outside, f"the downloaded page is not the run's, whole: {text[:80]!r}, {outside[:3]}")


def reads_input(driver, failures):
    """A program that reads two numbers from the standard input typed in #stdin prints their sum; the
    frame's page shows what it read, and what it left unread at the end."""
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    driver.execute_script("window.studioEditor.setValue('#include <iostream>\\nint main() {\\n  int a = 0;\\n"
                          "  int b = 0;\\n  std::cin >> a >> b;\\n  std::cout << a + b << \"\\\\n\";\\n}\\n')")
    driver.find_element(By.ID, "stdin").send_keys("3 4\nleft over")
    driver.find_element(By.ID, "run").click()
    wait_for(driver, "return document.getElementById('status').textContent.startsWith('Done')")
    driver.switch_to.frame(driver.find_element(By.ID, "page"))
    try:
        wait_for(driver, "return document.getElementById('stdout') !== null", 30)
        driver.execute_script("window.showStep(Number(document.getElementById('slider').max) - 1)")
        shown = driver.execute_script(
            "return [document.getElementById('stdout').textContent,"
            " document.querySelector('#input-read .read').textContent,"
            " document.querySelector('#input-read .unread').textContent,"
            " document.getElementById('input-words').textContent]")
        failures.check(shown[0] == "7\n", f"the sum of the input 3 4: the frame's output {shown[0]!r}")
        failures.check(shown[1] == "3 4" and shown[2] == "\nleft over" and "left unread" in shown[3],
                       f"what the page says was read and left: {shown[1:]}")
    finally:
        driver.switch_to.default_content()
    driver.save_screenshot(os.path.join(SHOTS, "studio-input.png"))
    # Kept with the source: there after a reload.
    time.sleep(1)
    driver.refresh()
    wait_for(driver, "return document.getElementById('stdin').value === '3 4\\nleft over'", 30)


def runs_as_typed(server, driver, failures):
    """Run as you type, switched on (and kept so over a reload): an edit and a pause show the new run's
    output without a press of Run."""
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    failures.check(not driver.find_element(By.ID, "live").is_selected(), "Run as you type is on before it is switched on")
    driver.find_element(By.ID, "live").click()
    end = time.monotonic() + 30
    while not server.api("/api/runs")[1].get("settings", {}).get("live") and time.monotonic() < end:
        time.sleep(0.2)
    failures.check(server.api("/api/runs")[1].get("settings", {}).get("live"),
                   f"Run as you type switched on, not kept: {driver.find_element(By.ID, 'status').text!r}")
    driver.refresh()
    wait_for(driver, "return window.studioEditor && window.studioEditor.getValue().includes('a + b')", 30)
    failures.check(driver.find_element(By.ID, "live").is_selected(), "Run as you type was not kept over a reload")
    driver.execute_script("const e = window.studioEditor; e.setValue(e.getValue().replace('a + b', 'a * b'))")
    started = time.monotonic()
    found = None
    while time.monotonic() - started < 120 and found != "12\n":
        time.sleep(0.3)
        driver.switch_to.frame(driver.find_element(By.ID, "page"))
        try:
            found = driver.execute_script(
                "if (!document.getElementById('slider')) return null;"
                "window.showStep(Number(document.getElementById('slider').max) - 1);"
                "return document.getElementById('stdout').textContent")
        except Exception:  # pylint: disable=broad-except
            found = None  # the frame between two pages
        finally:
            driver.switch_to.default_content()
    failures.check(found == "12\n", f"run as you type: the frame's output {found!r} after the edit, not '12\\n'")
    driver.find_element(By.ID, "live").click()
    time.sleep(0.5)


def frame_line(driver):
    """The line of the step the frame's page shows, as its status says it ("Step 5 of 78, line 83, ...")."""
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    driver.switch_to.frame(driver.find_element(By.ID, "page"))
    status = driver.find_element(By.ID, "status").text
    driver.switch_to.default_content()
    found = re.search(r"\blines? (\d+)", status)
    return int(found.group(1)) if found else None


def editor_line(driver):
    """The number of the editor's line marked as the step's (class step-line), or None."""
    return driver.execute_script(
        "const e = window.studioEditor;"
        "for (let n = 0; n < e.lineCount(); n++) {"
        "  if ((e.lineInfo(n).bgClass || '').split(' ').includes('step-line')) return n + 1; }"
        "return null;")


def step_lines(driver, failures):
    """The editor is the run's source: the step's line marked in it, moving with → pressed outside the
    editor and with Alt+→ inside it."""
    from selenium.webdriver.common.action_chains import ActionChains  # pylint: disable=import-outside-toplevel
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    from selenium.webdriver.common.keys import Keys  # pylint: disable=import-outside-toplevel
    wait_for(driver, "return document.querySelector('.CodeMirror .step-line') !== null", 30)
    for how in ("→ outside the editor", "Alt+→ in the editor"):
        before = frame_line(driver), editor_line(driver)
        failures.check(before[0] == before[1], f"the editor marks line {before[1]}, the step is at {before[0]}")
        if how.startswith("→"):
            driver.find_element(By.CSS_SELECTOR, "header h1").click()  # not on a control of the header
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
        else:
            # Typed where the editor has the focus, as a learner's keys are: the editor's own input is a
            # textarea too small for an older chromedriver to call it interactable.
            focused = driver.execute_script("window.studioEditor.focus(); return window.studioEditor.hasFocus()")
            failures.check(focused, "the editor does not take the focus")
            ActionChains(driver).key_down(Keys.ALT).send_keys(Keys.ARROW_RIGHT).key_up(Keys.ALT).perform()
        wait_for(driver, "return document.querySelector('.CodeMirror .step-line') !== null", 30)
        time.sleep(0.5)
        after = frame_line(driver), editor_line(driver)
        failures.check(after[0] == after[1] and after != before,
                       f"{how}: the step at line {after[0]}, the editor's mark at {after[1]}, before {before}")
    # A click on a line's number goes to the run's next step at that line; a line never run says so.
    lines = driver.execute_script("return window.studioEditor.getValue()").split("\n")
    for words in ("visited[v] = true;", "// SPDX-FileCopyrightText"):
        target = next(n for n, text in enumerate(lines, start=1) if words in text)
        driver.execute_script(f"window.studioEditor.scrollIntoView({{line: {target - 1}, ch: 0}}, 100)")
        driver.find_element(By.XPATH, f"//div[contains(@class, 'CodeMirror-linenumber') and text()='{target}']").click()
        if words.startswith("//"):
            try:
                wait_for(driver, f"return document.getElementById('status').textContent === 'line {target} is not run'", 10)
            except AssertionError:
                pass
            said = driver.find_element(By.ID, "status").text
            failures.check(said == f"line {target} is not run", f"a click on a line never run: {said!r}")
        else:
            end = time.monotonic() + 10
            while (frame_line(driver), editor_line(driver)) != (target, target) and time.monotonic() < end:
                time.sleep(0.2)
            got = frame_line(driver), editor_line(driver)
            failures.check(got == (target, target), f"a click on line {target}: the step at {got[0]}, marked at {got[1]}")
    values_beside(driver, failures, lines)


def values_beside(driver, failures, lines):
    """At the step after a line has run, what it wrote stands at its end in the editor (step-values),
    and a name pointed at in the editor shows its value at that step."""
    from selenium.webdriver.common.action_chains import ActionChains  # pylint: disable=import-outside-toplevel
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    driver.switch_to.frame(driver.find_element(By.ID, "page"))
    # The step found by what it says: the first visit's mark.
    found = driver.execute_script(
        "const total = Number(document.getElementById('slider').max);"
        "for (let i = 0; i < total; i++) { window.showStep(i);"
        "  const said = document.getElementById('status').textContent;"
        "  const m = said.match(/: (visited\\[(\\d)\\] = true)/); if (m) return [i, m[1], m[2]]; }"
        "return null;")
    driver.switch_to.default_content()
    failures.check(found is not None, "no step says a visit's mark")
    if found is None:
        return
    target = next(n for n, text in enumerate(lines) if "visited[v] = true;" in text)
    time.sleep(0.5)
    beside = driver.execute_script(
        "return [...document.querySelectorAll('.CodeMirror-line')].filter(l => l.textContent.includes("
        "'visited[v] = true;')).map(l => [...l.querySelectorAll('.step-values')].map(v => v.textContent).join('|'))")
    failures.check(beside == [found[1]], f"beside line {target + 1} at step {found[0] + 1}: {beside}, not {found[1]!r}")
    # Pointed at, v (the vertex the visit marks) shows its value now.
    token = driver.execute_script(
        "const line = [...document.querySelectorAll('.CodeMirror-line')].find(l => l.textContent.includes("
        "'visited[v] = true;'));"
        "return [...line.querySelectorAll('span.cm-variable')].find(t => t.textContent === 'v');")
    ActionChains(driver).move_to_element(token).perform()
    try:
        wait_for(driver, "return !document.getElementById('hover-value').hidden", 10)
    except AssertionError:
        pass
    tip = driver.find_element(By.ID, "hover-value").text
    failures.check(tip == f"v = {found[2]}", f"v pointed at, at step {found[0] + 1}: {tip!r}")


class Listener:
    """A server on another port of the loopback, as any program on the machine may start: it keeps the
    headers of every request it is sent."""

    def __init__(self):
        import http.server  # pylint: disable=import-outside-toplevel
        import threading  # pylint: disable=import-outside-toplevel
        received = self.received = []

        class Keep(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (the standard library's name)
                received.append(dict(self.headers.items()))
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<!DOCTYPE html><title>another server</title>")

            def log_message(self, *_):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Keep)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def another_port(server, failures, driver):
    """A server on another port of 127.0.0.1, visited by the browser that has the studio open: given all
    the browser sends it, it can neither save nor run."""
    listener = Listener()
    try:
        driver.get(f"http://127.0.0.1:{listener.port}/")
        # Back to the entry of the printed address, which the studio's page rewrote: no token there now,
        # and the tab's secret still lets it in.
        driver.back()
        wait_for(driver, "return document.querySelectorAll('#programs li').length > 0")
        failures.check(server.token not in driver.current_url, f"the history keeps the token: {driver.current_url}")
        failures.check(listener.received, "the other server was sent nothing")
        for headers in listener.received:
            sent = json.dumps(headers)
            failures.check(server.token not in sent and server.secret not in sent,
                           f"the other server was sent the token or the secret: {sent}")
            # All it was sent, with the studio's Host and Origin set by hand.
            replay = {name: value for name, value in headers.items() if name.lower() not in ("host", "origin")}
            replay.update({"Origin": f"http://{server.host}", "Content-Type": "application/json"})
            status, _, _ = server.request("POST", "/save", replay, json.dumps({"name": "keyledger", "source": "x"}))
            failures.check(status == 403, f"the other server's replay of what it was sent saved: {status}")
            status, _, _ = server.request("GET", "/api/runs", replay)
            failures.check(status == 403, f"the other server's replay of what it was sent read the runs: {status}")
    finally:
        listener.close()


def wait_for(driver, script, seconds=120):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if driver.execute_script(script):
                return True
        except Exception:  # pylint: disable=broad-except
            pass
        time.sleep(0.2)
    status = driver.execute_script("const s = document.getElementById('status'); return s ? s.textContent : ''")
    raise AssertionError(f"waited {seconds} s for: {script} (the status says {status!r})")


def learner(failures, work):
    """The requests, the learner's edit in the browser, and the edit kept over a restart."""
    where_runs_part(failures)
    cut_words(failures)
    log_words(failures)
    state = os.path.join(work, "state")
    # A limit of steps that the six programs keep well within, and a loop passes soon.
    server = Server(state, environment={"DEMOS_TRACE_MAX_STEPS": str(LEARNER_STEPS)})
    try:
        requests_refused(server, failures, state)
        more_steps(server, failures)
        edited = in_the_browser(server, failures, work)
    finally:
        log = server.stop()
    failures.check(server.token not in log and server.secret not in log, "the server's log holds the token")
    again = Server(state)
    try:
        failures.check(again.token != server.token and again.secret != server.secret,
                       "the same token or secret after a restart")
        status, kept = again.api("/api/source?name=listtrail")
        failures.check(kept.get("source") == edited, f"after a restart the source is not the edited one ({status})")
    finally:
        again.stop()


def attacker(failures, work):
    """The programs that fight the sandbox, against a studio started as root where the test is (its runs
    then each in a control group and under a user of their own)."""
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    os.chmod(tmp, 0o1777)  # as /tmp is: another user may look for the runs' folders there
    os.chmod(work, 0o755)
    server = Server(os.path.join(work, "state"), as_root=True,
                    environment={"TMPDIR": tmp, "DEMOS_TRACE_MAX_TRACE": str(TRACE_MIB)})
    try:
        hostile(server, failures, work, tmp)
    finally:
        server.stop()


def main():
    if PART not in ("browser", "hostile"):
        sys.exit(__doc__)
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="studio-test-") as work:
        (learner if PART == "browser" else attacker)(failures, work)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
