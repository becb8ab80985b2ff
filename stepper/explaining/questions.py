# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The questions a page asks in predict mode: moments of a run worth
predicting, found from the trace's events and states, each with the step
that asks it and the later step that settles it, whose state is the answer.
Nothing here models an algorithm: every answer is read from the run.

A question is a dict: "kind", "ask" and "settle" (step indices from 0: the
learner is at "ask" and predicts what "settle" shows), "on" (the container
asked about, by its path: a click answers only on its drawing), "prompt",
and either "choices" with "answer" (the index of the right one) or "text"
(the bytes the learner is to type), and "reason" (why the run did it, said
after).
"""

import json

from . import graph
from .describe import SKIP_WORDS, rebalance_notes, tree_place
from ..text import show
from ..trace import CONTAINER_KINDS, elements_of, library_frame, owned, program_frames

PER_KIND = 3  # at most this many questions of one kind
IN_ALL = 12  # and this many in a run
RULE = (f"Predict mode asks at most {PER_KIND} questions of each kind and {IN_ALL} in all: each kind's "
        "first moment in the run, then others spread evenly over it.")

KINDS = {
    "next-vertex": "the next vertex visited",
    "follow-or-skip": "follow or skip",
    "tree-place": "where a new node hangs",
    "rotation": "whether the tree rotates",
    "hole": "where the hole goes",
    "top-after-pop": "the top after a pop",
    "iterator": "where ++it lands",
    "next-text": "the next text written",
}


FOLLOW_OR_SKIP = ["follow it", "skip it: it is still on the stack", "skip it: it is the vertex itself",
                  "skip it: its visit finished earlier"]
FOLLOW_OR_SKIP_VALUES = ["follow", "skip:on the stack", "skip:itself", "skip:finished earlier"]


def value_of(value):
    """A choice's value for data-choice: a number as it is, anything else as JSON."""
    return str(value) if isinstance(value, int) and not isinstance(value, bool) else json.dumps(value)


def containers_of(step):
    """Every container a frame of STEP holds itself, by its place (frame index, path)."""
    return {place: value for place, value in owned(step).items()
            if isinstance(value, dict) and value.get("kind") in CONTAINER_KINDS}


def graph_questions(trace, found, skips):
    """Follow or skip, and the next vertex visited, from a graph's depth-first visit; FOUND is the
    run's graph (graph.final_graph), SKIPS the neighbours passed over (graph.skips)."""
    steps = trace["steps"]
    if found is None:
        return []
    path, adjacency = found
    vertices = len(adjacency)
    drawn = path.split(".")[0]  # the graph's drawing, by the name of the object that holds it
    out = []
    for j in range(1, len(steps)):
        step = steps[j]
        frames = program_frames(step)
        if not frames:
            continue
        innermost = frames[-1]
        if j in skips:
            w, reason = skips[j]["vertex"], skips[j]["reason"]
            v = graph.traversal(innermost, path)[0]
            why = SKIP_WORDS[reason][2].format(w=w, v=v)
            # A self-loop's vertex is on the stack too, as the visit itself: "itself" is offered alone.
            values = [value for value in FOLLOW_OR_SKIP_VALUES if not (w == v and value == "skip:on the stack")]
            out.append({"kind": "follow-or-skip", "ask": j - 1, "settle": j, "on": drawn,
                        "prompt": f"The visit of {v} looks at its neighbour {w}. Does it follow it, or skip it, and why?",
                        "choices": [FOLLOW_OR_SKIP[FOLLOW_OR_SKIP_VALUES.index(value)] for value in values],
                        "values": values, "answer": values.index(f"skip:{reason}"), "reason": why})
        elif step.get("event") == "call" and len(frames) >= 2:
            caller = graph.traversal(frames[-2], path)
            if caller is None or caller[2] is None:
                continue
            v, w = caller[0], caller[2]
            out.append({"kind": "follow-or-skip", "ask": j - 1, "settle": j, "on": drawn,
                        "prompt": f"The visit of {v} looks at its neighbour {w}. Does it follow it, or skip it, and why?",
                        "choices": FOLLOW_OR_SKIP, "values": FOLLOW_OR_SKIP_VALUES, "answer": 0,
                        "reason": f"{w} has not been visited yet, so the visit of {v} calls the visit of {w}"})
            # The vertex visited next, asked where the traversal is about to look for it.
            ask = max(0, j - 3)
            out.append({"kind": "next-vertex", "ask": ask, "settle": j, "on": drawn,
                        "prompt": "Which vertex does the traversal visit next?",
                        "choices": [str(u) for u in range(vertices)], "values": [str(u) for u in range(vertices)],
                        "answer": w,
                        "reason": f"the visit of {v} reaches {w}, the first neighbour on its list not visited yet"})
    return out


def tree_questions(trace, held):
    """Where a new node hangs, and whether the tree then rotates; HELD, each step's containers_of."""
    steps = trace["steps"]
    out = []
    for j in range(1, len(steps) - 1):
        for place, tree in held[j].items():
            if tree.get("kind") != "red-black-tree" or "held" not in tree or tree.get("placing"):
                continue
            key = show(tree["held"]["key"])
            slots = free_slots(tree["root"])
            # Each slot in the words every view uses, and as its value: the parent's key, ":" and the side.
            choices = [tree_place({"parent": parent, "side": side}) for parent, side in slots]
            values = ["root" if parent is None else f"{value_of(parent)}:{side}" for parent, side in slots]
            answer = tree_place(tree)
            if answer not in choices:
                continue
            out.append({"kind": "tree-place", "ask": j - 1, "settle": j, "on": place[1],
                        "prompt": f"{place[1]} makes a node for {key}. Where will it hang?",
                        "choices": choices, "values": values, "answer": choices.index(answer),
                        "reason": f"{key} goes down from the root, left of each greater key and right of each "
                                  f"smaller one, to {answer}"})
            after = held[j + 1].get(place)
            if after is None or after.get("kind") != "red-black-tree" or "held" in after or tree.get("parent") is None:
                continue
            notes = rebalance_notes(place[1], tree, after)
            if notes is None:
                continue
            rotates = any(" rotates " in note for note in notes)
            out.append({"kind": "rotation", "ask": j, "settle": j + 1, "on": place[1],
                        "prompt": f"Once {key} is linked red as {answer}, does the tree rotate?",
                        "choices": ["it rotates", "it does not rotate"], "values": ["rotates", "none"],
                        "answer": 0 if rotates else 1,
                        "reason": "; ".join(notes[1:]) if len(notes) > 1 else
                        "its parent is black, or it is the root: nothing to fix but the root's colour"})
    return out


def free_slots(root):
    """Where a new node can hang in the tree ROOT, in key order: (parent key, side) each, or
    (None, None), the root, for an empty tree."""
    if root is None:
        return [(None, None)]
    slots = []

    def walk(node):
        for side in ("left", "right"):
            if node[side] is None:
                slots.append((node["key"], side))
            else:
                walk(node[side])
    walk(root)
    return slots


def heap_questions(trace, held):
    """Where a sift's hole goes next, and the top once a pop has returned; HELD, each step's
    containers_of."""
    steps = trace["steps"]
    out = []
    for j in range(1, len(steps)):
        for place, heap in held[j].items():
            if heap.get("kind") != "heap":
                continue
            old = held[j - 1].get(place)
            if old is None or "hole" not in old or heap.get("hole") == old["hole"]:
                continue
            # The hole moves to a neighbour, or the sift ends there: the value held aside goes in.
            hole = old["hole"]
            length = old.get("length", len(old["elements"]))
            moved = heap.get("hole")
            options = sorted({i for i in ((hole - 1) // 2, 2 * hole + 1, 2 * hole + 2)
                              if 0 <= i < length and i != hole} | ({moved} if moved is not None else set()))
            if moved is None:
                reason = f"the hole stays at [{hole}]: {show(old['held'])} goes in, as no neighbour moves into it"
            else:
                went = "up" if moved < hole else "down"
                reason = f"the hole moves {went} to [{moved}]: " + (
                    "its parent ranks below the value held" if went == "up" else
                    "the higher-ranked child moves up into it")
            out.append({"kind": "hole", "ask": j - 1, "settle": j, "on": place[1],
                        "prompt": f"{place[1]}'s hole is at [{hole}], {show(old['held'])} held aside. "
                                  "Where does the hole go next?",
                        "choices": [f"[{i}]" for i in options] + ["it stays: the value held goes in"],
                        "values": [str(i) for i in options] + ["stays"],
                        "answer": options.index(moved) if moved is not None else len(options),
                        "reason": reason})
    # A pop: its first sub-step asks, the first step after its sub-steps settles.
    j = 1
    while j < len(steps):
        library = library_frame(steps[j])
        if library and (library.get("calls") or [""])[0].endswith("::pop"):
            start = j
            while j < len(steps) and steps[j]["stack"] and steps[j]["stack"][-1].get("library"):
                j += 1
            place = library.get("on")
            before = held[start - 1].get((place["frame"], place["path"])) if place else None
            after = held[j].get((place["frame"], place["path"])) if place and j < len(steps) else None
            if before and after is not None and after.get("elements"):
                values = sorted({show(v) for v in before["elements"][1:]}, key=lambda t: (len(t), t))
                top = show(after["elements"][0])
                if top in values:
                    out.append({"kind": "top-after-pop", "ask": start - 1, "settle": j, "on": place["path"],
                                "prompt": f"{place['path']}.pop() removes {show(before['elements'][0])}. "
                                          "Which value is on top then?",
                                "choices": values, "values": values, "answer": values.index(top),
                                "reason": f"{top} ranks highest of what is left"})
        j += 1
    return out


def iterator_questions(trace):
    """Where ++it lands: an iterator local that moves on by one."""
    steps = trace["steps"]
    out = []
    for j in range(1, len(steps)):
        if not steps[j]["stack"] or not steps[j - 1]["stack"]:
            continue
        old_frame, frame = steps[j - 1]["stack"][-1], steps[j]["stack"][-1]
        if old_frame.get("id") != frame.get("id"):
            continue
        for name, value in frame.get("locals", {}).items():
            old = old_frame.get("locals", {}).get(name)
            if not (isinstance(value, dict) and value.get("kind") == "iterator" and isinstance(old, dict)
                    and old.get("kind") == "iterator" and "position" in old and old.get("of") == value.get("of")):
                continue
            if not (value.get("end") or value.get("position") == old["position"] + 1):
                continue
            container = owned(steps[j - 1]).get((old["of"]["frame"], old["of"]["path"]))
            if not isinstance(container, dict):
                continue
            # Each element as the iterator shows it: a map's entry with its value.
            elements = elements_of(container)
            choices = [show(e) for e in elements] + ["end()"]
            values = [value_of(e["key"] if isinstance(e, dict) else e) for e in elements] + ["end"]
            answer = len(elements) if value.get("end") else value["position"]
            out.append({"kind": "iterator", "ask": j - 1, "settle": j, "on": old["of"]["path"],
                        "prompt": f"{name} is at {show(old['element'])}. Where is it after ++{name}?",
                        "choices": choices, "values": values, "answer": answer,
                        "reason": f"++{name} moves to the next in order: " + (
                            "there is none, so it is end()" if value.get("end") else choices[answer])})
    return out


def text_questions(trace):
    """The next text written: the bytes of a step's output."""
    steps = trace["steps"]
    return [{"kind": "next-text", "ask": j - 1, "settle": j, "prompt": "What does this line write? Type it exactly.",
             "text": steps[j]["out"], "reason": f"it writes {show(steps[j]['out'])}"}
            for j in range(1, len(steps)) if steps[j]["out"] and len(steps[j]["out"]) <= 80]


def chosen(found):
    """At most PER_KIND of each kind and IN_ALL in all (RULE): each kind's first, then the others
    spread evenly over the run, in the order of the run."""
    by_kind = {}
    for question in sorted(found, key=lambda q: q["settle"]):
        by_kind.setdefault(question["kind"], []).append(question)
    picks = {kind: [items[0]] for kind, items in by_kind.items()}
    for kind, items in by_kind.items():
        rest = items[1:]
        wanted = min(PER_KIND - 1, len(rest))
        picks[kind] += [rest[(k + 1) * len(rest) // (wanted + 1) - 1] for k in range(wanted)] if wanted else []
    # Each kind's first come first; then the second of each kind, then the third, until IN_ALL.
    ordered = [items[k] for k in range(PER_KIND) for items in picks.values() if k < len(items)][:IN_ALL]
    # Questions do not overlap: between a question's asking and its settling step (which the page
    # jumps to), no other is asked. The first chosen wins.
    out = []
    for question in ordered:
        if all(question["settle"] <= kept["ask"] or kept["settle"] <= question["ask"] for kept in out):
            out.append(question)
    return sorted(out, key=lambda q: q["ask"])


def questions(trace, found_graph, skips):
    """The questions of TRACE's page (see the module's text); a question with one choice asks nothing.
    FOUND_GRAPH is the run's graph (graph.final_graph), SKIPS its neighbours passed over (graph.skips)."""
    held = [containers_of(step) for step in trace["steps"]]  # each step's, asked of by several kinds
    found = graph_questions(trace, found_graph, skips) + tree_questions(trace, held) + heap_questions(trace, held) + \
        iterator_questions(trace) + text_questions(trace)
    return chosen([question for question in found if "text" in question or len(question["choices"]) > 1])
