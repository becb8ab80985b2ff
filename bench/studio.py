#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Measures the studio: for each of the six programs, and for the 40-int
sort of bench/recording/ run as listtrail's source, the time from a Run
(POST /run, the recording, its page made) to its answer, against a plain
`g++ -std=c++17 -O0 -g` build and run of the same source measured in the
same run; and the time of a lint (POST /lint) after a keystroke. Medians and
the slowest of a few runs each. With --typed, in headless Chromium with Run
as you type on: the time from the last key of an edit to the new run's page
shown in the studio's frame (its load), the pause included.

    /usr/bin/python3 bench/studio.py [--typed] [RUNS]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
WARM_UP = 30  # seconds: the warm-up takes about 15 on 2 cores
TYPING_PAUSE = 0.6  # seconds: the pause in typing after which the studio runs the source (studio.js)
PROGRAMS = ("listtrail", "islandcount", "orderedtrail", "keyledger", "rankdrain", "ordinalwalk")
# Programs of bench/recording/ that a learner would write, each run in the studio as listtrail's source.
LEARNER_SOURCES = ("sort40.cpp",)


def timed(function):
    start = time.monotonic()
    function()
    return time.monotonic() - start


def plain_run(work, program, text, runs):
    """The median time of a plain build and run of TEXT, PROGRAM's source."""
    copy = os.path.join(work, f"{program}.cpp")
    with open(copy, "w", encoding="utf-8") as out:
        out.write(text)
    binary = os.path.join(work, program)
    return statistics.median(timed(lambda: subprocess.run(f"g++ -std=c++17 -O0 -g {copy} -o {binary} && {binary}",
                                                          shell=True, check=True, capture_output=True))
                             for _ in range(runs))


def source_of(program):
    with open(os.path.join(ROOT, "programs", program, "main.cpp"), encoding="utf-8") as source:
        return source.read()


def typed(url, work, runs):
    """Run as you type, in the browser: from the last key of an edit to its run's page in the frame."""
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    from check_page import browser  # pylint: disable=import-outside-toplevel
    driver = browser(os.path.join(work, "profile"), logs=False)

    def wait(script, seconds=180):
        end = time.monotonic() + seconds
        while not driver.execute_script(script):
            if time.monotonic() > end:
                raise RuntimeError(f"waited {seconds} s for {script}")
            time.sleep(0.05)
    print("| program | last key to its page (median, slowest) | plain build and run (median) | ratio | "
          "ratio without the pause |")
    print("|---|---|---|---|---|")
    try:
        driver.set_window_size(1366, 768)
        driver.get(url)
        wait("return document.querySelectorAll('#programs li').length > 0")
        driver.execute_script("document.getElementById('live').click()")
        for program in PROGRAMS:
            driver.execute_script(f"document.querySelector('#programs li[data-name=\"{program}\"]').click()")
            wait("return window.studioEditor.getValue().includes('int main')")
            took = []
            for k in range(runs + 1):  # the first warms the compiler's caches, as a learner's first edit would
                # One key: a comment made on the first line, then a space in it; the time from it to the
                # frame's load.
                driver.execute_script(
                    "window.benchShown = null; const frame = document.getElementById('page');"
                    "frame.addEventListener('load', () => { window.benchShown = performance.now() - window.benchKey; },"
                    "  { once: true });"
                    "const e = window.studioEditor; window.benchKey = performance.now();"
                    + ("e.replaceRange('//\\n', {line: 0, ch: 0});" if k == 0 else
                       "e.replaceRange(' ', {line: 0, ch: 2});"))
                wait("return window.benchShown !== null")
                if k:
                    took.append(driver.execute_script("return window.benchShown") / 1000)
            base = plain_run(work, program, source_of(program), runs)
            median = statistics.median(took)
            print(f"| `{program}` | {median:.2f} s, {max(took):.2f} s | {base:.2f} s | {median / base:.1f} | "
                  f"{(median - TYPING_PAUSE) / base:.1f} |")
    finally:
        driver.quit()


def main(runs, typing=False):
    with tempfile.TemporaryDirectory(prefix="studio-bench-") as work:
        studio = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "studio"), "--port", "0", "--state",
                                   os.path.join(work, "state")], stdout=subprocess.PIPE, text=True)
        url = studio.stdout.readline().strip()
        base, token = url.split("/?token=")
        time.sleep(WARM_UP)  # the studio's warm-up: the precompiled headers of its runs' includes
        if typing:
            try:
                typed(url, work, runs)
            finally:
                studio.terminate()
                studio.wait()
            return

        headers = {"Origin": base, "Content-Type": "application/json"}

        def post(path, body=None):
            data = json.dumps(body).encode() if body is not None else None
            request = urllib.request.Request(base + path, data=data, headers=headers)
            with urllib.request.urlopen(request, timeout=300) as answer:
                return json.load(answer)
        # The token traded for the secret of this start, as the studio's page trades it.
        headers["X-Studio-Secret"] = post("/session", {"token": token})["secret"]
        print("| program | Run to its page (median, slowest) | plain build and run (median) | ratio | lint |")
        print("|---|---|---|---|---|")
        rows = [(f"`{program}`", program, source_of(program)) for program in PROGRAMS]
        for file in LEARNER_SOURCES:
            with open(os.path.join(ROOT, "bench", "recording", file), encoding="utf-8") as source:
                rows.append((f"`{file}`, as listtrail's source", "listtrail", source.read()))
        try:
            for label, program, text in rows:
                # The source saved by each Run, from the version the studio has: an edited one is not saved
                # over another tab's.
                saved = {"version": post(f"/api/source?name={program}")["version"]}

                def run():
                    saved["version"] = post("/run", dict(saved, name=program, source=text))["version"]
                run()  # its includes warmed, as a learner's second Run
                recorded = [timed(run) for _ in range(runs)]
                linted = [timed(lambda: post("/lint", {"source": text})) for _ in range(runs)]
                base_time = plain_run(work, program, text, runs)
                median, slowest = statistics.median(recorded), max(recorded)
                print(f"| {label} | {median:.2f} s, {slowest:.2f} s | {base_time:.2f} s | "
                      f"{median / base_time:.1f} | {statistics.median(linted):.2f} s |")
        finally:
            studio.terminate()
            studio.wait()


if __name__ == "__main__":
    arguments = [arg for arg in sys.argv[1:] if arg != "--typed"]
    main(int(arguments[0]) if arguments else 3, "--typed" in sys.argv[1:])
