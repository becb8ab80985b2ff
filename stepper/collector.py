# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Python's full collections of cycles held back while a trace is read,
worked out and drawn. A long run's trace is millions of lists and dicts
that live as long as it does, and each full collection walks every one of
them: for a run of 100,000 steps, a third of its page's time went to full
collections that found nothing, since the trace holds no cycle. Held back,
the young objects are still collected as before (what a drawing leaves in
a cycle is freed soon after), and the full collections start again once
the last such work in the process ends.
"""

import contextlib
import gc
import threading

LOCK = threading.Lock()
HELD = {"count": 0, "thresholds": None}  # the works under way, and the collector's thresholds before
NEVER = 1 << 30  # a threshold of the oldest generation that no work reaches


@contextlib.contextmanager
def collector_held():
    """Holds the collector's full collections back for the work inside (a function, as a decorator),
    however many threads do such work at once; leaves its thresholds as it found them when the last
    ends."""
    with LOCK:
        if HELD["count"] == 0:
            HELD["thresholds"] = gc.get_threshold()
            young, middle, _ = HELD["thresholds"]
            gc.set_threshold(young, middle, NEVER)
        HELD["count"] += 1
    try:
        yield
    finally:
        with LOCK:
            HELD["count"] -= 1
            if HELD["count"] == 0:
                gc.set_threshold(*HELD["thresholds"])
