#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Measures the recorder on the runs of bench/recording/: each recorded with
its page (`stepper record --into`), against a plain build and run of the
same source (g++ -std=c++17 -O0 -g, then the program), in the same run, held
to one core and to two (taskset); and the time a recorded step costs, as the
difference between two recordings cut at two step limits, divided by the
steps between them, for the sort and for a step that leaves a tree of 10 or
of 1,000 nodes alone. The 40-int sort is recorded once first with the
command's cache of precompiled headers empty (it makes them), then again
with them kept.

    bench/recording.py [--skip-long] [--steps-only]

--skip-long leaves out the 300-int sort recorded whole (about 100,000 steps);
--steps-only measures the time of a step alone.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STEPPER = os.path.join(HERE, "..", "stepper")
SOURCES = os.path.join(HERE, "recording")
CORES = {"one core": "0", "two cores": "0,1"}
CACHE_VARIABLE = "DEMOS_HEADER_CACHE"  # the folder where the command keeps its precompiled headers
REPEATS = 3
# Limits raised for the bench alone, so that a long run is measured whole rather than cut.
RAISED = {"DEMOS_TRACE_MAX_SECONDS": "900", "DEMOS_TRACE_MAX_STEPS": "1000000"}


def timed(command, cores, env=None, cwd=None):
    """The seconds COMMAND takes on CORES (taskset's list), and its completed process."""
    start = time.monotonic()
    done = subprocess.run(["taskset", "-c", cores] + command, capture_output=True, text=True, check=False,
                          env=dict(os.environ, **(env or {})), cwd=cwd)
    return time.monotonic() - start, done


def plain(source, cores, work):
    """A plain build and run of SOURCE, in seconds."""
    binary = os.path.join(work, "plain")
    took, built = timed(["g++", "-std=c++17", "-O0", "-g", source, "-o", binary], cores)
    if built.returncode != 0:
        sys.exit(built.stderr)
    ran, _ = timed([binary], cores)
    return took + ran


def record(source, cores, work, env=None, trace_only=False):
    """Records SOURCE: the seconds, the steps, and the page's and the trace's sizes in bytes."""
    into = os.path.join(work, "into")
    name = "run"
    command = [sys.executable, STEPPER, "record", source, "--name", name]
    command += ["--trace", os.path.join(work, "run.json")] if trace_only else ["--into", into]
    took, done = timed(command, cores, dict(RAISED, **(env or {})))
    trace = os.path.join(work, "run.json") if trace_only else os.path.join(into, "run.json")
    if done.returncode not in (0, 4) or not os.path.exists(trace):
        sys.exit(f"{source}: status {done.returncode}: {done.stderr[-2000:]}")
    with open(trace, encoding="utf-8") as text:
        steps = sum(1 for line in text if line.startswith('{"event"'))
    page = os.path.getsize(os.path.join(into, "run.html")) if not trace_only else 0
    return took, steps, page, os.path.getsize(trace)


def per_step(source, cores, work, low, high, repeats=REPEATS):
    """The milliseconds a step costs between the steps LOW and HIGH of SOURCE's run: two recordings cut
    there, their difference over the steps between."""
    times = {}
    for limit in (low, high):
        times[limit] = statistics.median(record(source, cores, work, {"DEMOS_TRACE_MAX_STEPS": str(limit)}, True)[0]
                                         for _ in range(repeats))
    return 1000 * (times[high] - times[low]) / (high - low)


def main(args):
    long_too = "--skip-long" not in args
    steps_of = {}
    with tempfile.TemporaryDirectory(prefix="recording-") as work:
        # The command's cache of precompiled headers, empty when the bench starts: a source's first
        # recording makes its headers (and waits for them at its end), the next ones find them.
        cache = os.path.join(work, "headers")
        os.environ[CACHE_VARIABLE] = cache
        sources = [] if "--steps-only" in args else ["sort40.cpp", "tree1000.cpp"] + (["sort300.cpp"] if long_too else [])
        print("| run | steps | cores | recorded with its page | its first recording | plain build and run | ratio | "
              "page | trace |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name in sources:
            source = os.path.join(SOURCES, name)
            for words, cores in CORES.items():
                # A long run's first recording costs what the next do: its headers are made while it runs.
                short = name == "sort40.cpp"
                if short:
                    shutil.rmtree(cache, ignore_errors=True)
                first = record(source, cores, work)[0] if short else None
                repeats = REPEATS if short else 1
                runs = [record(source, cores, work) for _ in range(repeats)]
                took = statistics.median(run[0] for run in runs)
                _, steps, page, trace = runs[0]
                steps_of[name] = steps
                base = statistics.median(plain(source, cores, work) for _ in range(REPEATS))
                print(f"| `{name}` | {steps:,} | {words} | {took:.2f} s | " + (f"{first:.2f} s" if first else "") + f" | {base:.2f} s | "
                      f"{took / base:.1f} | {page / 1024:,.0f} KB | {trace / 1024:,.0f} KB |", flush=True)
        print()
        print("| the steps measured | cores | one step |")
        print("|---|---|---|")
        for words, cores in CORES.items():
            cost = per_step(os.path.join(SOURCES, "sort300.cpp"), cores, work, 2000, 12000)
            print(f"| 300-int sort, steps 2,000 to 12,000 | {words} | {cost:.2f} ms |", flush=True)
        with open(os.path.join(SOURCES, "tree1000.cpp"), encoding="utf-8") as text:
            tree = text.read()
        small = os.path.join(work, "tree10.cpp")
        with open(small, "w", encoding="utf-8") as out:
            out.write(re.sub(r"i < 1000;", "i < 10;", tree, count=1))
        steps_of["tree10.cpp"] = record(small, CORES["two cores"], work, trace_only=True)[1]
        if "tree1000.cpp" not in steps_of:
            steps_of["tree1000.cpp"] = record(os.path.join(SOURCES, "tree1000.cpp"), CORES["two cores"], work,
                                              trace_only=True)[1]
        # Inside each run's loop of 3,000 passes (two steps each) that leaves its tree alone: its last
        # steps but the few after the loop.
        for label, name, source in (("a loop beside a 10-node tree", "tree10.cpp", small),
                                    ("a loop beside a 1,000-node tree", "tree1000.cpp",
                                     os.path.join(SOURCES, "tree1000.cpp"))):
            steps = steps_of[name]
            cost = per_step(source, CORES["two cores"], work, steps - 5000, steps - 1000, repeats=1)
            print(f"| {label} | two cores | {cost:.2f} ms |", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
