#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Checks the what-ifs as a learner meets them: the two reordered runs differ
as their pages say, the pages link both ways, and an edit that no longer
applies to its program is reported by its name.

    check_what_ifs.py PROJECT_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROJECT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
sys.path.insert(0, PROJECT)
from stepper import trace as traces  # noqa: E402


def trace(name):
    return traces.load_file(os.path.join(PROJECT, "traces", f"{name}.json"))


def neighbours(run, vertex):
    """The neighbours of VERTEX in the graph of main, at the last step that holds it."""
    for step in reversed(run["steps"]):
        if step["stack"] and "g" in step["stack"][0]["locals"]:
            adjacency = step["stack"][0]["locals"]["g"]["members"]["adj"]["elements"][vertex]
            if adjacency["kind"] == "list":
                return adjacency["elements"]
            return traces.tree_keys(adjacency["root"])
    raise LookupError("no graph in main")


def what_ifs():
    """Every what-if, (program, its own name), from the folders."""
    found = []
    for program in sorted(os.listdir(os.path.join(PROJECT, "programs"))):
        folder = os.path.join(PROJECT, "programs", program, "what-if")
        if os.path.isdir(folder):
            found += [(program, edit[:-len(".edit")]) for edit in sorted(os.listdir(folder)) if edit.endswith(".edit")]
    return found


class ReorderedPair(unittest.TestCase):
    def test_listtrail_reordered_changes_its_traversal_and_orderedtrail_reordered_does_not(self):
        for program, changes in (("listtrail", True), ("orderedtrail", False)):
            with self.subTest(program=program):
                before, after = trace(program), trace(f"{program}+reordered")
                self.assertEqual(neighbours(before, 2), [0, 3])
                # A list keeps (2, 3) then (2, 0) as added; a set holds them sorted.
                self.assertEqual(neighbours(after, 2), [3, 0] if changes else [0, 3])
                traversal = before["output"].split("\n")[1]
                self.assertEqual(traversal, "2 0 1 3 ")
                self.assertEqual(after["output"].split("\n")[1], "2 3 0 1 " if changes else traversal)


class Links(unittest.TestCase):
    def hrefs(self, name):
        with open(os.path.join(PROJECT, "traces", f"{name}.html"), encoding="utf-8") as page:
            return set(re.findall(r'<a href="([^"]+)\.html">', page.read()))

    def test_each_what_if_links_to_its_program_and_back_and_every_link_is_a_page(self):
        for program, what in what_ifs():
            run = f"{program}+{what}"
            with self.subTest(run=run):
                self.assertIn(program, self.hrefs(run))
                self.assertIn(run, self.hrefs(program))
                for target in self.hrefs(run) | self.hrefs(program):
                    self.assertTrue(os.path.exists(os.path.join(PROJECT, "traces", f"{target}.html")), target)
        self.assertIn("orderedtrail+reordered", self.hrefs("listtrail+reordered"))
        self.assertIn("listtrail+reordered", self.hrefs("orderedtrail+reordered"))


class EditThatNoLongerApplies(unittest.TestCase):
    """The edit of listtrail+reordered against copies of the project changed under it."""

    CASES = (
        # what changes, in which file, from, to; the words that the report must hold
        ("the edited lines are gone", "programs/listtrail/main.cpp", "  g.addEdge(2, 0);\n", "  g.addEdge(2, 1);\n",
         "the what-if listtrail+reordered no longer applies: its change 1 (from \"  g.addEdge(1, 2);\"): "
         "its lines are not in listtrail's main.cpp"),
        ("the edited lines stand twice", "programs/listtrail/main.cpp", "  g.addEdge(3, 3);\n",
         "  g.addEdge(3, 3);\n  g.addEdge(1, 2);\n  g.addEdge(2, 0);\n  g.addEdge(2, 3);\n  g.addEdge(3, 3);\n",
         "its lines stand more than once in listtrail's main.cpp"),
        ("a line of the edit is neither kept, taken out nor put in", "programs/listtrail/what-if/reordered.edit",
         "   g.addEdge(1, 2);\n", "*  g.addEdge(1, 2);\n",
         "the what-if listtrail+reordered (", "in a change, begins with neither"),
    )

    def test_the_report_names_the_what_if_and_why(self):
        for case, path, old, new, *words in self.CASES:
            with self.subTest(case=case), tempfile.TemporaryDirectory(prefix="what-if-") as copy:
                shutil.copytree(os.path.join(PROJECT, "cmake"), os.path.join(copy, "cmake"))
                shutil.copytree(os.path.join(PROJECT, "programs", "listtrail"), os.path.join(copy, "programs", "listtrail"))
                with open(os.path.join(copy, path), encoding="utf-8") as text:
                    before = text.read()
                self.assertIn(old, before)
                with open(os.path.join(copy, path), "w", encoding="utf-8") as text:
                    text.write(before.replace(old, new, 1))
                run = subprocess.run(["cmake", "-DPROGRAM=listtrail", "-DWHAT_IF=reordered", f"-DOUT_DIR={copy}/out",
                                      "-P", os.path.join(copy, "cmake", "what-ifs.cmake")],
                                     capture_output=True, text=True, check=False)
                self.assertNotEqual(run.returncode, 0)
                report = " ".join(run.stderr.split())
                for word in words:
                    self.assertIn(" ".join(word.split()), report)
                self.assertFalse(os.path.exists(os.path.join(copy, "out", "main.cpp")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
