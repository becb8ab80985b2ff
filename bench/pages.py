#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Measures the step-through pages in headless Chromium: each page's size,
the time from the start of its load to its first step drawn, and the time
to draw one step; the medians of several loads, by the Performance API.

    bench/pages.py traces/*.html
"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from check_page import browser  # noqa: E402

LOADS = 5


def main(pages):
    print("| page | size | load to first step drawn | one step drawn (median, max) | steps |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory(prefix="pages-") as profile:
        driver = browser(profile, logs=False)
        try:
            for page in pages:
                first, per_step = [], []
                for _ in range(LOADS):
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
                    per_step += driver.execute_script("""
                        const times = [], total = document.getElementById('slider').max;
                        for (let i = 0; i < total; i++) {
                          const t0 = performance.now(); window.showStep(i); document.body.offsetHeight;
                          times.push(performance.now() - t0);
                        }
                        return times;""")
                steps = len(per_step) // len(first)
                print(f"| `{os.path.basename(page)}` | {os.path.getsize(page) / 1024:.0f} KB | "
                      f"{statistics.median(first):.0f} ms | {statistics.median(per_step):.2f} ms, "
                      f"{max(per_step):.1f} ms | {steps} |")
        finally:
            driver.quit()


if __name__ == "__main__":
    main(sys.argv[1:])
