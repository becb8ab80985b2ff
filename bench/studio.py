#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Measures the studio: for each of the six programs, the time from a Run
(POST /run, the recording, its page made) to its answer, against a plain
`g++ -std=c++17 -O0 -g` build and run of the same source measured in the
same run; and the time of a lint (POST /lint) after a keystroke. Medians and
the slowest of a few runs each.

    /usr/bin/python3 bench/studio.py [RUNS]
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
PROGRAMS = ("listtrail", "islandcount", "orderedtrail", "keyledger", "rankdrain", "ordinalwalk")


def timed(function):
    start = time.monotonic()
    function()
    return time.monotonic() - start


def main(runs):
    with tempfile.TemporaryDirectory(prefix="studio-bench-") as work:
        studio = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "studio"), "--port", "0", "--state",
                                   os.path.join(work, "state")], stdout=subprocess.PIPE, text=True)
        url = studio.stdout.readline().strip()
        base, token = url.split("/?token=")
        time.sleep(WARM_UP)  # the studio's warm-up: the precompiled headers of its runs' includes

        headers = {"Origin": base, "Content-Type": "application/json"}

        def post(path, body):
            request = urllib.request.Request(base + path, data=json.dumps(body).encode(), headers=headers)
            with urllib.request.urlopen(request, timeout=300) as answer:
                return json.load(answer)
        # The token traded for the secret of this start, as the studio's page trades it.
        headers["X-Studio-Secret"] = post("/session", {"token": token})["secret"]
        print("| program | Run to its page (median, slowest) | plain build and run (median) | ratio | lint |")
        print("|---|---|---|---|---|")
        try:
            for program in PROGRAMS:
                with open(os.path.join(ROOT, "programs", program, "main.cpp"), encoding="utf-8") as source:
                    text = source.read()
                post("/run", {"name": program, "source": text})  # its includes warmed, as a learner's second Run
                recorded = [timed(lambda: post("/run", {"name": program, "source": text})) for _ in range(runs)]
                linted = [timed(lambda: post("/lint", {"source": text})) for _ in range(runs)]
                copy = os.path.join(work, f"{program}.cpp")
                with open(copy, "w", encoding="utf-8") as out:
                    out.write(text)
                binary = os.path.join(work, program)
                plain = [timed(lambda: subprocess.run(f"g++ -std=c++17 -O0 -g {copy} -o {binary} && {binary}",
                                                      shell=True, check=True, capture_output=True))
                         for _ in range(runs)]
                median, slowest, base_time = statistics.median(recorded), max(recorded), statistics.median(plain)
                print(f"| `{program}` | {median:.2f} s, {slowest:.2f} s | {base_time:.2f} s | "
                      f"{median / base_time:.1f} | {statistics.median(linted):.2f} s |")
        finally:
            studio.terminate()
            studio.wait()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 3)
