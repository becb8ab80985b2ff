# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""A graph found in a recorded step by its shape, not by a name: an object
holding an array of neighbour containers, one per vertex; its edges; the
depth-first traversal (a frame whose range-for walks one vertex's
neighbours, with that vertex as an argument and an array of flags beside
it); and why a neighbour is passed over. Pure functions of the trace.
"""

import re

from ..trace import is_flags, program_frames, tree_keys

NEIGHBOUR_KINDS = ("list", "red-black-tree", "vector")


def neighbours(container):
    """The vertices a neighbour container holds, in the order it holds them, or None if it holds others."""
    if not isinstance(container, dict) or container.get("kind") not in NEIGHBOUR_KINDS:
        return None
    items = tree_keys(container["root"]) if container["kind"] == "red-black-tree" else container["elements"]
    if not all(isinstance(item, int) and not isinstance(item, bool) for item in items):
        return None
    return items


def adjacency_of(value):
    """If VALUE is a graph object, its adjacency (one list of vertices per vertex) and the member's name."""
    if not isinstance(value, dict) or value.get("kind") != "object":
        return None
    for name, member in value.get("members", {}).items():
        if isinstance(member, dict) and member.get("kind") == "array" and "of" not in member:
            lists = [neighbours(item) for item in member["elements"]]
            if lists and all(item is not None for item in lists):
                return name, lists
    return None


def graph_in(step):
    """The graph that a frame of STEP holds: (its path, e.g. "g.adj", and the adjacency), or None."""
    for frame in step["stack"]:
        for name, value in list(frame.get("locals", {}).items()) + list(frame.get("args", {}).items()):
            found = adjacency_of(value)
            if found:
                return f"{name}.{found[0]}", found[1]
    return None


def edges(adjacency):
    """The edges (v, w) of ADJACENCY, vertex by vertex, each neighbour container in its order."""
    return [(v, w) for v, heads in enumerate(adjacency) for w in heads]


def is_undirected(adjacency):
    """Whether every edge (v, w) of ADJACENCY is matched by one (w, v): each edge stored both ways."""
    pairs = edges(adjacency)
    if not pairs:
        return False
    counts = {}
    for pair in pairs:
        counts[pair] = counts.get(pair, 0) + 1
    return all(counts.get((w, v), 0) == n for (v, w), n in counts.items())


def numbered_edges(adjacency, undirected):
    """The edges of ADJACENCY as (v, w, k), the k-th edge from v to w (from 0); for an undirected graph
    with v <= w, each pair stored both ways counted once."""
    out, counts = [], {}
    for v, w in edges(adjacency):
        if undirected and v > w:
            continue
        k = counts.get((v, w), 0)
        counts[(v, w)] = k + 1
        out.append((v, w, k))
    return out


def run_edges(steps, undirected):
    """Every edge the run's graph ever holds, as numbered_edges gives them, in the order the run adds them."""
    seen, order = set(), []
    for step in steps:
        found = graph_in(step)
        for edge in numbered_edges(found[1], undirected) if found else []:
            if edge not in seen:
                seen.add(edge)
                order.append(edge)
    return order


def edges_now(step, undirected):
    """The edges the step's graph holds, as numbered_edges gives them, or None when there is no graph."""
    found = graph_in(step)
    return set(numbered_edges(found[1], undirected)) if found else None


def traversal(frame, adjacency_path):
    """If FRAME is a depth-first visit of the graph at ADJACENCY_PATH, (v, flags, w): the vertex it visits
    (the argument whose neighbours its loop walks), its flags (an array of booleans among its
    arguments and locals, or None) and the neighbour its loop is at (None at the loop's end)."""
    loop = frame.get("loop")
    if adjacency_path is None or not isinstance(loop, dict) or "of" not in loop:
        return None
    match = re.fullmatch(re.escape(adjacency_path) + r"\[(\d+)\]", loop["of"].get("path", ""))
    if not match:
        return None
    v = int(match.group(1))
    if v not in [value for value in frame.get("args", {}).values() if isinstance(value, int)]:
        return None
    flags = flags_in(frame)
    w = loop.get("element") if "position" in loop else None
    return v, flags, w


def flags_in(frame):
    """The array of booleans among FRAME's arguments and locals (a traversal's flags), or None."""
    for value in list(frame.get("args", {}).values()) + list(frame.get("locals", {}).values()):
        if is_flags(value):
            return value["elements"]
    return None


def visit_functions(stack, adjacency_path):
    """The functions of STACK that visit a vertex: those of the frames whose loop walks its neighbours."""
    return {frame["function"] for frame in stack if traversal(frame, adjacency_path)}


def run_visit_functions(steps, adjacency_path):
    """The functions that visit a vertex anywhere in the run: those of the frames whose loop walks its
    neighbours at some step."""
    functions = set()
    for step in steps:
        functions |= visit_functions(step["stack"], adjacency_path)
    return functions


def visit_frames(stack, adjacency_path, functions=None):
    """The vertices whose visit the frames of STACK are in, outermost first: a frame that has not yet
    reached its loop counts by the argument that its loop walks, as any frame of a visiting function
    (FUNCTIONS, by default those of STACK) that holds an integer argument."""
    visiting = []
    functions = visit_functions(stack, adjacency_path) if functions is None else functions
    for frame in stack:
        if frame["function"] in functions:
            ints = [value for value in frame.get("args", {}).values() if isinstance(value, int)
                    and not isinstance(value, bool)]
            if ints:
                visiting.append(ints[0])
    return visiting


def loop_line(frame):
    """The key of FRAME's range-for in loop_lines: the frame's id and the place its loop walks."""
    loop = frame.get("loop")
    where = loop.get("of") if isinstance(loop, dict) else None
    return frame.get("id"), where and (where.get("frame"), where.get("path"))


def loop_lines(steps):
    """The line of each range-for, by loop_line's key: the line its frame stood at in the step before
    the first that shows where the loop is (the trace shows a loop once its line has run)."""
    lines, last_line = {}, {}
    for step in steps:
        for frame in step["stack"]:
            if "id" not in frame or frame.get("library"):
                continue
            key = loop_line(frame)
            if "loop" in frame and key not in lines and frame["id"] in last_line:
                lines[key] = last_line[frame["id"]]
            last_line[frame["id"]] = frame["line"]
    return lines


def skip_reason(frame, stack, adjacency_path, at_loop_line):
    """In a depth-first visit, past its loop's line (at the test of the neighbour's flag), the
    neighbour passed over because its flag is set, and why: {"vertex": w, "reason": R}, or None.
    R is "itself" (a self-loop), "on the stack" (w's visit has not returned: the way back) or
    "finished earlier" (w's visit returned already)."""
    found = traversal(frame, adjacency_path)
    if not found or at_loop_line:
        return None
    v, flags, w = found
    if w is None or not flags or not 0 <= w < len(flags) or not flags[w]:
        return None
    if w == v:
        reason = "itself"
    elif w in visit_frames(stack, adjacency_path):
        reason = "on the stack"
    else:
        reason = "finished earlier"
    return {"vertex": w, "reason": reason}


def skips(steps):
    """Each step at which a depth-first visit of the step's graph has passed over a neighbour, by the
    step's index: skip_reason's {"vertex", "reason"}. It is the step after the test of the neighbour's
    flag (skip_reason), once the test has run and the visit has gone on in the same frame, without a
    call: the step where the test has decided."""
    lines = loop_lines(steps)
    out = {}
    for index, (step, after) in enumerate(zip(steps, steps[1:])):
        if not step["stack"] or step["stack"][-1].get("library") or "loop" not in step["stack"][-1]:
            continue
        innermost = step["stack"][-1]
        if not after["stack"] or after["stack"][-1].get("library") or after["stack"][-1].get("id") != innermost.get("id"):
            continue  # the test called a visit after all, or the run ended there
        found = graph_in(step)
        skip = skip_reason(innermost, step["stack"], found[0] if found else None,
                           innermost["line"] == lines.get(loop_line(innermost)))
        if skip:
            out[index + 1] = skip
    return out


def picture_edges(dot_text):
    """The kind ("graph" or "digraph") and the edges of a picture's DOT source, in their order, as
    (v, w) with an undirected picture's pairs sorted."""
    kind_match = re.search(r"^\s*(strict\s+)?(di)?graph\b", dot_text, re.M)
    kind = "digraph" if kind_match and kind_match.group(2) else "graph"
    text = re.sub(r"//[^\n]*|/\*.*?\*/|#[^\n]*", "", dot_text, flags=re.S)
    out = []
    for a, b in re.findall(r"\b(\d+)\s*(?:--|->)\s*(\d+)\b", text):
        a, b = int(a), int(b)
        out.append(tuple(sorted((a, b))) if kind == "graph" else (a, b))
    return kind, out


def final_graph(steps):
    """The graph the run holds last: (its adjacency's path, the adjacency), or None for a run without."""
    return next((found for found in (graph_in(step) for step in reversed(steps)) if found), None)


def picture_matches(dot_text, steps, final):
    """Whether a picture's DOT source draws the run's graph, whose last state is FINAL (final_graph):
    the same kind of graph and the same edges, added in the same order. Returns (matches, undirected)."""
    kind, drawn = picture_edges(dot_text)
    run_undirected = bool(final) and is_undirected(final[1])
    undirected = kind == "graph" and run_undirected
    added = [(v, w) for v, w, _ in run_edges(steps, undirected)]
    return (kind == "graph") == run_undirected and drawn == added, undirected


def followed_edges(steps, adjacency_path, undirected):
    """For each step, the edges (v, w) that the traversal has followed by then: those from a visit of v
    whose loop, at w, called the visit of w. An undirected edge's ends are in order."""
    followed, out = set(), []
    for step in steps:
        frames = program_frames(step)
        if step.get("event") == "call" and len(frames) >= 2:
            caller = traversal(frames[-2], adjacency_path)
            if caller is not None and caller[2] is not None:
                v, w = caller[0], caller[2]
                followed.add(tuple(sorted((v, w))) if undirected else (v, w))
        out.append(frozenset(followed))
    return out


def passed_over(steps, adjacency_path):
    """The steps at which a loop outside the visits passes over a vertex already visited, by their
    index: the vertex. Such a step is at a line of a frame that holds the flags itself and an integer
    V whose flag is set, come from a line above in the same frame and going back to a line above
    (the loop's head) without a call: the loop's test of V found it visited."""
    out = {}
    for j in range(1, len(steps) - 1):
        before, step, after = steps[j - 1], steps[j], steps[j + 1]
        if not step["stack"] or not before["stack"] or not after["stack"]:
            continue
        frame = step["stack"][-1]
        if frame.get("library") or traversal(frame, adjacency_path) is not None:
            continue
        same = [other["stack"][-1] for other in (before, after)]
        if any(other.get("id") != frame.get("id") or other["line"] >= frame["line"] for other in same):
            continue
        flags = next((value["elements"] for value in frame.get("locals", {}).values()
                      if is_flags(value) and "of" not in value), None)
        ints = [value for value in frame.get("locals", {}).values() if isinstance(value, int) and not isinstance(value, bool)]
        if flags and len(ints) == 1 and 0 <= ints[0] < len(flags) and flags[ints[0]]:
            out[j] = ints[0]
    return out
