#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Records edited copies of the programs, as a learner would edit them, and
checks what the recorder and the page maker make of each run: the exit
status, the sentence that says how the run ended, and that the trace and the
page follow the edit.

    check_edits.py PROGRAMS_DIR PICTURES_DIR FIXTURES_DIR [--part K/N] [CASE...]

Each case is a row of CASES: a program, the edits to its copy, the limits
lowered for it, and what must come of it. --part K/N checks the K-th of N
parts of them (every N-th case, from the K-th), so that the parts run at once.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STEPPER = os.path.join(HERE, "..", "stepper")
sys.path.insert(0, os.path.join(HERE, ".."))
import stepper  # noqa: E402
import stepper.explaining.describe  # noqa: E402
from stepper.drawing.page import page_data, stack_html  # noqa: E402
from stepper.drawing import figures  # noqa: E402
from stepper.text import quoted  # noqa: E402
from check_trace import of_kinds  # noqa: E402

PROGRAMS, PICTURES, FIXTURES = (sys.argv[1:4] + [None] * 3)[:3]
ENDED, FAULT, CUT, COMPILE = 0, 3, 4, 5

HEADER = '"Following is Depth First Traversal (starting from vertex 2) \\n"'
LOOP = "  while (n != 1) {\n    n += 2;\n  }\n"  # the endless fixture's loop


def edge_ids(page):
    """The ids of the graph's edges that the page can draw."""
    return set(re.findall(r'id=\\?"g-e(\d+-\d+)-\d+', page))


def uses_vector_loop(trace):
    return any(isinstance(frame.get("loop"), dict) and frame["loop"].get("of", {}).get("path") == "v"
               for step in trace["steps"] for frame in step["stack"])


def references(trace, name):
    """The paths that the references named NAME lead to, in any frame of any step."""
    return {value["to"].get("path") for step in trace["steps"] for frame in step["stack"]
            for value in [frame.get("locals", {}).get(name)]
            if isinstance(value, dict) and value.get("kind") == "reference" and isinstance(value.get("to"), dict)}


def kinds_of_main(trace):
    last = [step for step in trace["steps"] if step["stack"]][-1]
    return {name: value.get("kind") for name, value in last["stack"][0]["locals"].items() if isinstance(value, dict)}


def opaque_values(trace):
    """The values of every step that the recorder could not read (kind "opaque"), by their texts."""
    return [value.get("text") for step in trace["steps"] for frame in step["stack"]
            for value in of_kinds([frame.get("args"), frame.get("locals")], ("opaque",))]


def running(command_line):
    """Whether a process runs whose command line (its words joined by NUL) holds COMMAND_LINE."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if command_line.encode() in cmdline.read():
                    return True
        except OSError:
            continue
    return False


def erases(trace, key):
    """Whether the run has a sub-step where m's erase is about to unlink KEY, then a step where m no
    longer holds it, and the page says so."""
    trees = [step["stack"][0]["locals"].get("m") for step in trace["steps"] if step["stack"]]
    at = next((i for i, tree in enumerate(trees) if isinstance(tree, dict) and tree.get("erasing") == key), None)
    return at is not None and key not in [node["key"] for node in tree_keys(trees[at + 1]["root"])]


def drawn_keys(trace):
    """The keys that the drawing of main's set s shows at the last step that holds it."""
    step = [step for step in trace["steps"] if step["stack"] and "s" in step["stack"][0]["locals"]][-1]
    (paint,) = [paint for key, _, paint, _ in figures.figures(step) if key == "s"]
    return {int(texts[0]) for element, cls, texts in paint if cls.startswith("node ") and texts[0].isdigit()}


def tree_keys(node):
    return [] if node is None else tree_keys(node["left"]) + [node] + tree_keys(node["right"])


def skips(trace):
    return [skip["reason"] for skip in stepper.analyse(trace).skips.values()]


def own_steps(trace):
    """What the ownsteps fixture's run must say of its own code: each call of the lambda that std::sort
    makes said once (as many as the program counts), the comparator the set calls stepped, the call of
    reverse said once (its loop's test is no call), the vector over several lines there after its
    first line, the count declared without a value until it is given one, the multiset's inserts in
    their order, no inner loop's variable before its loop starts, and the copy drawn apart."""
    steps = trace["steps"]
    said = [stepper.explaining.describe.describe(before, step) for before, step in zip([None] + steps[:-1], steps)]
    notes = [note for step_notes in said for note in step_notes]
    source = source_of("ownsteps").split("\n")
    first_line = next(n for n, line in enumerate(source, start=1) if "std::vector<int> values = {" in line)
    compared = int(trace["output"].split()[0])
    inserts = [note for note in notes if note.startswith("bag makes the node")]
    last = [step for step in steps if step["stack"]][-1]
    drawn = {key for key, _, _, _ in figures.figures(last)}
    return sum(note.startswith("std::sort calls your lambda at line") for note in notes) == compared \
        and any(note.startswith("std::set::set calls ByLength::operator()") for note in notes) \
        and sum(note.startswith("calls reverse(") for note in notes) == 1 \
        and steps[0]["line"] == first_line and "values" in steps[1]["stack"][0]["locals"] \
        and not any(step["line"] == len(source) - 1 for step in steps[:-2]) \
        and "compared is declared without a value" in said[1] and "compared = 0" in said[2] \
        and inserts[:2] == ["bag makes the node 5 to link as the root", "bag makes the node 1 to link as the left child of 5"] \
        and "k = 2" not in "; ".join(notes) and {"first.grades", "copy.grades"} <= drawn


def reads_input(trace):
    """The fixture reads reads "3 4 5 0 done" and leaves " and more\n": each step says how much it has
    read, never less than before, none before the loop's first read."""
    reads = [step["read"] for step in trace["steps"]]
    first = next(step["read"] for step in trace["steps"] if step["line"] == line_of(trace, "total += x;"))
    return trace["output"] == "12 done\n" and trace["input"] == "3 4 5 0 done and more\n" and reads[0] == 0 \
        and reads == sorted(reads) and first == 1 and reads[-1] == len("3 4 5 0 done")


def called_back(trace):
    """The fixture calledback's buffer is called by the library's compiled code, not by code of its headers
    that the program holds: each call of its overflow a step of its own, inside main, said as the call of
    the library's operator<< (a name that only the library's own symbols give)."""
    calls = [step for step in trace["steps"] if step["event"] == "call" and
             step["stack"][-1]["function"] == "Counter::overflow"]
    return trace["output"] == "2\n" and len(calls) == 2 and \
        all(step["stack"][0]["function"] == "main" and step["stack"][-1].get("by") == "std::operator<<"
            for step in calls)


def line_of(trace, text):
    """The number of the one line of TRACE's source that holds TEXT."""
    return next(n for n, line in enumerate(trace["source"].split("\n"), start=1) if text in line)


# (case, program or fixture, [(old text, new text)], environment, status, words of the sentence, check of
# (trace, page) or None). A fixture is a folder of tests/fixtures with its main.cpp.
CASES = [
    ("listtrail-edge-added", "listtrail", [("  g.addEdge(3, 3);\n", "  g.addEdge(3, 3);\n  g.addEdge(1, 3);\n")],
     {}, ENDED, None,
     lambda trace, page: "1-3" in edge_ids(page) and "does not match this run" in page),
    ("listtrail-self-loop-moved", "listtrail", [("g.addEdge(3, 3);", "g.addEdge(3, 1);")], {}, ENDED, None,
     lambda trace, page: "3-1" in edge_ids(page) and "3-3" not in edge_ids(page) and "does not match this run" in page),
    ("listtrail-edge-removed", "listtrail", [("  g.addEdge(0, 2);\n", "")], {}, ENDED, None,
     lambda trace, page: "0-2" not in edge_ids(page) and "0-1" in edge_ids(page)),
    ("listtrail-from-0", "listtrail", [("g.DFS(2);", "g.DFS(0);"), ("vertex 2)", "vertex 0)")], {}, ENDED, None,
     lambda trace, page: trace["output"].endswith("0 1 2 3 ")
     and "does not match this run" not in page),
    ("islandcount-renamed", "islandcount", [], {}, ENDED, None,
     lambda trace, page: skips(trace) and set(skips(trace)) == {"on the stack"}),
    # What a map's insert wrote, beside its line, as the code says it (not the library's rebalancing).
    ("keyledger-comment-added", "keyledger", [("int main() {", "// one more line\nint main() {")], {}, ENDED, None,
     lambda trace, page: '"m[\\"c\\"] = 3"' in page and '"m[\\"f\\"] = 6"' in page),
    ("listtrail-null-write", "listtrail", [(HEADER + ";", HEADER + ";\n  int *p = nullptr;\n  *p = 42;")], {},
     FAULT, "segmentation fault at line @{*p = 42;} in main", None),
    # A reference names the object of its type where two begin at the same address: a map's element
    # and its key, an object and its first member.
    ("keyledger-element-reference", "keyledger",
     [("int main() {", "struct Tag {\n  std::string name;\n  int n;\n};\n\nint main() {"),
      ("  m[\"f\"] = 6;\n", "  m[\"f\"] = 6;\n  for (const auto& entry : m) {\n    std::cout << entry.second;\n  }\n"
       "  Tag tag{\"x\", 1};\n  const std::string& name = tag.name;\n  std::cout << name << tag.n;\n")], {},
     ENDED, None,
     # A map's element is named by its place in the map (C++'s m[K] names it by its key): said so.
     lambda trace, page: references(trace, "entry") == {f"m[#{i}]" for i in range(6)} and
     references(trace, "name") == {"tag.name"} and "m[#" not in page and
     {"→ the 1st in m", "→ the 6th in m"} <= {part for step in trace["steps"]
                                            for part in re.findall(r"→[^<]*", stack_html(step))}),
    ("keyledger-at-missing", "keyledger", [("  m[\"f\"] = 6;\n", "  m[\"f\"] = 6;\n  m.at(\"zz\") = 1;\n")], {},
     FAULT, "uncaught exception at line @{m.at(\"zz\")} in main: std::out_of_range",
     # Stopped in the library's C code, the map is still read as a map.
     lambda trace, page: kinds_of_main(trace).get("m") == "red-black-tree"),
    ("rankdrain-pop-empty", "rankdrain", [("  print_queue(q);\n", "  print_queue(q);\n  q.pop();\n")], {}, FAULT,
     "failed check of the library at line @{  print_queue(q);}+1 in main: pop() of q, which is empty; the library's "
     "check: std::priority_queue::pop requires", None),
    # An index past a vector's end, said in the program's words, the library's own beside them.
    ("past-the-end-index", "endless", [(LOOP, "  std::vector<int> v{1, 2, 3};\n  n = 10;\n  n = v[n];\n"),
                                       ("int main", "#include <vector>\nint main")], {}, FAULT,
     "failed check of the library at line @{n = v[n];} in main: reads past the end of v, which holds 3 elements "
     "(index 10); the library's check: std::vector::operator[] requires __n < this->size()", None),
    ("keyledger-end-dereferenced", "keyledger", [("{\"a\", \"b\"}", "{\"a\", \"z\"}"),
                                                 ("if (it != m.end()) {", "if (true) {")], {}, FAULT,
     "failed check of the library at line @{if (true) {}+1 in main: attempt to dereference a past-the-end iterator",
     None),
    ("listtrail-vertex-missing", "listtrail", [("g.addEdge(3, 3);", "g.addEdge(3, 4);")], {}, FAULT,
     "failed assertion of the program at line @{assert(0 <= w && w < V} in Graph::addEdge: 0 <= w && w < V", None),
    ("islandcount-off-by-one", "islandcount", [("v < V; ++v", "v <= V; ++v")], {}, FAULT,
     "at line @{v <= V; ++v}+1 in Graph::connectedComponents: the program read memory outside an array made with new",
     None),
    # Each step of a recursion 188 calls deep is a long one to record: the time limit, which this case
    # is not about, is raised so that a busy machine still reaches the stack's end.
    ("listtrail-endless-recursion", "listtrail", [("if (!visited[w]) {", "if (true) {")],
     {"DEMOS_TRACE_MAX_SECONDS": "120"}, FAULT, "the stack is exhausted at line", None),
    ("listtrail-compile-error", "listtrail", [("g.DFS(2);", "g.DFS(2)")], {}, COMPILE, "main.cpp:@{g.DFS(2)}:11: error:", None),
    # The linker's error at the program's line, named by the program's file, not by the build's copy.
    ("listtrail-link-error", "listtrail", [("g.DFS(2);", "g.DFS(2);\n  void report();\n  report();")], {}, COMPILE,
     "/listtrail-link-error/main.cpp:@{  report();}: error: undefined reference to 'report()'", None),
    ("endless-steps", "endless", [], {"DEMOS_TRACE_MAX_STEPS": "40"}, CUT,
     "reached the limit of 40 steps on the steps recorded; DEMOS_TRACE_MAX_STEPS raises it",
     lambda trace, page: trace["steps"][-1]["event"] == "cut" and len(trace["steps"]) == 41),
    ("endless-one-line", "endless", [("  while (n != 1) {\n    n += 2;\n  }\n", "  while (n != 1) n += 2;\n")],
     {"DEMOS_TRACE_MAX_SECONDS": "3"}, CUT, "reached the limit of 3 s on the time of the recording", None),
    ("endless-output", "endless", [("n += 2;", "n += 2;\n    std::cout << \"more output \";"),
                                   ("int main", "#include <iostream>\nint main")],
     {"DEMOS_TRACE_MAX_OUTPUT": "1000"}, CUT, "1000 bytes on the output kept",
     lambda trace, page: trace["steps"][-2]["written"] <= 1000),
    ("system-sleep", "endless", [("  unsigned n = 0;\n", "  unsigned n = 0;\n  std::system(\"sleep 97\");\n"),
                                 ("int main", "#include <cstdlib>\nint main")],
     {"DEMOS_TRACE_MAX_SECONDS": "3"}, CUT, "limit of 3 s",
     lambda trace, page: not running("sleep\x0097")),
    ("reads-standard-input", "endless", [("  while (n != 1) {\n    n += 2;\n  }\n",
                                          "  std::cin >> n;\n  std::cout << std::cin.eof() << n;\n"),
                                         ("int main", "#include <iostream>\nint main")], {}, ENDED, None,
     lambda trace, page: trace["output"] == "10"),
    ("printf", "endless", [(LOOP, '  std::printf("%u and %s\\n", n + 7, "printf");\n'),
                           ("int main", "#include <cstdio>\nint main")], {}, ENDED, None,
     lambda trace, page: trace["output"] == "7 and printf\n"),
    ("fork", "endless", [(LOOP, '  if (fork() == 0) {\n    std::printf("child\\n");\n    _exit(0);\n  }\n'
                                '  wait(nullptr);\n  std::printf("parent\\n");\n'),
                         ("int main", "#include <cstdio>\n#include <sys/wait.h>\n#include <unistd.h>\nint main")],
     {}, ENDED, None, lambda trace, page: trace["output"] == "child\nparent\n"),
    ("thread", "endless", [(LOOP, '  std::thread t([&n] {\n    n = 5;\n    std::puts("thread");\n  });\n'
                                  '  t.join();\n  std::printf("main %u\\n", n);\n'),
                           ("int main", "#include <cstdio>\n#include <thread>\nint main")], {}, ENDED, None,
     lambda trace, page: trace["output"] == "thread\nmain 5\n" and kinds_of_main(trace).get("t") == "thread"),
    ("map-erase-by-key", "keyledger", [('  m["f"] = 6;\n', '  m["f"] = 6;\n  m.erase("zz");\n  m.erase("b");\n')], {},
     ENDED, None, lambda trace, page: 'm.erase(\\"zz\\"): no node holds the key, so nothing is erased' in page
     and 'm.erase(\\"b\\"): 1 node holds it: it is unlinked and released' in page and erases(trace, "b")),
    # An insert of a pair of another type makes its node before it looks for its place.
    ("map-insert-made-first", "keyledger", [('  m["f"] = 6;\n', '  m["f"] = 6;\n  m.insert(std::make_pair("a", 9));\n'
                                                                 '  m.insert(std::make_pair("g", 7));\n')], {}, ENDED, None,
     lambda trace, page: all(words in page for words in (
         'makes the node \\"a\\": 9 first, before it looks for its place',
         "the node it made first is released unused", 'm finds the place of \\"g\\": 7: the right child of'))),
    ("map-erase", "keyledger", [('  m["f"] = 6;\n', '  m["f"] = 6;\n  m.erase("b");\n')], {}, ENDED, None,
     lambda trace, page: erases(trace, "b") and "erases \\\"b\\\": it unlinks the node" in page),
    # Runs that fight the recorder: a death by a signal the debugger cannot stop at, or takes for its own;
    # another program put in the program's place; an end before main; the program's own words on standard
    # error that read like a library's report; a writer in a session of its own, left running.
    ("signal-kill", "endless", [(LOOP, "  std::raise(SIGKILL);\n"), ("int main", "#include <csignal>\nint main")], {},
     FAULT, "stopped by the signal SIGKILL after line", None),
    ("signal-alarm", "endless", [(LOOP, "  alarm(1);\n  pause();\n"), ("int main", "#include <unistd.h>\nint main")],
     {}, FAULT, "stopped by the signal SIGALRM after line", None),
    ("signal-trap", "endless", [(LOOP, "  std::raise(SIGTRAP);\n"), ("int main", "#include <csignal>\nint main")], {},
     FAULT, "stopped by the signal SIGTRAP: run outside the debugger, the program died of it", None),
    ("exec", "endless", [(LOOP, '  execl("/bin/echo", "echo", "replaced", static_cast<char *>(nullptr));\n'),
                         ("int main", "#include <unistd.h>\nint main")], {}, FAULT,
     "stopped at line @{execl(} in main: the program ran", lambda trace, page: "(an exec)" in trace["steps"][-1]["fault"]["sentence"]),
    ("ends-before-main", "endless", [("int main", "#include <cstdlib>\nstruct Early {\n  Early() { std::exit(0); }\n};\n"
                                                  "Early early;\nint main")], {}, ENDED,
     "the program ended before main, with exit status 0", None),
    ("own-words-on-stderr", "endless", [(LOOP, '  std::fputs("Assertion failed: mine\\nError: attempt to be clever\\n", '
                                               "stderr);\n  return 2;\n"), ("int main", "#include <cstdio>\nint main")],
     {}, ENDED, None, lambda trace, page: trace["outcome"] == "ended" and trace["steps"][-1]["end"]["status"] == 2),
    ("setsid-writer", "endless", [(LOOP, '  if (fork() == 0) {\n    setsid();\n    if (fork() == 0) {\n'
                                         '      execlp("sleep", "sleep", "94", static_cast<char *>(nullptr));\n    }\n'
                                         "    _exit(0);\n  }\n  wait(nullptr);\n"),
                                  ("int main", "#include <sys/wait.h>\n#include <unistd.h>\nint main")], {}, ENDED, None,
     lambda trace, page: not running("sleep\x0094")),
    # What a run writes and holds, bounded: standard error as the output is; a long string alive over many
    # steps written once, kept as its first part and its length, and shown cut short.
    ("stderr-flood", "endless", [(LOOP, '  while (n != 1) std::fputs("noise\\n", stderr);\n'),
                                 ("int main", "#include <cstdio>\nint main")], {"DEMOS_TRACE_MAX_OUTPUT": "1000"}, CUT,
     "the limit of 1000 bytes on standard error", None),
    ("long-string", "endless", [(LOOP, "  std::string big(100000, 'x');\n  for (unsigned i = 0; i < 60; ++i) {\n"
                                       "    n += big.size() % 7;\n  }\n"), ("int main", "#include <string>\nint main")],
     {}, ENDED, None, lambda trace, page: len(page) < 300_000 and any(
         frame["locals"].get("big") == {"kind": "string", "text": "x" * 4096, "length": 100000} for step in trace["steps"] for frame in step["stack"])),
    # main's end names everything it releases: a vector of pairs, an adaptor, strings, as a map.
    ("end-releases", "endless", [(LOOP, '  std::map<std::string, int> counts{{"a", 1}};\n'
                                        '  std::vector<std::pair<std::string, int>> sorted{{"a", 1}, {"b", 2}};\n'
                                        '  std::queue<int> q;\n  q.push(1);\n  std::vector<std::string> grid{"ab", "cd"};\n'),
                                 ("int main", "#include <map>\n#include <queue>\n#include <string>\n#include <utility>\n"
                                              "#include <vector>\nint main")], {}, ENDED, None,
     lambda trace, page: "releasing counts (1 tree, 1 node), sorted (2 elements), q (1 element), grid (2 elements)"
     in "; ".join(stepper.explaining.describe.describe(trace["steps"][-2], trace["steps"][-1]))),
    # The iterators of a deque, of a vector<bool> and of an slist, and a reference to a bit, each at its
    # element; one never given a place said as pointing nowhere.
    ("iterators", "endless", [(LOOP, "  std::deque<int> d{4, 5, 6};\n  d.push_front(3);\n  auto it = d.begin() + 2;\n"
                                     "  auto last = d.end();\n  std::deque<int>::iterator none;\n"
                                     "  std::vector<bool> seen(5);\n  seen[1] = true;\n  auto bit = seen.begin() + 1;\n"
                                     "  auto ref = seen[4];\n  __gnu_cxx::slist<int> sl;\n  sl.push_front(7);\n"
                                     "  auto si = sl.begin();\n"),
                              ("int main", "#include <deque>\n#include <ext/slist>\n#include <vector>\nint main")], {},
     ENDED, None,
     lambda trace, page: {name: value for name, value in trace["steps"][-2]["stack"][0]["locals"].items()
                          if name in ("it", "last", "none", "bit", "ref", "si")} == {
         "si": {"kind": "iterator", "of": {"frame": 0, "path": "sl"}, "position": 0, "element": 7},
         "it": {"kind": "iterator", "of": {"frame": 0, "path": "d"}, "position": 2, "element": 5},
         "last": {"kind": "iterator", "of": {"frame": 0, "path": "d"}, "end": True},
         "none": {"kind": "iterator", "singular": True},
         "bit": {"kind": "iterator", "of": {"frame": 0, "path": "seen"}, "position": 1, "element": True},
         "ref": {"kind": "iterator", "of": {"frame": 0, "path": "seen"}, "position": 4, "element": False}}),
    # A vector of pointers to nodes: each element an arrow in the memory drawing, and a release that
    # leaves several pointers dangling said once, naming them all.
    ("vector-of-pointers", "endless", [(LOOP, "  std::vector<Node *> nodes;\n  nodes.push_back(new Node{1, nullptr});\n"
                                              "  nodes.push_back(new Node{2, nodes[0]});\n  Node *last = nodes[1];\n"
                                              "  for (Node *p : nodes) {\n    delete p;\n  }\n"),
                                       ("int main", "#include <vector>\nstruct Node {\n  int value;\n  Node *next;\n};\n"
                                                    "int main")], {}, ENDED, None,
     lambda trace, page: "the Node {value: 1, next: null} made at step 4: nodes[0], p and last->next now dangle"
     in page and "nodes[1]" in {cell for step in trace["steps"] for key, _, paint, _ in figures.figures(step)
                                if key == "memory" for _, _, cell, *_ in paint for cell in cell}),
    # A lambda written in a member function is a lambda too, not that function (gdb names it by both).
    ("lambda-in-a-member", "endless", [(LOOP, "  Scores s;\n  s.rank();\n"),
                                       ("int main", "#include <algorithm>\n#include <vector>\nstruct Scores {\n"
                                                    "  std::vector<int> v{1, 3, 2};\n  void rank() {\n"
                                                    "    std::sort(v.begin(), v.end(), [](int a, int b) { return a > b; });\n"
                                                    "  }\n};\nint main")], {}, ENDED, None,
     lambda trace, page: "std::sort calls your lambda at line " + str(trace["source"].split("\n").index(
         "    std::sort(v.begin(), v.end(), [](int a, int b) { return a > b; });") + 1) + " (a=" in page
     and "std::sort calls Scores::rank" not in page),
    # A set of pairs is a set, told from a map by its type: a pair its key, never "K: V".
    ("set-of-pairs", "endless", [(LOOP, "  std::set<std::pair<int, int>> cells;\n  cells.insert({1, 2});\n"
                                        "  cells.insert({0, 5});\n"),
                                 ("int main", "#include <set>\n#include <utility>\nint main")], {}, ENDED, None,
     lambda trace, page: "cells makes the node (1, 2) to link as the root" in page and "1: 2" not in page
     and "0: 5" not in page),
    # A bitset by the places of its bits, not by its set bits alone; one of more than a word's bits too.
    ("bitset", "endless", [(LOOP, "  std::bitset<8> bs;\n  bs.set(0);\n  bs.set(5);\n  bs.set(7);\n"
                                  "  std::bitset<70> wide;\n  wide.set(69);\n"),
                           ("int main", "#include <bitset>\nint main")], {}, ENDED, None,
     lambda trace, page: trace["steps"][-2]["stack"][0]["locals"]["bs"] == {
         "kind": "printed", "type": "std::bitset", "elements": [1, 0, 0, 0, 0, 1, 0, 1]}
     and trace["steps"][-2]["stack"][0]["locals"]["wide"]["elements"] == [0] * 69 + [1]),
    # A checked copy that does not run as the program does (it knows itself by the sanitizer's variable):
    # said, by the command and on the page, not dropped.
    ("unchecked", "endless", [(LOOP, '  if (std::getenv("ASAN_OPTIONS") != nullptr) {\n    return 7;\n  }\n'),
                              ("int main", "#include <cstdlib>\nint main")], {}, ENDED,
     "the library's checks did not run: it ended with status 7, the program with 0",
     lambda trace, page: "it ended with status 7" in trace["unchecked"] and "checks did not run" in page),
    # Containers of structs, pairs and vectors: each element said as it is, a vector of vectors as a grid;
    # the stack, which the library's printer lists, listed from its first step.
    ("nested", "nested", [], {}, ENDED, None,
     lambda trace, page: not opaque_values(trace) and all(words in page for words in ("{row: 0, col: 1}", '(2, \\"two\\")', "grid[0][1] = 9",
                                                          "grid: a std::vector of 2 rows", '(1, \\"a\\")',
                                                          "st: a std::stack of 2, an adaptor over a std::deque: its top"))),
    # Values that hold one other or none, said by what they hold; a tuple.
    ("owners", "owners", [], {}, ENDED, None,
     lambda trace, page: all(words in page for words in ("some = 5", "none = empty (std::nullopt)", "u = → 7",
                                                          'sp2 = → the same as *sp, 2 owners', 't = (1, \\"x\\", \\"s\\")',
                                                          "fl = [3, 1, 2]"))),
    # A tree deeper than the six programs': of 25 nodes, drawn whole; of 200, cut by a limit, by its top levels.
    ("ascending-25", "ascending", [], {}, ENDED, None, lambda trace, page: drawn_keys(trace) == set(range(25))),
    ("ascending-200", "ascending", [("i < 25", "i < 200")], {"DEMOS_TRACE_MAX_STEPS": "600"}, CUT,
     "the limit of 600 steps", lambda trace, page: "its top 6 of" in page),
    # A map erased by iterator and walked by structured bindings, a block from new[], a multiset's equal keys.
    ("first-course", "firstcourse", [], {}, ENDED, None,
     lambda trace, page: all(words in page for words in (
         "p = [7, 8, 9]", "p: a block of 3 elements from new[]", "a block of int that delete[] has released",
         'm unlinks \\"d\\": \\"f\\", the next in order, takes its place and its colour',
         "an iterator to what is not drawn"))),
    ("equal-keys", "equalkeys", [], {}, ENDED, None,
     lambda trace, page: all(words in page for words in (
         "s links the 2nd 30 red as the right child of 30",
         "s links the 3rd 30 red as the right child of the 2nd 30",
         "s.find(30): the first key not less than it is the 1st 30 itself",
         "s unlinks the 1st 30: the 2nd 30, the next in order, takes its place and its colour",
         "s.erase(30): 2 nodes hold it"))),
    ("containers-beyond-the-six", "containers", [], {}, ENDED, None,
     lambda trace, page: kinds_of_main(trace) == {"v": "vector", "d": "deque", "u": "hash-table", "l": "list"}
     and uses_vector_loop(trace) and "c-l-0-end" in page and "l gets 5 at the front" in page
     and "u rehashes from 1 to 13 buckets" in page and "d: a std::deque of 3 in 2 blocks of 128 elements" in page
     and "u: a std::unordered_map of 1 in 13 buckets, load factor 0.08" in page),
    # The learner's own code that the library calls or the compiler spreads over lines, each step true.
    ("own-steps", "ownsteps", [], {}, ENDED, None, lambda trace, page: own_steps(trace)),
    # A pointer to a frame's object said where it points; what each line wrote, as the studio shows it
    # beside the line: an object made whole, with its members.
    ("members-written", "members", [], {}, ENDED, None,
     lambda trace, page: "back.next now points to front" in page
     and '"back = {at: {x: 3, y: 4}, next: → front}"' in page and '"best.grades gets 4 at the back"' in page),
    # A standard input read: how much at each step, what was left; the checked build given it too, which
    # alone finds the write past the array at the index read.
    ("reads-input", "reads", [], {}, ENDED, None, lambda trace, page: reads_input(trace)),
    ("called-back-by-the-library", "calledback", [], {}, ENDED, None, lambda trace, page: called_back(trace)),
    ("reads-index-past-array", "readsindex", [], {}, FAULT, "index 7 out of bounds", None),
    # A function's own containers drawn beside main's; a string that a step indexes, by its characters.
    ("breadth-first", "breadth", [], {}, ENDED, None,
     lambda trace, page: all(words in page for words in (
         "dist: a std::vector of 4 elements", "q: a std::queue of 2, an adaptor over a std::deque: front to back",
         "word: a std::string of 3 characters", "adj: a std::vector of 4 rows"))
     and trace["output"] == "0 1 1 2 Bfs\n"),
]


def at_lines(words, source):
    """WORDS with each @{TEXT} (or @{TEXT}+N) as the number of the one line of SOURCE that holds TEXT
    (plus N): a sentence names a line of the edited program by what it holds, not by its number."""
    def number(match):
        lines = [n for n, line in enumerate(source.split("\n"), start=1) if match.group(1) in line]
        if len(lines) != 1:
            raise AssertionError(f"{match.group(1)!r} stands on {len(lines)} lines of the source, not one")
        return str(lines[0] + int(match.group(2) or 0))
    return re.sub(r"@\{(.+?)\}(?:\+(\d+))?", number, words)


def source_of(program):
    folder = os.path.join(PROGRAMS, program)
    if not os.path.isdir(folder):
        folder = os.path.join(FIXTURES, program)
    with open(os.path.join(folder, "main.cpp"), encoding="utf-8") as source:
        return source.read()


def edited(text, edits):
    for old, new in edits:
        if text.count(old) != 1:
            raise AssertionError(f"the edit {old!r} does not stand once in the source")
        text = text.replace(old, new)
    return text


class EditsTest(unittest.TestCase):
    def run_case(self, case, program, edits, env, status, words, check):
        with tempfile.TemporaryDirectory(prefix="edit-") as work:
            name = case
            os.makedirs(os.path.join(work, name))
            source = os.path.join(work, name, "main.cpp")
            text = edited(source_of(program), edits)
            with open(source, "w", encoding="utf-8") as out:
                out.write(text)
            words = at_lines(words, text) if words else words
            into, elsewhere = os.path.join(work, "in"), os.path.join(work, "elsewhere")
            os.makedirs(into)
            sentinel = os.path.join(into, f"{name}.json")
            with open(sentinel, "w", encoding="utf-8") as out:
                out.write("the old trace")
            picture = os.path.join(PICTURES, f"{program}.dot")
            command = [sys.executable, STEPPER, "record", source, "--name", name, "--into", into,
                       "--else-into", elsewhere] + (["--graph", picture] if os.path.exists(picture) else [])
            given = os.path.join(FIXTURES, program, "input.txt")  # what a fixture reads, if it reads
            if os.path.exists(given):
                command += ["--input", given]
            start = time.monotonic()
            run = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, **env), check=False)
            took = time.monotonic() - start
            self.assertEqual(run.returncode, status, f"status {run.returncode}:\n{run.stdout}{run.stderr}")
            if words:
                self.assertIn(words, run.stderr)
            if status == COMPILE:
                with open(sentinel, encoding="utf-8") as old:
                    self.assertEqual(old.read(), "the old trace", "a compile error replaced the old trace")
                self.assertFalse(os.path.exists(elsewhere))
                self.assertNotIn("Traceback", run.stderr)
                return
            folder = into if status == ENDED else elsewhere
            if status != ENDED:
                with open(sentinel, encoding="utf-8") as old:
                    self.assertEqual(old.read(), "the old trace", "a faulty or cut run replaced the old trace")
                self.assertIn(os.path.join(elsewhere, f"{name}.html"), run.stdout)
            for suffix in (".json", ".html", "-step.svg"):
                self.assertGreater(os.path.getsize(os.path.join(folder, name + suffix)), 0)
            with open(os.path.join(folder, f"{name}.json"), encoding="utf-8") as trace_file:
                trace = stepper.load(trace_file.read())
            with open(os.path.join(folder, f"{name}.html"), encoding="utf-8") as page_file:
                # The page's text with its data as JSON, whether the page carries it so or compressed.
                page = page_file.read()
                page += json.dumps(page_data(page), ensure_ascii=False)
            last = trace["steps"][-1]
            if status == FAULT:
                self.assertEqual(last["event"], "fault")
                self.assertIn(words, last["fault"]["sentence"])
                self.assertIn(quoted(words)[1:-1].split("\\")[0][:20], page)
            if status == CUT:
                self.assertLess(took, float(env.get("DEMOS_TRACE_MAX_SECONDS", "30")) + 20)
            if check is not None:
                self.assertTrue(check(trace, page), f"{case}: the trace or the page does not follow the edit")

    def test_each_edit(self):
        wanted = sys.argv[4:]
        part, parts = 1, 1
        if wanted[:1] == ["--part"]:
            part, parts = map(int, wanted[1].split("/"))
            wanted = wanted[2:]
        for number, case in enumerate(CASES):
            if wanted and case[0] not in wanted or number % parts != part - 1:
                continue
            with self.subTest(case[0]):
                self.run_case(*case)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
