#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Checks what the page maker draws and says at chosen steps of the committed
traces: nothing before the run makes it, and each name pointing at what it
names.

    check_page_maker.py TRACES_DIR PICTURES_DIR
"""

import copy
import gc
import html
import os
import re
import sys
import threading
import unittest
import xml.etree.ElementTree as ET

TRACES, PICTURES = (sys.argv[1:3] + [None] * 2)[:2]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import stepper  # noqa: E402
from stepper import text  # noqa: E402
from stepper.drawing import figures, page  # noqa: E402
from stepper.drawing.panels import step_row  # noqa: E402
from stepper.explaining import describe, graph  # noqa: E402
from stepper import trace as traces  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import malformed  # noqa: E402


def load(name):
    return traces.load_file(os.path.join(TRACES, f"{name}.json"))


def picture(name):
    with open(os.path.join(PICTURES, f"{name}.dot"), encoding="utf-8") as dot:
        return stepper.Picture(text=dot.read(), label=f"pictures/{name}.dot")


def paints(name):
    """Each step's paint of the graph, by element id: its class."""
    run = stepper.analyse(load(name), picture(name.split("+")[0]))
    _, layout, _ = figures.graph_drawing(run)
    return [{element: cls for element, cls, _ in figures.graph_paint(step, layout, run.undirected, run.graph[0],
                                                                      run.followed[i], run.passed_over.get(i),
                                                                      i in run.skips, run.visit_functions)}
            for i, step in enumerate(run.steps)]


class Graphs(unittest.TestCase):
    def test_islandcount_each_component_box_appears_once_its_first_vertex_is_visited(self):
        steps = paints("islandcount")
        trace = load("islandcount")
        # (box, the line its component prints): hidden until its first vertex is marked visited, shown
        # when its line has been printed.
        for box, line in (("g-c0", "0 1 "), ("g-c1", "2 3 4 ")):
            marked = next(i for i, step in enumerate(trace["steps"])
                          if any(graph.flags_in(frame) and graph.flags_in(frame)[int(line[0])] for frame in step["stack"]))
            printed = next(i for i, step in enumerate(trace["steps"])
                           if f"\n{line}\n" in trace.output_at(step))
            self.assertTrue(all(paint[box] == "cluster absent" for paint in steps[:marked]), box)
            self.assertEqual(steps[marked][box], "cluster", box)
            self.assertEqual(steps[printed][box], "cluster", box)

    def test_islandcount_each_box_names_the_line_of_the_output_that_prints_its_component(self):
        run = stepper.analyse(load("islandcount"), picture("islandcount"))
        _, (labels, boxes), _ = figures.graph_drawing(run)
        lines = run.trace["output"].split("\n")
        self.assertEqual(len(boxes), 2)
        for box, vertices in boxes.items():
            number = next(n for n, line in enumerate(lines, start=1)
                          if line.split() and all(x.isdigit() for x in line.split())
                          and {int(x) for x in line.split()} == vertices)
            self.assertEqual(labels[box], [f"output line {number}"])

    def test_a_skip_is_said_once_the_test_of_the_neighbours_flag_has_run(self):
        for name in ("listtrail", "islandcount", "orderedtrail", "listtrail+from-0"):
            run = stepper.analyse(load(name))
            source = run.trace["source"].split("\n")
            self.assertTrue(run.skips, name)
            for j in run.skips:
                tested, said = run.steps[j - 1], run.steps[j]
                with self.subTest(run=name, step=j + 1):
                    # The step before ran the test (its line reads the flag); this one is on, in the same visit.
                    self.assertRegex(source[tested["line"] - 1], r"if \(!visited\[")
                    self.assertNotEqual(said["line"], tested["line"])
                    self.assertEqual(said["stack"][-1]["id"], tested["stack"][-1]["id"])

    def test_a_visited_vertex_is_drawn_now_from_the_first_step_of_its_visit(self):
        for name in ("listtrail", "islandcount", "orderedtrail"):
            run = stepper.analyse(load(name), picture(name))
            drawn = paints(name)
            calls = [(i, step) for i, step in enumerate(run.steps) if step["event"] == "call"
                     and step["stack"][-1]["function"] in run.visit_functions]
            self.assertTrue(calls, name)
            for i, step in calls:
                v = next(value for value in step["stack"][-1]["args"].values() if isinstance(value, int))
                with self.subTest(run=name, step=i + 1):
                    self.assertEqual(drawn[i][f"g-v{v}"], "node current")

    def test_followed_edges_stay_marked_and_only_those_the_traversal_took(self):
        # (run, the edges its traversal follows, by their element ids' prefix)
        for name, taken in (("listtrail", {"g-e2-0-", "g-e0-1-", "g-e2-3-"}),
                            ("listtrail+reordered", {"g-e2-3-", "g-e2-0-", "g-e0-1-"}),
                            ("islandcount", {"g-e0-1-", "g-e2-3-", "g-e3-4-"})):
            with self.subTest(run=name):
                # The last step that still draws the graph: at the end it has been released.
                last = [paint for paint in paints(name) if any(cls.startswith("edge") and "absent" not in cls
                                                               for cls in paint.values())][-1]
                followed = {element[:-1] for element, cls in last.items() if "followed" in cls.split()}
                self.assertEqual(followed, taken)


class PassedOver(unittest.TestCase):
    def test_the_loop_outside_the_visits_is_marked_passing_over_each_visited_vertex(self):
        # (run, the vertices its components loop finds visited, in order)
        for name, passed in (("islandcount", [1, 3, 4]), ("islandcount+joined", [1, 2, 3, 4]),
                             ("islandcount+isolated", [1, 3, 4]), ("listtrail", [])):
            with self.subTest(run=name):
                trace = load(name)
                found = graph.passed_over(trace["steps"], "g.adj")
                self.assertEqual(list(found.values()), passed)
                for index, vertex in found.items():
                    self.assertIn("passed", paints(name)[index][f"g-v{vertex}"].split())


class Heaps(unittest.TestCase):
    def test_rankdrain_the_old_top_moved_out_in_a_pop_is_never_drawn_in_the_heap(self):
        popping = 0
        for step in load("rankdrain")["steps"]:
            for figure_id, _, paint, _ in figures.figures(step):
                heaps = [value for value in step["stack"][0]["locals"].values()
                         if isinstance(value, dict) and value.get("kind") == "heap" and value.get("length") is not None]
                for heap in heaps:
                    classes = {element: cls for element, cls, _ in paint}
                    for i in range(heap["length"], len(heap["elements"])):
                        if f"c-{figure_id}-t{i}" in classes:
                            popping += 1
                            self.assertEqual(classes[f"c-{figure_id}-t{i}"], "node absent")
                            self.assertEqual(classes[f"c-{figure_id}-a{i}"], "node outside")
        self.assertGreater(popping, 0)

    def test_a_pop_sub_step_shows_the_library_calls_that_led_to_it(self):
        step = next(step for step in load("rankdrain")["steps"]
                    if step["stack"] and step["stack"][-1].get("function") == "std::__push_heap"
                    and "std::__adjust_heap" in step["stack"][-1].get("calls", []))
        self.assertIn("std::priority_queue::pop → std::pop_heap → std::__pop_heap → std::__adjust_heap → "
                      "std::__push_heap", page.stack_html(step))


def leaf(key, colour, left=None, right=None):
    return {"key": key, "colour": colour, "left": left, "right": right}


class Structure(unittest.TestCase):
    def test_a_list_is_a_ring_through_its_header_linked_both_ways(self):
        # At the last step of main the four lists hold 2, 1, 2 and 1 nodes.
        step = [step for step in load("listtrail")["steps"] if step["stack"]][-1]
        (_, source, paint, _), = [figure for figure in figures.figures(step) if figure[0] == "g.adj"]
        for v, chain in enumerate(main_adjacency(step)):
            with self.subTest(list=v):
                ring = [f"c-adj-{v}-end"] + [f"c-adj-{v}-{i}" for i in range(len(chain))]
                for a, b in zip(ring, ring[1:] + ring[:1]):
                    self.assertIn(f'"{a}" -> "{b}" [class="next"', source)
                    self.assertIn(f'"{b}" -> "{a}" [class="prev"', source)
                self.assertIn([ring[0], "node header", ["end()", "header"]], paint)

    def test_a_graph_programs_page_is_titled_by_its_run_not_by_its_graph(self):
        html_text, _ = page.page_html(stepper.analyse(load("listtrail+reordered"), picture("listtrail")), "main.cpp")
        self.assertIn("<h1><code>listtrail+reordered</code>: its run, step by step</h1>", html_text)

    def test_a_what_ifs_edited_lines_are_not_marked_as_what_a_step_changed(self):
        # The drawings' change mark is the class "changed": the edit's lines must not carry it.
        run = stepper.analyse(load("listtrail+reordered"), picture("listtrail"))
        html_text, _ = page.page_html(run, "main.cpp", {"program": "listtrail", "shows": "", "changed": [84, 85]})
        lines = re.findall(r'<span class="([^"]*)" data-line="(\d+)"', html_text)
        self.assertEqual({line for classes, line in lines if "edited" in classes.split()}, {"84", "85"})
        self.assertFalse([line for classes, line in lines if "changed" in classes.split()])

    def test_a_step_marks_what_it_changed_and_nothing_else(self):
        # (run, a step's 0-based index, the container, the elements it changed): a node linked, a
        # rotation that moves every node, an iterator that moves on, and a step that changes nothing.
        trace = load("keyledger")
        _, data = page.page_html(stepper.analyse(trace), "main.cpp")
        def said(words):
            """The first step whose notes begin with WORDS."""
            return next(i for i, s in enumerate(trace["steps"]) if i > 0 and any(
                note.startswith(words) for note in describe.describe(trace["steps"][i - 1], s)))
        linked_b = said('m links "b" red')
        cases = [(linked_b, "m", {"c-m-rR"}), (said('m links "c" red'), "m", {"c-m-r", "c-m-rL", "c-m-rR"}),
                 (linked_b + 1, "m", set())]
        step = next(i for i, s in enumerate(trace["steps"]) if i > 0 and s["stack"] and
                    s["stack"][0]["locals"].get("it", {}).get("position") == 1)
        cases.append((step, "m", {"c-m-r", "c-m-rL"}))  # ++it: from "a" to "b", the root
        for number, key, want in cases:
            with self.subTest(step=number + 1):
                panel, = [panel for panel in step_row(data, number)[5] if panel[3] == key]
                changed = {data["ids"][i] for i in (panel[4] if len(panel) > 4 else [])}
                self.assertEqual(changed, want)

    def test_a_vector_per_vertex_is_a_row_of_cells_without_a_header(self):
        source, paint = figures.list_figure("p", "g.adj", [{"kind": "vector", "elements": [1, 2]}], [])
        self.assertIn('"p-0-0" -> "p-0-1" [style=invis]', source)  # one rank after the other: a row
        self.assertNotIn("p-0-end", source)
        self.assertEqual([element for element, _, _ in paint], ["p-0-0", "p-0-1"])

    def test_a_stack_kept_as_its_pieces_and_numbers_is_its_html_again(self):
        # The page joins the pieces with the numbers' digits between them: a number written otherwise
        # than its int is (a leading zero, past what the browser holds in place) must stay in a piece.
        for text, numbers in (('<li data-line="18">main <span class="at">line 18</span></li>', [18]),
                              ("<dd>007 0 -3 1.5</dd>", [0, 3, 1, 5]), ("<dd>12345678901 123456789</dd>", [123456789]),
                              ("<dd>&#39;a&#39; x9</dd>", [39, 39, 9]), ("<dd>no number</dd>", [])):
            with self.subTest(text=text):
                pieces, found = page.stack_numbers(text)
                self.assertEqual(found, numbers)
                self.assertEqual(pieces[0] + "".join(str(n) + piece for n, piece in zip(found, pieces[1:])), text)
        self.assertEqual(page.stack_entry(page.Table(), "<dd>4</dd>"), [0, 4])
        self.assertEqual(page.stack_entry(page.Table(), "<dd>x</dd>"), 0)

    def test_rows_of_cells_laid_out_in_one_run_of_dot_are_each_as_laid_out_alone(self):
        from stepper.drawing import graphviz  # pylint: disable=import-outside-toplevel
        lists, _ = figures.list_figure("p", "g.adj", [{"kind": "vector", "elements": [1, 2]},
                                                      {"kind": "vector", "elements": [3]}], [])
        sources = [figures.row_of_cells("v", count, width)[0] for count, width in ((0, "0.45"), (1, "0.45"), (5, "0.80"))]
        sources = sources[:2] + [lists] + sources[2:] + [figures.row_of_cells("w", 2, "0.45")[0]]
        dot = graphviz.Dot()
        together = [graphviz.serialise(graphviz.tidy(root)) for root in graphviz.lay_out(sources, dot)]
        alone = [graphviz.serialise(graphviz.tidy(dot.run(source))) for source in sources]
        self.assertEqual(together, alone)
        self.assertTrue(all('id="graph0"' in svg for svg in together))

    def test_a_page_made_again_takes_dots_layouts_as_they_were_and_is_the_same_bytes(self):
        from stepper.drawing import graphviz  # pylint: disable=import-outside-toplevel

        class Counted(graphviz.Dot):
            """A dot that counts its runs."""
            runs = 0

            def svg(self, source, options):
                Counted.runs += 1
                return super().svg(source, options)

        # rankdrain's heaps are laid out one run of dot each, its vectors' rows many to a run.
        run = stepper.analyse(load("rankdrain"))
        saved, graphviz.LAID = graphviz.LAID, graphviz.Layouts()
        try:
            first = stepper.render(run, "main.cpp", dot=Counted())
            ran = Counted.runs
            again = stepper.render(run, "main.cpp", dot=Counted())
            self.assertGreater(ran, 1)
            self.assertEqual(Counted.runs, ran, "dot ran again for a layout it had made")
            self.assertEqual(again.html, first.html)
            self.assertEqual(again.stills, first.stills)
            # Past its bound the layouts used least lately are dropped, and laid out again when asked.
            graphviz.LAID = graphviz.Layouts()
            graphviz.LAID.BYTES = 1
            stepper.render(run, "main.cpp", dot=Counted())
            self.assertLessEqual(len(graphviz.LAID.texts), 1)
            self.assertEqual(stepper.render(run, "main.cpp", dot=Counted()).html, first.html)
            self.assertEqual(Counted.runs, 3 * ran)
        finally:
            graphviz.LAID = saved

    def test_a_trees_nodes_are_as_wide_as_their_longest_text_needs_within_a_bound(self):
        from stepper.drawing import kinds  # pylint: disable=import-outside-toplevel

        def widths(entries):
            """The widths of the node boxes in the DOT source of a map holding ENTRIES (key, value)."""
            root = None
            for key, value in reversed(entries):
                root = {"key": key, "value": value, "colour": "black", "left": None, "right": root}
            tree = {"kind": "red-black-tree", "size": len(entries), "root": root}
            (_, source, _, _), = kinds.Tree().figure("m", tree, [])
            return set(re.findall(r'"c-m-r[LR]*" \[[^]]*?width="([\d.]+)"', source))
        # (the map's entries, the widths of its nodes: none given where the usual one holds them)
        cases = [([("a", 1), ("b", 2)], set()),
                 ([("ada", {"kind": "object", "type": "Student", "members": {"name": "Ada", "grades": 90}})], None),
                 ([("k" * 20, 1), ("b", 2)], {"2.00"}),  # "kk…k": 1, 25 characters
                 ([("k" * 200, 1)], {"2.50"})]
        for entries, want in cases:
            with self.subTest(entries=entries):
                found = widths(entries)
                if want is None:
                    self.assertEqual(len(found), 1)
                    self.assertGreater(float(found.pop()), 0.62)
                else:
                    self.assertEqual(found, want)

    def test_a_lone_child_hangs_from_its_parents_corner_on_its_side(self):
        for side, corner in (("left", "sw"), ("right", "se")):
            with self.subTest(side=side):
                tree = {"size": 2, "root": leaf(10, "black", *((leaf(5, "red"), None) if side == "left"
                                                              else (None, leaf(20, "red"))))}
                edge = next(line for line in figures.tree_dot("t", tree, 3) if '"t-r" -> "t-r' in line
                            and "invis" not in line)
                self.assertIn(f"tailport={corner}", edge)

    def test_an_iterator_at_end_marks_the_trees_header(self):
        trace = load("ordinalwalk")
        step = next(step for step in trace["steps"] if step["stack"] and
                    step["stack"][0]["locals"].get("it", {}).get("end"))
        (_, _, paint, caption), = figures.figures(step)
        self.assertIn(["c-mySet-end", "node header marked", ["end()", "◂it of 1"]], paint)
        self.assertTrue(caption.endswith("; it = end()"), caption)

    def test_a_new_node_hangs_dashed_where_it_is_to_be_linked_before_it_is(self):
        # (run, the new node's key, the path of the node it hangs from)
        for name, key, parent in (("keyledger", "b", "r"), ("keyledger", "a", None), ("ordinalwalk", 20, "rR")):
            with self.subTest(run=name, key=key):
                step = next(step for step in load(name)["steps"] if step["stack"] and any(
                    isinstance(value, dict) and value.get("held", {}).get("key") == key and not value.get("placing")
                    for value in step["stack"][0]["locals"].values()))
                (tree, source, paint, _), = figures.figures(step)
                new = step["stack"][0]["locals"][tree]["held"]
                prefix = f"c-{tree}"
                above = f"{prefix}-{parent}" if parent else f"{prefix}-end"
                self.assertIn(f'"{above}" -> "{prefix}-held" [arrowhead=none, style=dashed', source)
                held = [texts for element, cls, texts in paint if element == f"{prefix}-held"]
                self.assertEqual(held, [[text.show(new), "new", ""]])

    def test_a_find_marks_its_lower_bound(self):
        # (run, the key sought, the node the mark is on)
        for name, sought, marked in (("ordinalwalk", 30, "30"), ("keyledger+missing-key", "z", "end()")):
            with self.subTest(run=name):
                step = next(step for step in load(name)["steps"] if step["stack"] and any(
                    isinstance(value, dict) and value.get("seeking") == sought
                    for value in step["stack"][0]["locals"].values()))
                (_, _, paint, caption), = [figure for figure in figures.figures(step) if "find(" in figure[3]]
                lines = [lines for _, _, lines in paint if any("◂lower bound" in line for line in lines)]
                self.assertEqual([line[0].split(":")[0].strip('"') for line in lines], [marked])
                # Its own mark, apart from an iterator's.
                classes = [cls.split() for _, cls, lines in paint if any("◂lower bound" in line for line in lines)]
                self.assertEqual([("found" in cls, "marked" in cls) for cls in classes], [(True, False)])


class Statements(unittest.TestCase):
    # (case, source, the spans of its statements over several lines)
    CASES = [
        ("one statement a line", "int a = 1;\nf(a);\n", {}),
        ("a chain of << over two lines", 'std::cout << "a"\n          << "\\n";\nf();\n', {1: (1, 2), 2: (1, 2)}),
        ("a comment between its lines", "f(1,\n  // the second\n  2);\n", {1: (1, 3), 2: (1, 3), 3: (1, 3)}),
        ("a ';' or '//' inside a string is not its end", 'puts("a;"\n     "// b");\n', {1: (1, 2), 2: (1, 2)}),
        ("blocks, labels and directives stand alone",
         "#include <x>\nclass A {\npublic:\n  int f() {\n    return 1;\n  }\n};\n", {}),
        ("a block comment", "/* a;\n   b */\nint c =\n  2; /* d */\n", {3: (3, 4), 4: (3, 4)}),
        # The compiler counts lines by their line feeds alone.
        ("a form feed and a line separator in a comment", "int a; // \x0c and \u2028 b\nint c =\n  2;\n",
         {2: (2, 3), 3: (2, 3)}),
    ]

    def test_a_statement_over_several_lines_is_one_span(self):
        for case, source, spans in self.CASES:
            with self.subTest(case=case):
                self.assertEqual(text.statement_spans(source), spans)

    def test_each_run_of_a_statement_over_several_lines_is_one_step(self):
        runs = sorted(name[:-5] for name in os.listdir(TRACES) if name.endswith(".json"))
        for name in runs:
            with self.subTest(run=name):
                trace = load(name)
                spans = text.statement_spans(trace["source"])
                steps = [step for step in trace["steps"] if step["event"] != "sub-step" and step["stack"]]
                for before, step in zip(steps, steps[1:]):
                    same_frames = [f["id"] for f in before["stack"]] == [f["id"] for f in step["stack"]]
                    span = spans.get(step["line"])
                    self.assertFalse(same_frames and span and spans.get(before["line"]) == span,
                                     f"lines {before['line']} and {step['line']} of one statement are two steps")
        self.assertIn("keyledger", runs)


def main_adjacency(step):
    return [chain["elements"] for chain in step["stack"][0]["locals"]["g"]["members"]["adj"]["elements"]]


class SequenceNotes(unittest.TestCase):
    # (case, the elements before, after, the note)
    CASES = [
        ("a push_back", [3, 1], [3, 1, 4], "l gets 4 at the back"),
        ("a push_front", [3, 1], [9, 3, 1], "l gets 9 at the front"),
        ("an erase", [9, 3, 1], [9, 1], "l no longer holds 3, its 2nd element"),
        ("anything else, said whole", [3, 1], [1, 3], "l = [1, 3]"),
    ]

    def test_a_list_says_what_it_gained_or_lost(self):
        for case, old, new, note in self.CASES:
            with self.subTest(case=case):
                self.assertEqual(describe.describe_sequence("l", {"kind": "list", "elements": old},
                                                               {"kind": "list", "elements": new}), [note])


class TreeNotes(unittest.TestCase):
    # (case, the tree holding its new node, the tree linked and rebalanced, the notes in order)
    CASES = [
        ("a single rotation",
         {"size": 2, "root": leaf(10, "black", None, leaf(20, "red")), "held": {"key": 30}, "parent": 20, "side": "right"},
         {"size": 3, "root": leaf(20, "black", leaf(10, "red"), leaf(30, "red"))},
         ["s links 30 red as the right child of 20", "s recolours 20 black", "s recolours 10 red",
          "s rotates left at 10: 20 rises"]),
        ("a double rotation",
         {"size": 2, "root": leaf(10, "black", leaf(5, "red")), "held": {"key": 7}, "parent": 5, "side": "right"},
         {"size": 3, "root": leaf(7, "black", leaf(5, "red"), leaf(10, "red"))},
         ["s links 7 red as the right child of 5", "s rotates left at 5: 7 rises", "s recolours 7 black",
          "s recolours 10 red", "s rotates right at 10: 7 rises"]),
        ("a recolouring up to the root",
         {"size": 3, "root": leaf(10, "black", leaf(5, "red"), leaf(20, "red")), "held": {"key": 1}, "parent": 5,
          "side": "left"},
         {"size": 4, "root": leaf(10, "black", leaf(5, "black", leaf(1, "red")), leaf(20, "black"))},
         ["s links 1 red as the left child of 5", "s recolours 5 black", "s recolours 20 black", "s recolours 10 red",
          "s recolours 10 black: the root is always black"]),
        ("a tree the replay does not give: said as it is",
         {"size": 1, "root": leaf(10, "black"), "held": {"key": 20}, "parent": 10, "side": "right"},
         {"size": 2, "root": leaf(20, "black", leaf(10, "red"))},
         ["s recolours 10 red", "s links 20 (black)", "s rotates: 20 is the root"]),
        ("a duplicate insert", {"size": 1, "root": leaf(10, "black")},
         {"size": 1, "root": leaf(10, "black"), "refused": 10}, ["s holds 10 already: the insert adds nothing"]),
        ("an erase, about to unlink", {"size": 2, "root": leaf(10, "black", None, leaf(20, "red"))},
         {"size": 2, "root": leaf(10, "black", None, leaf(20, "red")), "erasing": 20},
         ["s erases 20: it unlinks the node, rebalances and releases it"]),
        ("an erase, done: its one child takes its place",
         {"size": 2, "root": leaf(10, "black", None, leaf(20, "red")), "erasing": 10},
         {"size": 1, "root": leaf(20, "black")},
         ["s unlinks 10: 20 takes its place", "s recolours 20 black"]),
        ("an erase of a black leaf, fixed up by a rotation",
         {"size": 4, "root": leaf(20, "black", leaf(10, "black"), leaf(30, "black", None, leaf(40, "red"))),
          "erasing": 10},
         {"size": 3, "root": leaf(30, "black", leaf(20, "black"), leaf(40, "black"))},
         ["s unlinks 10", "s recolours 40 black", "s rotates left at 20: 30 rises"]),
        ("an erase of a node with two children: its successor relinked in its place",
         {"size": 3, "root": leaf(20, "black", leaf(10, "black"), leaf(30, "black")), "erasing": 20},
         {"size": 2, "root": leaf(30, "black", leaf(10, "red"))},
         ["s unlinks 20: 30, the next in order, takes its place and its colour", "s recolours 10 red"]),
        ("an erase the replay does not give: said as it is",
         {"size": 2, "root": leaf(10, "black", None, leaf(20, "red")), "erasing": 10},
         {"size": 1, "root": leaf(20, "red")},
         ["s no longer holds 10: its node is unlinked and released", "s rotates: 20 is the root"]),
        ("equal keys named by their rank",
         {"size": 2, "root": leaf(30, "black", None, leaf(30, "red")), "held": {"key": 30}, "parent": 30,
          "ranks": {"parent": 1}, "side": "right"},
         {"size": 3, "root": leaf(30, "black", leaf(30, "red"), leaf(30, "red"))},
         ["s links the 3rd 30 red as the right child of the 2nd 30", "s recolours the 2nd 30 black",
          "s recolours the 1st 30 red", "s rotates left at the 1st 30: the 2nd 30 rises"]),
        ("the erase of one of equal keys, named by its rank",
         {"size": 2, "root": leaf(30, "black", None, leaf(30, "red")), "erasing": 30, "ranks": {"erasing": 0}},
         {"size": 1, "root": leaf(30, "black")},
         ["s unlinks the 1st 30: the 2nd 30 takes its place", "s recolours the 2nd 30 black"]),
        ("an erase of every node, about to go through clear()",
         {"size": 2, "root": leaf(10, "black", None, leaf(20, "red"))},
         {"size": 2, "root": leaf(10, "black", None, leaf(20, "red")), "clearing": True},
         ["s's erase of every node goes through clear(): it releases the 2 nodes without unlinking them one by one "
          "or rebalancing"]),
        ("a clear(), done", {"size": 2, "root": leaf(10, "black", None, leaf(20, "red"))}, {"size": 0, "root": None},
         ["s is empty: its 2 nodes released at once, none unlinked by itself"]),
        ("a find that reaches its key", {"size": 1, "root": leaf(10, "black")},
         {"size": 1, "root": leaf(10, "black"), "seeking": 10, "bound": 10},
         ["s.find(10): the first key not less than it is 10 itself: it returns that node"]),
        ("a find that stops at a larger key", {"size": 1, "root": leaf(10, "black")},
         {"size": 1, "root": leaf(10, "black"), "seeking": 5, "bound": 10},
         ["s.find(5): the first key not less than it is 10, not equal: it returns end()"]),
        ("a find past every key", {"size": 1, "root": leaf(10, "black")},
         {"size": 1, "root": leaf(10, "black"), "seeking": 30, "bound": None},
         ["s.find(30): no key is as large: it returns end()"]),
    ]

    def test_the_notes_say_what_the_library_did_in_its_order(self):
        for case, old, new, notes in self.CASES:
            with self.subTest(case=case):
                self.assertEqual(describe.describe_tree("s", dict(old, kind="red-black-tree"),
                                                           dict(new, kind="red-black-tree")), notes)


class HashNotes(unittest.TestCase):
    @staticmethod
    def table(elements, buckets, **more):
        return dict({"kind": "hash-table", "type": "std::unordered_map", "size": len(elements), "buckets": buckets,
                     "max_load_factor": 1.0, "elements": elements, "chains": []}, **more)

    # (case, the table before, after, the notes)
    CASES = [
        ("a rehash, about to move", table([], 1), table([], 1, rehashing=13),
         ["u rehashes from 1 to 13 buckets: with one more element its load factor would pass 1"]),
        ("the rehash done and the element in",
         table([], 1, rehashing=13), table([{"key": "a", "value": 1}], 13),
         ["u has 13 buckets now (it had 1): each element is in the bucket its hash gives",
          'u gets "a": 1; its load factor is 0.08']),
        ("a value changed and a key erased",
         table([{"key": "a", "value": 1}, {"key": "b", "value": 2}], 13), table([{"key": "b", "value": 5}], 13),
         ['u no longer holds "a": 1', 'u["b"] = 5']),
    ]

    def test_a_hash_table_says_what_it_gained_lost_and_when_it_rehashed(self):
        for case, old, new, notes in self.CASES:
            with self.subTest(case=case):
                self.assertEqual(describe.describe_hash("u", old, new), notes)


class Names(unittest.TestCase):
    def test_an_element_of_a_set_or_a_map_is_said_by_its_place_never_as_a_key_would_be(self):
        # (a place's path, its words): C++'s m[2] is the element whose key is 2, not the third.
        for path, words in (("m[#2].second", "the value of the 3rd in m"), ("m[#0].first", "the key of the 1st in m"),
                            ("s[#4]", "the 5th in s"), ("m[#2].second.title", "(the value of the 3rd in m).title"),
                            ("outer[#1].second[#0].first", "the key of the 1st in (the value of the 2nd in outer)"),
                            ("sorted[0].first", "sorted[0].first"), ("g.adj[2]", "g.adj[2]")):
            with self.subTest(path=path):
                self.assertEqual(text.place_words({"frame": 0, "path": path}), words)
        # A trace's path is untrusted: past eight such elements the rest stands as written (and a long
        # one costs no more than its length).
        self.assertTrue(text.path_words("x" + "[#0]" * 10).endswith("in x))))))))[#0][#0]"))

    def test_a_callers_flags_name_the_frame_that_owns_them(self):
        trace = load("listtrail")
        step = next(step for step in trace["steps"] if len(step["stack"]) == 3)  # main > DFS > DFSUtil
        self.assertIn("(visited of frame 2, Graph::DFS)", page.stack_html(step))

    def test_a_step_at_no_line_says_none_was_recorded(self):
        # A run cut before its first step, or ended before main, ends at no line: never "after line 0".
        for event, more in (("cut", {"cut": {"sentence": "the run was cut before its first step"}}),
                            ("end", {"end": {"status": 3, "before_main": True}})):
            with self.subTest(event=event):
                step = dict({"event": event, "line": 0, "out": "", "written": 0, "stack": [], "upto": 0}, **more)
                status = page.status_text(1, 1, step, None)
                self.assertTrue(status.startswith("Step 1 of 1, before any line was recorded"), status)
                self.assertNotIn("line 0", status)

    def test_a_new_tree_nodes_place_is_the_same_in_its_caption_and_the_status_line(self):
        # (run, a place the trace holds a new node for)
        for name, place in (("keyledger", "the root"), ("keyledger", 'the right child of "a"'),
                            ("keyledger+descending", 'the left child of "e"')):
            with self.subTest(run=name, place=place):
                trace = load(name)
                steps = trace["steps"]
                number = next(i for i, step in enumerate(steps) if any(
                    isinstance(value, dict) and "held" in value and not value.get("placing")
                    and describe.tree_place(value) == place
                    for frame in step["stack"] for value in frame.get("locals", {}).values()))
                captions = [caption for _, _, _, caption in figures.figures(steps[number])]
                self.assertTrue(any(f"to be linked as {place}" in caption for caption in captions), captions)
                status = page.status_text(number + 1, len(steps), steps[number], steps[number - 1])
                # Said as the node is made to link there, or, for one made first, as its place is found.
                self.assertRegex(status, f"(to link as |finds the place of .*: ){re.escape(place)}")
                # The library's frame says it too: the node to link, its parent and its side.
                stack = page.stack_html(steps[number])
                parent = "none: it becomes the root" if place == "the root" else place.split(" of ")[1]
                self.assertIn(f"<dt>its parent</dt><dd>{html.escape(parent)}</dd>", stack)
                if place != "the root":
                    self.assertIn(f"<dt>on the side</dt><dd>{place.split()[1]}</dd>", stack)

    def test_a_library_frame_says_what_it_found_in_a_container_held_inside_another(self):
        # The set g.adj[0], a member's element, refusing the 1 it holds already.
        step = next(step for step in load("orderedtrail+duplicate-edge")["steps"]
                    if step["stack"] and step["stack"][-1].get("on", {}).get("path") == "g.adj[0]"
                    and "refused" in traces.owned(step).get((0, "g.adj[0]"), {}))
        self.assertIn("<dt>the key found there</dt><dd>1</dd>", page.stack_html(step))

    def test_a_new_tree_node_is_captioned_without_the_colour_the_library_has_not_set_yet(self):
        for name in ("keyledger", "ordinalwalk"):
            with self.subTest(run=name):
                held = [step for step in load(name)["steps"]
                        if any("held" in value for frame in step["stack"] for value in frame.get("locals", {}).values()
                               if isinstance(value, dict))]
                self.assertTrue(held)
                for step in held:
                    for _, _, _, caption in figures.figures(step):
                        if "new node" in caption:
                            self.assertNotRegex(caption, r"\((red|black)\)")
                            self.assertIn("its colour not set yet", caption)


class Stills(unittest.TestCase):
    def test_a_still_is_well_formed_xml_whatever_the_output_and_the_source_hold(self):
        controls = "".join(chr(c) for c in range(32) if chr(c) not in "\n")
        source = f"int main() {{ // {controls}\n  return 0;\n}}\n"
        run = stepper.analyse(stepper.load(malformed.trace_text({}, out=f"a{controls}b\n", source=source)))
        for end, svg in stepper.render(run, "main.cpp").stills.items():
            with self.subTest(still=end):
                ET.fromstring(svg)


class Values(unittest.TestCase):
    def test_a_value_that_breaks_its_kinds_shape_is_said_not_drawn_and_breaks_no_view(self):
        broken = dict(malformed.broken())
        sound = {f"sound_{kind.replace('-', '_')}": value for kind, value, _ in malformed.SOUND}
        run = stepper.analyse(stepper.load(malformed.trace_text(dict(broken, **sound))))
        made = stepper.render(run, "malformed/main.cpp")  # the page and its stills, each view of the values
        self.assertIn("-step.svg", made.stills)
        rows = dict(re.findall(r"<dt>(\w+)</dt><dd>(.*?)</dd>", page.stack_html(run.steps[1])))
        for name in broken:
            with self.subTest(value=name):
                self.assertIn(": not drawn", rows.get(name, ""))
        for name in sound:
            with self.subTest(value=name):
                self.assertIn(name, rows)
                self.assertNotRegex(rows[name], "its record does not hold|this page does not know")

    def test_an_iterator_or_pointer_to_nothing_drawn_is_said_so(self):
        # (value, what the page says of it)
        for value, words in (({"kind": "iterator", "unknown": True}, "an iterator to what is not drawn"),
                             ({"kind": "iterator", "of": {"frame": 0, "path": "v"}, "position": 1200},
                              "the 1201st in v"),
                             ({"kind": "opaque", "type": "int *", "text": "a pointer to an int, not followed"},
                              "int *: not drawn (a pointer to an int, not followed)")):
            with self.subTest(words=words):
                step = {"stack": [{"function": "main", "id": 1, "line": 1, "args": {}, "locals": {"p": value}}]}
                self.assertIn(f"<dt>p</dt><dd>{html.escape(words)}", page.stack_html(step).replace("</span>", "")
                              .replace('<span class="opaque">', ""))


class Packing(unittest.TestCase):
    """A trace as the recorder packs it: long lists in pieces, values written again by their numbers or
    known by their identity, read back as they were written."""

    @staticmethod
    def long_vector_trace(steps=40, size=200, broken_at=None):
        """The text of a trace, as the recorder packs it, of a vector of SIZE ints with one element
        changed at each of its STEPS: a list written in pieces, most of them written before. From the
        step BROKEN_AT on, its element 150 is a value of a kind no reader knows."""
        packer, written = traces.Packer(), []
        for number in range(steps):
            values = [(index * 7 + (number if index == number % size else 0)) % 1000 for index in range(size)]
            if broken_at is not None and number >= broken_at:
                values[150] = {"kind": "no-such-kind"}
            written.append({"event": "line" if number else "call", "line": 2, "out": "", "written": 0,
                            "stack": [{"function": "main", "id": 1, "line": 2, "args": {},
                                       "locals": {"v": {"kind": "vector", "elements": values}, "n": number}}]})
        header = {"program": "long", "recorded_with": {"gdb": "none", "gcc": "none"}, "outcome": "ended",
                  "source": "int main() {\n  return 0;\n}\n"}
        return traces.trace_text(header, [packer.pack_step(step) for step in written]), written

    def test_a_long_list_in_pieces_is_read_back_whole_and_each_of_its_steps_as_written(self):
        text, written = self.long_vector_trace()
        self.assertIn('"+"', text)  # in pieces, some written again by number
        read = stepper.load(text)
        for number, (step, original) in enumerate(zip(read["steps"], written)):
            with self.subTest(step=number):
                self.assertEqual(step["stack"][0]["locals"], original["stack"][0]["locals"])
        # A piece that holds a value of its own is checked as it always was: said, not drawn.
        read = stepper.load(self.long_vector_trace(broken_at=30)[0])
        self.assertEqual(read["steps"][29]["stack"][0]["locals"]["v"]["elements"][150], 150 * 7 % 1000)
        self.assertEqual(read["steps"][35]["stack"][0]["locals"]["v"]["elements"][150]["kind"], "opaque")

    def test_a_value_given_again_as_the_very_same_object_is_written_as_an_equal_copy_would_be(self):
        # The recorder gives a value that did not change as the very same object, which the packer
        # knows by its identity: the text must be the one that equal copies give, read back the same.
        def run(shared):
            packer, written, held = traces.Packer(), [], None
            for number in range(14):
                if held is None or number % 5 == 0:  # changed now and then, the same for a few steps between
                    held = {"v": {"kind": "vector", "elements": [(i * 3 + number) % 50 for i in range(150)]},
                            "b": {"kind": "object", "type": "Book",
                                  "members": {"title": "t" * 70, "pages": [number, 2], "tags": ["a", "b"]}}}
                values = held if shared else copy.deepcopy(held)
                written.append({"event": "line", "line": 2, "out": "", "written": 0,
                                "stack": [{"function": "main", "id": 1, "line": 2, "args": {},
                                           "locals": dict(values, n=number)}]})
            header = {"program": "same", "recorded_with": {"gdb": "none", "gcc": "none"}, "outcome": "ended",
                      "source": "int main() {\n  return 0;\n}\n"}
            return traces.trace_text(header, [packer.pack_step(step) for step in written]), written

        (shared, written), (copied, _) = run(True), run(False)
        self.assertEqual(shared, copied)
        for step, original in zip(stepper.load(shared)["steps"], written):
            self.assertEqual(step["stack"][0]["locals"], original["stack"][0]["locals"])

    def test_a_small_object_known_by_its_fields_is_never_taken_for_one_whose_text_differs(self):
        # A node given again as an equal copy is its number; a field of another type or sign is another
        # text (1 and true, 0.0 and -0.0 are equal in Python), so another object, written whole.
        packer = traces.Packer()
        first = packer.pack({"key": 1, "colour": "red", "left": None})
        self.assertEqual(packer.pack({"key": 1, "colour": "red", "left": None}), {"=": 0})
        for other in ({"key": True, "colour": "red", "left": None}, {"key": 1.0, "colour": "red", "left": None},
                      {"colour": "red", "key": 1, "left": None}, {"key": 0.0}, {"key": -0.0}):
            with self.subTest(other=other):
                self.assertEqual(packer.pack(dict(other)), other)
        self.assertEqual(first, {"key": 1, "colour": "red", "left": None})
        packer.pack_step({"stack": []})
        packer.pack_step({"stack": []})  # two steps on, known by its text alone, as before
        self.assertEqual(packer.pack({"key": True, "colour": "red", "left": None}), {"=": 1})


class Collector(unittest.TestCase):
    """A trace is read and its page made with the collector's full collections held back, which would
    walk a long run's whole trace each time; they must start again once the work is done."""

    def test_full_collections_start_again_once_the_last_holder_ends_even_on_an_error(self):
        before = gc.get_threshold()
        inner_started, inner_may_end = threading.Event(), threading.Event()

        def hold():
            with stepper.collector_held():
                inner_started.set()
                inner_may_end.wait(10)

        other = threading.Thread(target=hold)
        try:
            with self.assertRaises(ValueError), stepper.collector_held():
                self.assertEqual(gc.get_threshold()[:2], before[:2])  # the young ones collected as before
                self.assertGreater(gc.get_threshold()[2], 1 << 20)
                other.start()
                inner_started.wait(10)
                raise ValueError("the work failed")
            self.assertGreater(gc.get_threshold()[2], 1 << 20)  # the other thread still holds them
        finally:
            inner_may_end.set()
            other.join()
        self.assertEqual(gc.get_threshold(), before)
        with stepper.collector_held():
            stepper.load(Packing.long_vector_trace()[0])
        self.assertEqual(gc.get_threshold(), before)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
