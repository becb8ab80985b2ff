#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Measures the step-through pages in headless Chromium: each page's size,
the time from the start of its load to its first step drawn, and the time
to draw one step; the medians of several loads, by the Performance API.

    bench/pages.py traces/*.html
    bench/pages.py --sample 2000 LONG.html

With --sample N, a long run's page is loaded three times and N of its steps are
drawn, spread over the run as the slider would jump to them, and from 200
of them each jump (the output's last and next change, over, out, a loop's
last and next pass, a container's next change) is timed with its step drawn.

Each load draws the same steps (and jumps) in the same order. Besides the
median and the slowest of all the draws, the table gives the slowest step by
its best draw: a step's own time, where a draw that the machine or the
collector delayed in one load is not the step's (the slowest of all draws
falls on different steps from load to load).
"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from check_page import browser  # noqa: E402

LOADS = 5
SAMPLE_LOADS = 3  # a long page's loads, each drawing N steps and their jumps


JUMPS = """
    const buttons = ['output-back', 'output-on', 'over', 'out', 'pass-back', 'pass-on']
      .map((id) => document.getElementById(id)).filter(Boolean);
    const total = Number(document.getElementById('slider').max), times = [];
    for (let k = 0; k < 200; k++) {
      for (const button of buttons) {
        window.showStep(Math.floor((k * total) / 200));
        const t0 = performance.now(); button.click(); document.body.offsetHeight;
        times.push(performance.now() - t0);
      }
      const change = document.querySelector('#drawings figure button[data-dir="1"]');
      if (change) {
        const t0 = performance.now(); change.click(); document.body.offsetHeight;
        times.push(performance.now() - t0);
      }
    }
    return times;"""


def slowest_best(loads):
    """The slowest of the steps (or jumps) drawn in each of LOADS, each by its fastest draw: the loads
    draw the same ones in the same order."""
    return max(min(times) for times in zip(*loads))


def main(pages):
    sample = None
    if pages[:1] == ["--sample"]:
        sample, pages = int(pages[1]), pages[2:]
    print("| page | size | load to first step drawn | one step drawn (median, max) | slowest step, its best draw | steps |" +
          (" a jump and its step drawn (median, max, slowest by its best) |" if sample else ""))
    print("|---|---|---|---|---|---|" + ("---|" if sample else ""))
    with tempfile.TemporaryDirectory(prefix="pages-") as profile:
        driver = browser(profile, logs=False)
        try:
            for page in pages:
                first, per_step, jumps = [], [], []
                for _ in range(LOADS if sample is None else SAMPLE_LOADS):
                    driver.get("about:blank")  # so that each load is a new document, not a reload
                    driver.get("file://" + os.path.abspath(page))
                    mark = None
                    for _ in range(100):  # the load may report done before the page's script has run
                        mark = driver.execute_script(
                            "const m = performance.getEntriesByName('first-step-drawn'); return m.length ? m[0].startTime : null")
                        if mark is not None:
                            break
                        time.sleep(0.05)
                    if mark is None:
                        continue  # not seen in time: this load is not counted
                    first.append(mark)
                    per_step.append(driver.execute_script("""
                        const times = [], total = Number(document.getElementById('slider').max);
                        const count = arguments[0] || total;
                        for (let k = 0; k < count; k++) {
                          const i = count === total ? k : Math.floor((k * 7919) % count * total / count);
                          const t0 = performance.now(); window.showStep(i); document.body.offsetHeight;
                          times.push(performance.now() - t0);
                        }
                        return times;""", sample))
                    if sample:
                        jumps.append(driver.execute_script(JUMPS))
                steps = driver.execute_script("return Number(document.getElementById('slider').max)")
                size = os.path.getsize(page) / 1024
                draws = [time for load in per_step for time in load]
                print(f"| `{os.path.basename(page)}` | {size:,.0f} KB | "
                      f"{statistics.median(first):.0f} ms | {statistics.median(draws):.2f} ms, "
                      f"{max(draws):.1f} ms | {slowest_best(per_step):.1f} ms | {steps:,} |" +
                      (f" {statistics.median([t for load in jumps for t in load]):.2f} ms, "
                       f"{max(t for load in jumps for t in load):.1f} ms, {slowest_best(jumps):.1f} ms |"
                       if jumps else ""))
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1:])
