#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Shows that each rule of check_trace.py catches the fault it is for: a
committed trace, broken in one place, must be rejected with that fault named.

    check_trace_test.py TRACES_DIR EXPECTED_DIR PROGRAMS_DIR
"""

import copy
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_trace  # noqa: E402

TRACES, EXPECTED, PROGRAMS = (sys.argv[1:4] + [None] * 3)[:3]


def load(name):
    with open(os.path.join(TRACES, f"{name}.json"), encoding="utf-8") as trace, \
            open(os.path.join(EXPECTED, f"{name}.out"), "rb") as expected, \
            open(os.path.join(PROGRAMS, name, "main.cpp"), encoding="utf-8") as source:
        return check_trace.stepper.load(trace.read()), expected.read().decode("utf-8"), source.read()


def last_tree(trace, at_least):
    """The map or set of main in the last step whose tree has AT_LEAST nodes."""
    for step in reversed([step for step in trace["steps"] if step["stack"]]):
        for value in step["stack"][0]["locals"].values():
            if isinstance(value, dict) and value.get("kind") == "red-black-tree" and value["size"] >= at_least:
                return value
    raise LookupError("no such tree")


def recolour_root_red(trace):
    last_tree(trace, 1)["root"]["colour"] = "red"


def swap_root_children(trace):
    root = last_tree(trace, 3)["root"]
    root["left"], root["right"] = root["right"], root["left"]


def blacken_a_red_leaf(trace):
    def red_leaf(node):
        if node is None:
            return None
        if node["colour"] == "red" and node["left"] is None and node["right"] is None:
            return node
        return red_leaf(node["left"]) or red_leaf(node["right"])

    red_leaf(last_tree(trace, 3)["root"])["colour"] = "black"


def miscount_the_tree(trace):
    last_tree(trace, 1)["size"] += 1


def break_heap_order(trace):
    for step in [step for step in trace["steps"] if step["stack"]]:
        heap = step["stack"][0]["locals"].get("q")
        if not any(frame.get("library") for frame in step["stack"]) and heap and len(heap["elements"]) >= 3:
            heap["elements"].reverse()
            return


def drop_the_last_byte(trace):
    step = [step for step in trace["steps"] if step["out"]][-1]
    step["out"] = step["out"][:-1]


def add_a_byte_midway(trace):
    step = [step for step in trace["steps"] if step["out"]][0]
    step["out"] = "X" + step["out"]


def cut_the_run_short(trace):
    trace["steps"].pop()


def clear_a_flag_after_a_print(trace):
    for step in trace["steps"]:
        if step["out"].endswith(" ") and step["out"].strip().isdigit():
            check_trace.visited_flags(step)[int(step["out"])] = False
            return


def change_the_source(trace):
    trace["source"] = trace["source"].replace("int main", "// added\nint main")


# (program, what is broken, the words of the problem it must raise)
CASES = [
    ("keyledger", recolour_root_red, "is red"),
    ("ordinalwalk", swap_root_children, "not ascending"),
    ("keyledger", blacken_a_red_leaf, "black nodes"),
    ("keyledger", miscount_the_tree, "but the container holds"),
    ("rankdrain", break_heap_order, "is below its child"),
    ("listtrail", drop_the_last_byte, "is not the expected"),
    ("islandcount", add_a_byte_midway, "bytes written"),
    ("rankdrain", cut_the_run_short, "did not end normally"),
    ("listtrail", clear_a_flag_after_a_print, "the flags mark"),
    ("islandcount", clear_a_flag_after_a_print, "the flags mark"),
    ("ordinalwalk", change_the_source, "another source"),
]


class CheckTraceTest(unittest.TestCase):
    def test_each_committed_trace_keeps_the_rules(self):
        for name in sorted({case[0] for case in CASES}):
            with self.subTest(name):
                self.assertEqual(check_trace.rules(*load(name)), [])

    def test_each_broken_rule_is_reported(self):
        for name, breakage, words in CASES:
            with self.subTest(f"{name}: {breakage.__name__}"):
                trace, expected, source = load(name)
                broken = copy.deepcopy(trace)
                breakage(broken)
                self.assertNotEqual(broken, trace, "the breakage changed nothing")
                problems = check_trace.rules(broken, expected, source)
                self.assertTrue(any(words in problem for problem in problems), problems)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
