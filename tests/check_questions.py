#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Checks the questions of predict mode on every committed trace: each kind
the run holds is asked, within the caps, and each answer is what the
settling step of the run shows, read here on its own.

    check_questions.py TRACES_DIR
"""

import glob
import os
import sys
import unittest

TRACES = sys.argv[1] if len(sys.argv) > 1 else ""
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import stepper  # noqa: E402
from stepper.explaining import describe, questions  # noqa: E402
from stepper import trace as traces  # noqa: E402
from stepper.text import show  # noqa: E402


def runs():
    return sorted(os.path.basename(path)[:-len(".json")] for path in glob.glob(os.path.join(TRACES, "*.json")))


def load(name):
    return traces.load_file(os.path.join(TRACES, f"{name}.json"))


def trees(step):
    return {place: value for place, value in traces.owned(step).items()
            if isinstance(value, dict) and value.get("kind") == "red-black-tree"}


def links(node, out):
    """The (parent key, child key) pairs of a tree."""
    for side in ("left", "right"):
        if node and node[side]:
            out.add((show(node["key"]), show(node[side]["key"])))
            links(node[side], out)
    return out


def skip_reason(step, frame):
    """Why the visit in FRAME passes over the neighbour its loop is at: the vertex itself, a vertex whose
    visit is an outer frame of the same function, or one visited and finished before."""
    w = frame["loop"]["element"]
    v = next(value for value in frame["args"].values() if isinstance(value, int) and not isinstance(value, bool))
    outer = [value for other in step["stack"][:-1] if other["function"] == frame["function"]
             for value in other["args"].values() if isinstance(value, int) and not isinstance(value, bool)]
    return "itself" if w == v else "on the stack" if w in outer else "finished earlier"


def settled(trace, q):
    """What the run shows at the question's settling step, as the choice or text it makes right."""
    step, before = trace["steps"][q["settle"]], trace["steps"][q["ask"]]
    frame = [f for f in step["stack"] if not f.get("library")][-1] if step["stack"] else {}
    kind = q["kind"]
    if kind == "next-vertex":
        return str(next(v for v in frame["args"].values() if isinstance(v, int) and not isinstance(v, bool)))
    if kind == "follow-or-skip":
        return "follow" if step["event"] == "call" else f"skip:{skip_reason(step, frame)}"
    if kind == "tree-place":
        return next(describe.tree_place(t) for t in trees(step).values() if "held" in t)
    if kind == "rotation":
        place, held = next((place, t) for place, t in trees(before).items() if "held" in t)
        after = trees(step)[place]
        # Without a rotation every link of the tree before stays, and the new node hangs as it was held.
        unrotated = links(held["root"], set()) | ({(show(held["parent"]),
                                                     show(held["held"]["key"]))}
                                                    if held.get("parent") is not None else set())
        return "it rotates" if links(after["root"], set()) != unrotated else "it does not rotate"
    if kind == "hole":
        heaps = [v for v in traces.owned(step).values() if isinstance(v, dict) and v.get("kind") == "heap"]
        moved = next((heap for heap in heaps if "hole" in heap), None)
        if moved is not None:
            return f"[{moved['hole']}]"
        # The sift has ended: the value held aside stands where the hole was.
        asked = next(v for v in traces.owned(before).values() if isinstance(v, dict) and "hole" in v)
        ended = next(heap for heap in heaps if len(heap["elements"]) > asked["hole"])
        return "it stays: the value held goes in" if ended["elements"][asked["hole"]] == asked["held"] else "?"
    if kind == "top-after-pop":
        heap = next(v for v in traces.owned(step).values() if isinstance(v, dict) and v.get("kind") == "heap"
                    and v["elements"])
        return show(heap["elements"][0])
    if kind == "iterator":
        old = before["stack"][-1]["locals"]
        value = next(v for n, v in frame["locals"].items()
                     if isinstance(v, dict) and v.get("kind") == "iterator" and v != old.get(n))
        return "end()" if value.get("end") else show(value["element"])
    if kind == "next-text":
        return step["out"]
    raise AssertionError(f"a question of an unknown kind {kind}")


class Questions(unittest.TestCase):
    def test_each_run_asks_the_kinds_its_program_holds_within_the_caps(self):
        # (run, the kinds its questions must include)
        wanted = {"listtrail": {"next-vertex", "follow-or-skip", "next-text"},
                  "islandcount": {"next-vertex", "follow-or-skip", "next-text"},
                  "orderedtrail": {"next-vertex", "follow-or-skip", "tree-place", "rotation", "next-text"},
                  "keyledger": {"tree-place", "rotation", "iterator", "next-text"},
                  "rankdrain": {"hole", "top-after-pop", "next-text"},
                  "ordinalwalk": {"tree-place", "rotation", "iterator", "next-text"}}
        for name in runs():
            with self.subTest(run=name):
                asked = stepper.analyse(load(name)).questions
                kinds = [q["kind"] for q in asked]
                self.assertLessEqual(wanted[name.split("+")[0]], set(kinds))
                self.assertLessEqual(len(asked), questions.IN_ALL)
                self.assertTrue(all(kinds.count(kind) <= questions.PER_KIND for kind in kinds))
                self.assertTrue(all(q["ask"] < q["settle"] for q in asked))
                for first, then in zip(asked, asked[1:]):
                    self.assertLessEqual(first["settle"], then["ask"])  # each is asked: none is jumped over

    def test_every_answer_is_what_the_settling_step_of_the_run_shows(self):
        for name in runs():
            trace = load(name)
            for q in stepper.analyse(trace).questions:
                with self.subTest(run=name, kind=q["kind"], step=q["settle"] + 1):
                    right = q["choices"][q["answer"]] if "choices" in q else q["text"]
                    if q["kind"] == "follow-or-skip":
                        right = q["values"][q["answer"]]
                    self.assertEqual(right, settled(trace, q))
                    if "choices" in q:
                        self.assertEqual(len(q["values"]), len(q["choices"]))
                    if q["kind"] == "follow-or-skip" and right == "skip:itself":
                        # Its vertex is on the stack as the visit itself: that choice would be right too.
                        self.assertNotIn("skip:on the stack", q["values"])

    def test_an_edited_run_gets_the_questions_of_its_kinds(self):
        # The what-ifs are edits of the programs: nothing tells the questions about them.
        for name in [run for run in runs() if "+" in run]:
            with self.subTest(run=name):
                self.assertTrue(stepper.analyse(load(name)).questions)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
