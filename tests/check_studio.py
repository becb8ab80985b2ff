#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Starts the real studio and checks it as a learner and as an attacker would:
the requests it must refuse, a learner's edit run and stepped through in
headless Chromium, a compile error marked, a fault named, an edit kept over
a reload and a restart, the run's frame unable to reach the cookie or the
API, and programs that try to leave the sandbox.

    check_studio.py REPOSITORY SCREENSHOT_DIR
"""

import http.client
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_page import Failures, browser  # noqa: E402

REPOSITORY, SHOTS = sys.argv[1:3] if len(sys.argv) == 3 else (None, None)
PYTHON = "/usr/bin/python3"  # Debian's, which has Tornado


# The test's own bound on what the studio and its runs may start, beside the sandbox's: run by root, the
# test runs the studio as the unprivileged user nobody, under a limit of processes that holds for it.
TEST_PROCESSES = 512


def reachable_by_others(path):
    """Whether every folder from / to PATH lets other users through (a clone under /root does not)."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        if path == os.path.dirname(path):
            return True
        path = os.path.dirname(path)


def unprivileged(state):
    """The prefix that runs the studio as nobody under the test's limit (where the test runs as root,
    and nobody can reach the repository; else as root, whose runs the sandbox itself drops to nobody
    under its own limit), and STATE handed to that user."""
    if os.geteuid() != 0 or not reachable_by_others(REPOSITORY):
        return ["prlimit", f"--nproc={TEST_PROCESSES}", "--"]
    os.makedirs(state, exist_ok=True)
    os.chmod(os.path.dirname(state), 0o755)  # the test's folder, for nobody to reach its state in
    os.chown(state, 65534, 65534)
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", f"--nproc={TEST_PROCESSES}",
            "--"]


class Server:
    """The studio, started as scripts/studio starts it, on a free port."""

    def __init__(self, state):
        self.process = subprocess.Popen(unprivileged(state) + [PYTHON, os.path.join(REPOSITORY, "studio"), "--port",
                                                               "0", "--state", state],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        found = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{48})", self.url)
        if not found:
            raise AssertionError(f"the studio printed {self.url!r}: {self.process.stderr.read()}")
        self.port, self.token = int(found.group(1)), found.group(2)
        self.host = f"127.0.0.1:{self.port}"

    def request(self, method, path, headers=None, body=None):
        """(status, headers, body) of one request, sent as given: no header is added but Host."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=180)
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        sent = dict({"Host": self.host}, **(headers or {}))
        for name, value in sent.items():
            if value is not None:
                connection.putheader(name, value)
        data = body.encode() if isinstance(body, str) else body
        if data is not None:
            connection.putheader("Content-Length", str(len(data)))
        connection.endheaders(data)
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()

    def api(self, path, body):
        """A POST of the studio's own page: its cookie, its Origin, JSON."""
        status, _, data = self.request("POST", path, {"Cookie": f"studio={self.token}", "Origin": f"http://{self.host}",
                                                      "Content-Type": "application/json"}, json.dumps(body))
        try:
            return status, json.loads(data or b"{}")
        except ValueError:
            return status, {"error": data[:300].decode("utf-8", "replace")}

    def stop(self):
        self.process.terminate()
        try:
            _, err = self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            _, err = self.process.communicate()
        return err


def requests_refused(server, failures):
    """The table of requests: each must get its status."""
    token, host, port = server.token, server.host, server.port
    cookie = {"Cookie": f"studio={token}"}
    origin = {"Origin": f"http://{host}"}
    save = json.dumps({"name": "ordinalwalk", "source": "int main() {}\n"})
    # (what the request is, method, path, headers, body, the status it must get)
    cases = [
        ("no token, no cookie", "GET", "/", {}, None, 403),
        ("a wrong token", "GET", f"/?token={'0' * 48}", {}, None, 403),
        ("a token one digit short", "GET", f"/?token={token[:-1]}", {}, None, 403),
        ("a token one digit long", "GET", f"/?token={token}0", {}, None, 403),
        ("the token", "GET", f"/?token={token}", {}, None, 302),
        ("the cookie", "GET", "/", cookie, None, 200),
        ("the cookie, as localhost", "GET", "/", dict(cookie, Host=f"localhost:{port}"), None, 200),
        ("the cookie, as [::1]", "GET", "/", dict(cookie, Host=f"[::1]:{port}"), None, 200),
        ("a rebound name", "GET", "/", dict(cookie, Host=f"attacker.example:{port}"), None, 403),
        ("a name that begins as the studio's", "GET", "/", dict(cookie, Host=f"127.0.0.1.attacker.example:{port}"),
         None, 403),
        ("another port", "GET", "/", dict(cookie, Host=f"127.0.0.1:{port + 1}"), None, 403),
        ("a save without an Origin", "POST", "/save", cookie, save, 403),
        ("a save from a foreign Origin", "POST", "/save", dict(cookie, Origin="http://attacker.example"), save, 403),
        ("a save from the null Origin", "POST", "/save", dict(cookie, Origin="null"), save, 403),
        ("a save with the token, no cookie", "POST", f"/save?token={token}", origin, save, 403),
        ("a save without the cookie", "POST", "/save", origin, save, 403),
        ("a run without the cookie", "POST", "/run", origin, save, 403),
        ("a static file out of its folder", "GET", "/static/../server.py", cookie, None, 403),
        ("a CodeMirror file out of its folder", "GET", "/codemirror/../../../../etc/passwd", cookie, None, 403),
        ("a run's page without the cookie", "GET", "/page/0123456789abcdef", {}, None, 403),
        ("a run's page that is not there", "GET", "/page/0123456789abcdef", cookie, None, 404),
        ("a source larger than 64 KiB", "POST", "/save", dict(cookie, **origin),
         json.dumps({"name": "ordinalwalk", "source": "x" * (64 * 1024 + 1)}), 400),
    ]
    for words, method, path, headers, body, want in cases:
        status, answer, data = server.request(method, path, headers, body)
        failures.check(status == want or (want == 403 and status == 404 and "out of its folder" in words),
                       f"{words}: {method} {path} got {status}, not {want}")
        if words == "the token":
            cookie_set = answer.get("Set-Cookie", "")
            failures.check(all(part in cookie_set for part in ("HttpOnly", "SameSite=Strict", "Path=/")),
                           f"the cookie is set as {cookie_set!r}")
            failures.check(answer.get("Location") == "/", f"the token stays in the address: {answer.get('Location')}")
        if words == "the cookie":
            policy = answer.get("Content-Security-Policy", "")
            failures.check("unsafe-inline" not in policy and "unsafe-eval" not in policy
                           and "frame-ancestors 'none'" in policy, f"the studio's policy is {policy!r}")
            failures.check(answer.get("X-Content-Type-Options") == "nosniff", "no nosniff")
            failures.check(token.encode() not in data, "the studio's page holds the token")
    status, saved = server.api("/run", {"name": "ordinalwalk", "source": "int main() {}\n"})
    failures.check(status == 200, f"the studio's own run got {status}: {saved}")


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


def hostile(server, failures, work):
    """Programs that try to leave the sandbox or pass its bounds: each gets its error, the studio serves on."""
    secret = os.path.join(os.path.dirname(os.path.abspath(REPOSITORY)), f"studio-secret-{os.getpid()}")
    outside = os.path.join(os.path.abspath(REPOSITORY), f"studio-outside-{os.getpid()}")
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(0.5)
    with open(secret, "w", encoding="utf-8") as out:
        out.write("secret")
    head = "#include <cstdio>\n#include <fstream>\n#include <iostream>\n#include <string>\n#include <unistd.h>\n" \
           "#include <arpa/inet.h>\n#include <sys/socket.h>\nint main() {\n"
    # (what it tries, its body, what its output must say, what its sentence must hold)
    cases = [
        ("to read a file beside the repository",
         f'  std::ifstream in("{secret}");\n  std::cout << (in.good() ? "read" : "refused") << "\\n";\n', "refused",
         ""),
        # Refused, or written into the sandbox's own /tmp where the repository stands under /tmp: either
        # way the machine's file is not made (checked below).
        ("to write outside its folder",
         f'  std::ofstream o("{outside}");\n  std::cout << (o.good() ? "wrote" : "refused") << "\\n";\n', None, ""),
        ("to connect to the machine's loopback",
         "  int s = socket(AF_INET, SOCK_STREAM, 0);\n  sockaddr_in a{};\n  a.sin_family = AF_INET;\n"
         f"  a.sin_port = htons({listener.getsockname()[1]});\n  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);\n"
         '  std::cout << (connect(s, (sockaddr *)&a, sizeof a) == 0 ? "connected" : "refused") << "\\n";\n', "refused",
         ""),
        ("to run past the limits", "  unsigned n = 0;\n  while (n != 1) {\n    n += 2;\n  }\n", None, "limit of"),
        ("to fill the disk", '  std::ofstream big("big");\n  for (;;) {\n    big << std::string(1 << 20, \'x\');\n  }\n',
         None, "wrote a file past 64 MiB"),
        # Stopped by the sandbox's own limit, some 128 processes, well before the test's (below).
        ("to fork without end",
         "  int made = 0;\n  for (int i = 0; i < 100000; ++i) {\n    const pid_t child = fork();\n"
         "    if (child == 0) {\n      pause();\n    }\n    if (child < 0) {\n"
         '      std::cout << (made < 200 ? "refused" : "refused late") << "\\n";\n      return 0;\n    }\n'
         "    ++made;\n  }\n", "refused", ""),
    ]
    try:
        for words, body, said, sentence in cases:
            started = time.monotonic()
            status, answer = server.api("/run", {"name": "listtrail", "source": head + body + "  return 0;\n}\n"})
            took = time.monotonic() - started
            # A fork without end may leave the recording no process to start, under the test's own limit.
            outcomes = ("ended", "fault", "cut") + (("failed",) if "fork" in words else ())
            failures.check(status == 200 and answer.get("outcome") in outcomes,
                           f"{words}: {status} {answer.get('outcome')} {answer.get('sentence', '')[:200]}")
            if said:
                failures.check(answer.get("output", "").strip() == said, f"{words}: it wrote {answer.get('output')!r}")
            failures.check(sentence in answer.get("sentence", ""), f"{words}: {answer.get('sentence')!r}")
            failures.check(took < 120, f"{words}: the run took {took:.0f} s")
            status, _, _ = server.request("GET", "/api/runs", {"Cookie": f"studio={server.token}"})
            failures.check(status == 200, f"after a program {words}, the studio answers {status}")
        if os.geteuid() == 0:
            # Nothing a run started outlives it: of nobody's processes, the studio's own alone stay (the
            # studio may be root's).
            end = time.monotonic() + 30
            while time.monotonic() < end and set(nobodys()) - {server.process.pid}:
                time.sleep(0.5)
            left = set(nobodys()) - {server.process.pid}
            failures.check(not left, f"{len(left)} processes of the runs outlive them")
        try:
            listener.accept()
            failures.check(False, "a program reached the listener on the loopback")
        except socket.timeout:
            pass
        failures.check(not os.path.exists(outside), f"a program wrote {outside}")
    finally:
        listener.close()
        os.unlink(secret)
        if os.path.exists(outside):
            os.unlink(outside)


def nobodys():
    """The processes of the user nobody, whom the studio and its runs run as."""
    run = subprocess.run(["ps", "-u", "65534", "-o", "pid="], capture_output=True, text=True, check=False)
    return [int(pid) for pid in run.stdout.split()]


def in_the_browser(server, failures, work):
    """A learner's edit run and stepped through; a compile error; a fault; the frame held apart."""
    from selenium.webdriver.common.by import By  # pylint: disable=import-outside-toplevel
    driver = browser(os.path.join(work, "profile"))
    try:
        driver.set_window_size(1366, 768)
        driver.get(server.url)
        time.sleep(1)
        failures.check(server.token not in driver.current_url, f"the token stays in the address {driver.current_url}")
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
        # The frame's page runs in an origin of its own: no cookie, no API.
        reached = driver.execute_async_script(
            "const done = arguments[0]; let cookie;"
            "try { cookie = document.cookie; } catch (e) { cookie = 'refused'; }"
            "fetch('/api/runs').then(r => done([cookie, r.status])).catch(() => done([cookie, 'refused']));")
        failures.check(reached[0] == "refused" and reached[1] in (403, "refused"),
                       f"the frame reached the cookie or the API: {reached}")
        driver.switch_to.default_content()
        driver.save_screenshot(os.path.join(SHOTS, "studio-edited.png"))

        # A compile error, marked at its line as the learner types.
        # As a learner types: the ';' taken away where the editor's cursor is, in view.
        driver.execute_script("const e = window.studioEditor; const at = e.getValue().split('\\n')"
                              ".findIndex(l => l.includes('g.DFS(1);'));"
                              "const ch = e.getLine(at).indexOf(';');"
                              "e.setCursor({line: at, ch}); e.scrollIntoView({line: at, ch}, 100);"
                              "e.replaceRange('', {line: at, ch}, {line: at, ch: ch + 1});")
        wait_for(driver, "return document.querySelector('.CodeMirror-lint-marker-error') !== null")
        line = driver.execute_script(
            "const m = document.querySelector('.CodeMirror-lint-marker-error');"
            "return m.closest('.CodeMirror-gutter-wrapper').parentNode.querySelector('.CodeMirror-linenumber').textContent")
        failures.check(line == "90", f"the compile error is marked at line {line}, not 90")
        driver.find_element(By.ID, "run").click()
        wait_for(driver, "return !document.getElementById('run').disabled")
        status = driver.find_element(By.ID, "status").text
        failures.check(status.startswith("It does not compile: line 90"), f"a compile error said as {status!r}")
        driver.save_screenshot(os.path.join(SHOTS, "studio-compile-error.png"))

        # A fault, named.
        driver.execute_script("const e = window.studioEditor;"
                              "e.setValue(e.getValue().replace('g.DFS(1)', 'int *p = nullptr;\\n  *p = 42;'));")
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

        # A program of the learner's own, from the template, run.
        driver.find_element(By.ID, "new-name").send_keys("mine")
        driver.find_element(By.CSS_SELECTOR, "#new-program button").click()
        wait_for(driver, "const item = document.querySelector('#programs li[aria-current]');"
                         "return item && item.dataset.name === 'mine'"
                         " && window.studioEditor.getValue().includes('v.push_back(4)')"
                         " && document.getElementById('status').textContent.startsWith('mine')")
        driver.find_element(By.ID, "run").click()
        wait_for(driver, "return document.getElementById('status').textContent.startsWith('Done')")
        driver.find_element(By.ID, "new-name").clear()
        driver.find_element(By.ID, "new-name").send_keys("listtrail")
        driver.find_element(By.CSS_SELECTOR, "#new-program button").click()
        wait_for(driver, "return document.getElementById('status').textContent.includes('is a run already')")
    finally:
        driver.quit()
    return edited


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


def main():
    if not SHOTS:
        sys.exit(__doc__)
    failures = Failures()
    where_runs_part(failures)
    with tempfile.TemporaryDirectory(prefix="studio-test-") as work:
        state = os.path.join(work, "state")
        server = Server(state)
        try:
            requests_refused(server, failures)
            edited = in_the_browser(server, failures, work)
        finally:
            log = server.stop()
        failures.check(server.token not in log, "the server's log holds the token")
        # A new start: a new token, the edit kept; then the programs that fight the sandbox.
        again = Server(state)
        try:
            failures.check(again.token != server.token, "the same token after a restart")
            status, _, data = again.request("GET", "/api/source?name=listtrail", {"Cookie": f"studio={again.token}"})
            kept = json.loads(data).get("source") if status == 200 else None
            failures.check(kept == edited, f"after a restart the source is not the edited one ({status})")
            hostile(again, failures, work)
        finally:
            again.stop()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
