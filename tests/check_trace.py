#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Checks a recorded trace (stepper/FORMAT.md) against the program it records.

    check_trace.py rules TRACE EXPECTED SOURCE     the trace keeps the rules below
    check_trace.py current COMMITTED FRESH         the committed trace is what the recorder writes now

The rules: the source in the trace is the program's; the run ended; the
output the steps add up to is the expected output byte for byte, and each
step's count of bytes written is what the steps up to it hold; every red-black tree keeps the red-black rules and its keys in order;
every heap outside the library's own push and pop keeps heap order under its
comparator; in a graph program, right after a vertex is printed the visited
flags mark exactly the vertices printed so far.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import stepper  # noqa: E402
from stepper.explaining import graph  # noqa: E402


def tree_problems(tree):
    """What breaks the red-black rules or the key order in TREE ({"kind": "red-black-tree", ...})."""
    problems = []
    root = tree["root"]
    if root is not None and root["colour"] != "black":
        problems.append(f"the root {root['key']!r} is red")
    keys = []

    def walk(node, parent_red):
        """Returns the number of black nodes on every path from NODE down to a leaf (None if they differ)."""
        if node is None:
            return 1
        red = node["colour"] == "red"
        if red and parent_red:
            problems.append(f"the red node {node['key']!r} has a red parent")
        left = walk(node["left"], red)
        keys.append(node["key"])
        right = walk(node["right"], red)
        if left is None or right is None:
            return None
        if left != right:
            problems.append(f"below {node['key']!r} the paths hold {left} and {right} black nodes")
            return None
        return left + (0 if red else 1)

    walk(root, False)
    if any(a >= b for a, b in zip(keys, keys[1:])):
        problems.append(f"the keys in order are not ascending: {keys}")
    if len(keys) != tree["size"]:
        problems.append(f"the tree has {len(keys)} nodes but the container holds {tree['size']}")
    return problems


def heap_problems(heap):
    """Where HEAP ({"kind": "heap", ...}) breaks heap order under its comparator."""
    elements = heap["elements"]
    before = (lambda a, b: a < b) if heap["order"] == "less" else (lambda a, b: a > b)
    for child in range(1, len(elements)):
        parent = (child - 1) // 2
        if before(elements[parent], elements[child]):
            return [f"[{parent}] = {elements[parent]} is below its child [{child}] = {elements[child]} "
                    f"under {heap['order']}: {elements}"]
    return []


def of_kinds(value, kinds):
    """Every value in VALUE, however deep, whose kind is one of KINDS."""
    if isinstance(value, dict):
        if value.get("kind") in kinds:
            yield value
        for item in value.values():
            yield from of_kinds(item, kinds)
    elif isinstance(value, list):
        for item in value:
            yield from of_kinds(item, kinds)


def containers(value):
    """Every container in VALUE, however deep."""
    return of_kinds(value, ("red-black-tree", "heap"))


def visited_flags(step):
    """The flags of the innermost frame that holds an array of booleans, or None."""
    for frame in reversed(step["stack"]):
        flags = graph.flags_in(frame)
        if flags is not None:
            return flags
    return None


def rules(trace, expected, source):
    """Returns what in TRACE breaks the rules, each with its step (counted from 1)."""
    problems = []
    if trace["source"] != source:
        problems.append("the trace holds another source than the program's: record it again (scripts/step)")
    steps = trace["steps"]
    if not steps:
        return problems + ["the trace has no step"]
    written = ""
    for number, step in enumerate(steps, start=1):
        newly = step["out"]
        written += newly
        if step["written"] != len(written.encode("utf-8", errors="surrogateescape")):
            problems.append(f"step {number}: it says {step['written']} bytes written, but the steps up to it "
                            f"hold {len(written.encode('utf-8', errors='surrogateescape'))}")
        inside_library = any(frame.get("library") for frame in step["stack"])
        for container in containers(step["stack"]):
            if container["kind"] == "red-black-tree":
                problems += [f"step {number}: {problem}" for problem in tree_problems(container)]
            elif not inside_library:
                problems += [f"step {number}: {problem}" for problem in heap_problems(container)]
        flags = visited_flags(step)
        if flags is not None and re.fullmatch(r"\d+ ", newly):
            printed = {int(vertex) for vertex in written.split("\n", 1)[1].split()}
            marked = {vertex for vertex, flag in enumerate(flags) if flag}
            if printed != marked:
                problems.append(f"step {number}: right after {newly!r} is printed the flags mark "
                                f"{sorted(marked)}, but the vertices printed so far are {sorted(printed)}")
    if written != expected:
        problems.append(f"the output of the steps, {written!r}, is not the expected {expected!r}")
    if trace.get("outcome") != "ended" or steps[-1].get("event") != "end":
        problems.append(f"the run did not end normally: {trace.get('outcome')!r}, its last step {steps[-1].get('event')!r}")
    return problems


def current(committed_path, fresh_path):
    """Returns why the committed trace differs from a fresh recording, or nothing."""
    if not os.path.exists(committed_path):
        return [f"there is no committed trace {committed_path}: run scripts/step and commit the result"]
    with open(committed_path, "rb") as committed, open(fresh_path, "rb") as fresh:
        old, new = committed.read().split(b"\n"), fresh.read().split(b"\n")
    if old == new:
        return []
    line = next((i for i, (a, b) in enumerate(zip(old, new)) if a != b), min(len(old), len(new)))
    return [f"{committed_path} is not what the recorder writes now (they differ from line {line + 1}): "
            f"run scripts/step and commit the result"]


def main(argv):
    if len(argv) == 5 and argv[1] == "rules":
        with open(argv[2], encoding="utf-8") as trace, open(argv[3], "rb") as expected, \
                open(argv[4], encoding="utf-8") as source:
            problems = rules(stepper.load(trace.read()), expected.read().decode("utf-8"), source.read())
    elif len(argv) == 4 and argv[1] == "current":
        problems = current(argv[2], argv[3])
    else:
        sys.exit(__doc__)
    for problem in problems[:20]:
        print(problem)
    if len(problems) > 20:
        print(f"... and {len(problems) - 20} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
