# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""What a trace shows beyond its steps, each fact worked out once: the run's
graph and whether its picture draws it, the edges followed, the neighbours
and vertices passed over and why, the statements over several lines, predict
mode's questions and the telling step of the stills. Pure: a `Run` is made
from the trace and a picture's text alone.
"""

import functools
import re
from dataclasses import dataclass, field
from typing import Optional

from . import graph, questions
from .describe import SKIP_WORDS, frame_call, tree_place
from ..collector import collector_held
from ..text import show, statement_spans
from ..trace import Trace, main_locals


@dataclass(frozen=True)
class Picture:
    """A graph's picture: its DOT source, and the label it is known by (pictures/listtrail.dot)."""

    text: str
    label: str


@dataclass
class Run:
    """A trace and what analyse() found in it."""

    trace: Trace
    picture: Optional[Picture] = None
    spans: dict = field(default_factory=dict)  # line -> (first, last) of a statement over several lines
    graph: Optional[tuple] = None  # (the adjacency's path, "g.adj", and the adjacency) the run holds last
    undirected: bool = False  # each of its edges stored both ways
    picture_matches: bool = False  # the picture draws the run's graph, its edges added in the same order
    followed: list = field(default_factory=list)  # per step, the set of edges followed so far
    passed_over: dict = field(default_factory=dict)  # step index -> vertex a loop outside the visits passes
    visit_functions: set = field(default_factory=set)  # the functions that visit a vertex, over the whole run
    skips: dict = field(default_factory=dict)  # step index -> {"vertex", "reason"}: a neighbour passed over
    questions: list = field(default_factory=list)  # predict mode's questions (questions.py)
    indexed: frozenset = frozenset()  # the names the source indexes, name[...]: a string among them is drawn by its characters

    @functools.cached_property
    def telling(self):
        """The step the still shows, and what it shows (telling_step): worked out where a still is drawn."""
        return telling_step(self.trace, self.skips)

    @property
    def name(self):
        return self.trace["program"]

    @property
    def steps(self):
        return self.trace["steps"]


INDEXED = re.compile(r"\b([A-Za-z_]\w*)\s*\[")  # a name and the bracket of a subscript


def indexed_names(source):
    """The names that SOURCE indexes, name[...]."""
    return frozenset(INDEXED.findall(source))


@collector_held()
def analyse(trace, picture=None):
    """Returns the Run of TRACE; PICTURE, a Picture of the program's graph, if it has one."""
    steps = trace["steps"]
    run = Run(trace=trace, picture=picture, spans=statement_spans(trace["source"]),
              indexed=indexed_names(trace["source"]))
    run.graph = graph.final_graph(steps)
    if run.graph is not None:
        path = run.graph[0]
        if picture is not None:
            run.picture_matches, run.undirected = graph.picture_matches(picture.text, steps, run.graph)
        if not run.picture_matches:
            run.undirected = graph.is_undirected(run.graph[1])
        run.followed = graph.followed_edges(steps, path, run.undirected)
        run.passed_over = graph.passed_over(steps, path)
        run.visit_functions = graph.run_visit_functions(steps, path)
    run.skips = graph.skips(steps)
    run.questions = questions.questions(trace, run.graph, run.skips)
    return run


def telling_step(trace, skips):
    """The step that the still shows, and what it shows, by the first rule that a step meets:
    1. the step where the run faults or is cut;
    2. a neighbour passed over because it is still on the stack, else any neighbour passed over;
    3. a new tree node held before it is linked below another;
    4. a heap's hole risen to the top, with the value held aside;
    5. an iterator that steps to the next element;
    6. else the last step that writes."""
    steps = trace["steps"]
    for i, step in enumerate(steps):
        for event in ("fault", "cut"):
            if event in step:
                return i, step[event]["sentence"]
    for reason in ("on the stack", None):
        for i in sorted(skips):
            skip = skips[i]
            if reason is None or skip["reason"] == reason:
                return i, f"{frame_call(steps[i]['stack'][-1])} passes over {skip['vertex']}: {SKIP_WORDS[skip['reason']][0]}"
    for i, step in enumerate(steps):
        for name, value in main_locals(step).items():
            if isinstance(value, dict) and value.get("kind") == "red-black-tree" and "held" in value and \
                    value.get("parent") is not None:
                return i, f"{name} holds the new node {show(value['held'])}, to be linked as {tree_place(value)}"
    for i, (before, step) in enumerate(zip(steps, steps[1:]), start=1):
        for name, value in main_locals(step).items():
            old = main_locals(before).get(name)
            if isinstance(value, dict) and value.get("kind") == "heap" and value.get("hole") == 0 and \
                    isinstance(old, dict) and old.get("hole", 0) != 0:
                return i, (f"in {name}'s sift the hole has risen to the top, with "
                           f"{show(value['held'])} held aside to fill it")
    for i, (before, step) in enumerate(zip(steps, steps[1:]), start=1):
        for name, value in main_locals(step).items():
            old = main_locals(before).get(name)
            if isinstance(value, dict) and isinstance(old, dict) and value.get("kind") == old.get("kind") == \
                    "iterator" and "position" in old and "element" in old and "of" in old and \
                    value.get("of") == old["of"] and (value.get("position") == old["position"] + 1 or value.get("end")):
                to = "its end()" if value.get("end") else show(value["element"])
                return i, f"++{name} steps from {show(old['element'])} to {to}"
    writes = [i for i, step in enumerate(steps) if step["out"]]
    i = writes[-1] if writes else len(steps) - 1
    return i, f"writes {show(steps[i]['out'])}" if steps[i]["out"] else "the last step"
