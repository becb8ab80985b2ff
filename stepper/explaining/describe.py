# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""What each step of a trace did, in words: the calls and returns, what each
container gained or lost, a tree's rebalancing replayed in the library's
order. The one wording of each fact that the page, its questions and the
text view share (a skip's reason, a tree's sub-steps).
"""

import functools
import itertools
import json
import operator

from ..text import KINDS, article, flags_text, ordinal, place_words, show, strip_templates
from ..trace import PRINTED_VALUES, field_name, heap_entries, is_callers, is_int, is_named, is_pointer, key_name, owned, per_step, tree_nodes

# Why a depth-first visit passes over a neighbour (graph.skip_reason's reasons), in each view's words.
SKIP_WORDS = {
    # reason: (the still's title, the stack panel, the answer's why, with W and V)
    "on the stack": ("it is still on the stack (the way back)", "still on the stack (the way back)",
                     "{w} is still on the stack: its visit has not returned"),
    "itself": ("it is the vertex itself", "the vertex itself", "{w} is {v} itself: a self-loop"),
    "finished earlier": ("its traversal finished earlier", "its traversal finished earlier",
                         "{w}'s visit finished earlier"),
}


def tree_place(tree):
    """Where a red-black tree's new node, held before it is linked, is to hang: "the root", or "the left
    child of K". The one wording of it, for every view."""
    if tree.get("parent") is None:
        return "the root"
    return f"the {tree['side']} child of {field_name(tree, 'parent')}"


def find_words(tree):
    """What a tree's find did, from its lower bound: the first node whose key is not less than the
    key sought."""
    sought, bound = tree["seeking"], tree["bound"]
    if bound is None:
        return "no key is as large: it returns end()"
    if bound == sought:
        return f"the first key not less than it is {field_name(tree, 'bound')} itself: it returns that node"
    return f"the first key not less than it is {field_name(tree, 'bound')}, not equal: it returns end()"


def key_less(a, b):
    """Whether key A orders before key B as the library's std::less does: numbers by value, strings by
    their bytes. None for keys of other kinds (a pair, an object), which the page does not order."""
    if isinstance(a, str) and isinstance(b, str):
        return a.encode("utf-8", "surrogatepass") < b.encode("utf-8", "surrogatepass")
    if all(isinstance(k, (int, float)) and not isinstance(k, bool) for k in (a, b)):
        return a < b
    return None


def find_path(tree):
    """The nodes a find compares on its way down TREE to the lower bound of the key sought, as the
    library's _M_lower_bound walks: [(node, "left" or "right")], left where the node's key is not less
    than the key (it may be the bound), else right. None where the keys cannot be ordered here."""
    path, node = [], tree["root"]
    while node is not None:
        less = key_less(node["key"], tree["seeking"])
        if less is None:
            return None
        path.append((node, "right" if less else "left"))
        node = node["right"] if less else node["left"]
    return path


class TreeSubStep:
    """What a tree's sub-step (FORMAT.md) holds in one field of the tree, said in each view: the
    status line's note, the caption, the mark on the node it is about, and the library frame's values."""

    field = ""

    def note(self, name, tree):
        raise NotImplementedError

    def caption(self, tree):
        raise NotImplementedError

    def marks(self, tree, item, rank):
        """Whether the node ITEM of RANK among its key's (None: the header) is the one this sub-step is
        about."""
        return False

    mark = ""

    def numbers(self, tree):
        raise NotImplementedError


class Held(TreeSubStep):
    field = "held"

    def note(self, name, tree):
        if tree.get("placing"):
            return f"{name} makes the node {show(tree['held'])} first, before it looks for its place"
        return f"{name} makes the node {show(tree['held'])} to link as {tree_place(tree)}"

    def caption(self, tree):
        if tree.get("placing"):
            return f"new node {show(tree['held'])} (its colour not set yet) made first: its place is looked for next"
        return f"new node {show(tree['held'])} (its colour not set yet), to be linked as {tree_place(tree)}"

    def numbers(self, tree):
        if tree.get("placing"):
            return [("the node made", show(tree["held"])), ("its place", "not looked for yet")]
        values = [("the node to link", show(tree["held"])),
                  ("its parent", "none: it becomes the root" if tree.get("parent") is None else field_name(tree, "parent"))]
        if tree.get("parent") is not None:
            values.append(("on the side", tree["side"]))
        return values


class Refused(TreeSubStep):
    field, mark = "refused", "◂found"

    def note(self, name, tree):
        return f"{name} holds {field_name(tree, 'refused')} already: the insert adds nothing" + self.discarded(tree)

    def caption(self, tree):
        return f"{field_name(tree, 'refused')} is there already: the insert adds nothing" + self.discarded(tree)

    @staticmethod
    def discarded(tree):
        return "; the node it made first is released unused" if tree.get("discarding") else ""

    def marks(self, tree, item, rank):
        return item is not None and is_named(tree, "refused", item, rank)

    def numbers(self, tree):
        return [("the key found there", field_name(tree, "refused"))]


class Seeking(TreeSubStep):
    field, mark = "seeking", "◂lower bound"

    def note(self, name, tree):
        return f"{name}.find({show(tree['seeking'])}): {find_words(tree)}"

    def caption(self, tree):
        path = find_path(tree)
        way = ""
        if path:
            way = "; on its way down it compares " + ", ".join(
                f"{show(node['key'])} ({'less: right' if side == 'right' else 'not less: left'})" for node, side in path)
        return f"find({show(tree['seeking'])}): {find_words(tree)}{way}"

    def marks(self, tree, item, rank):
        return tree["bound"] is None if item is None else is_named(tree, "bound", item, rank)

    def numbers(self, tree):
        return [("the key sought", show(tree["seeking"])),
                ("the lower bound", "end()" if tree["bound"] is None else field_name(tree, "bound"))]


class Erasing(TreeSubStep):
    field, mark = "erasing", "◂erased"

    def note(self, name, tree):
        return f"{name} erases {field_name(tree, 'erasing')}: it unlinks the node, rebalances and releases it"

    def caption(self, tree):
        return f"erase unlinks {field_name(tree, 'erasing')}, rebalances and releases its node"

    def marks(self, tree, item, rank):
        return item is not None and is_named(tree, "erasing", item, rank)

    def numbers(self, tree):
        return [("the node to unlink", field_name(tree, "erasing"))]


class ErasingKey(TreeSubStep):
    field, mark = "erasing_key", "◂to erase"

    def note(self, name, tree):
        return f"{name}.erase({show(tree['erasing_key'])}): {self.words(tree)}"

    def caption(self, tree):
        return f"erase({show(tree['erasing_key'])}): {self.words(tree)}"

    @staticmethod
    def words(tree):
        if not tree["matches"]:
            return "no node holds the key, so nothing is erased"
        if tree["matches"] == 1:
            return "1 node holds it: it is unlinked and released"
        return f"{tree['matches']} nodes hold it: each is unlinked and released"

    def marks(self, tree, item, rank):
        return item is not None and tree["matches"] > 0 and tree["erasing_key"] == item["key"]

    def numbers(self, tree):
        return [("the key to erase", show(tree["erasing_key"])), ("the nodes that hold it", str(tree["matches"]))]


class Clearing(TreeSubStep):
    field = "clearing"

    def note(self, name, tree):
        return f"{name}'s erase of every node goes through clear(): {self.words(tree)}"

    def caption(self, tree):
        return f"the erase of every node goes through clear(): {self.words(tree)}"

    @staticmethod
    def words(tree):
        return f"it releases the {tree['size']} nodes without unlinking them one by one or rebalancing"

    def numbers(self, tree):
        return [("the nodes to release", str(tree["size"]))]


# The sub-steps of a tree, each by the field it adds; a tree is in one of them at most.
TREE_SUBSTEPS = (Held(), Refused(), Seeking(), Erasing(), ErasingKey(), Clearing())


def tree_substeps(tree):
    """The sub-steps TREE is in (TREE_SUBSTEPS), by the fields it holds."""
    return [kind for kind in TREE_SUBSTEPS if kind.field in tree]


def library_mark(tree, item, rank=0):
    """The mark of the node ITEM of RANK among its key's (None: the header) that the library's sub-step
    works on: the node an insert found, the lower bound a find reached, the node an erase unlinks."""
    return next((kind.mark for kind in tree_substeps(tree) if kind.mark and kind.marks(tree, item, rank)), "")


def frame_call(frame):
    """A frame as a call: function(arg=value, ...), without this; an argument that refers to a value of
    the frame's caller, as the caller's."""
    args = ", ".join(f"{name}={show(value) if not isinstance(value, dict) else show_short(value)}"
                     for name, value in frame.get("args", {}).items()
                     if name != "this" and not (isinstance(value, dict) and "of" in value))
    name = strip_templates(frame["function"])
    return f"{name}{' ' if ' ' in name else ''}({args or frame.get('parameters', '')})"


def call_words(frame):
    """The call that begins FRAME, of the program's own code: "calls f(x=1)", or "std::sort calls your
    lambda at line 5 (a=1, b=4)" where the library calls it."""
    return f"{frame['by']} calls {frame_call(frame)}" if frame.get("by") else f"calls {frame_call(frame)}"


def show_short(value):
    """A value of a frame's call in a few characters: an array of flags as [TFF]."""
    if value.get("kind") == "array" and all(isinstance(item, bool) for item in value["elements"]):
        return flags_text(value["elements"])
    if value.get("kind") == "reference":
        return f"the caller's {place_words(value['to'])}"
    return show(value)


def same_call(old, new):
    """Whether two frames are the same call: the same id, where the recorder gave each call one, else
    the same function with the same plain arguments."""
    if "id" in old and "id" in new:
        return old["id"] == new["id"]

    def plain(frame):
        return {name: value for name, value in frame.get("args", {}).items() if not isinstance(value, dict)}
    return old["function"] == new["function"] and plain(old) == plain(new) and \
        bool(old.get("library")) == bool(new.get("library"))


# The kinds of value a container of containers holds, whose own nodes and elements its end releases.
CONTAINING = ("list", "red-black-tree", "forward-list", "hash-table", "heap", "vector", "array", "deque", "printed")


def released(value):
    """What a frame's own VALUE holds that its end releases, in words ("4 lists, 6 nodes"), or None: a
    container's nodes or elements, an array made with new, an object's members; nothing of a caller's."""
    counts = {}

    def count(item):
        if not isinstance(item, dict) or is_callers(item) or item.get("kind") == "iterator":
            return
        kind = item.get("kind")
        if kind == "object":
            for member in item.get("members", {}).values():
                count(member)
        elif kind == "list":
            counts["lists"] = counts.get("lists", 0) + 1
            counts["nodes"] = counts.get("nodes", 0) + len(item["elements"]) + item.get("more", 0)
        elif kind == "red-black-tree":
            counts["trees"] = counts.get("trees", 0) + 1
            counts["nodes"] = counts.get("nodes", 0) + item["size"]
        elif kind in ("forward-list", "hash-table"):
            counts["nodes"] = counts.get("nodes", 0) + len(item["elements"]) + item.get("more", 0)
        elif kind in ("heap", "vector", "array", "deque") or kind == "printed" and isinstance(
                item.get("elements"), list) and item.get("type") not in PRINTED_VALUES:
            if item["elements"] and all(isinstance(part, dict) and part.get("kind") in CONTAINING and
                                        part.get("type") not in PRINTED_VALUES for part in item["elements"]):
                for part in item["elements"]:
                    count(part)  # a vector of lists, of vectors: what each holds
            else:
                # Its elements, whatever they are (numbers, strings, pairs, structs), and what they hold.
                counts["elements"] = counts.get("elements", 0) + len(item["elements"]) + item.get("more", 0)
                for part in item["elements"]:
                    if isinstance(part, dict) and part.get("kind") == "object":
                        count(part)

    count(value)
    return ", ".join(f"{n} {word if n != 1 else word[:-1]}" for word, n in counts.items()) or None


def brief(value):
    """An object's members in a few characters, its pointers by where they point: {value: 20, next: →}."""
    members = value.get("members", {}) if isinstance(value, dict) else {}
    said = []
    for name, held in members.items():
        if is_pointer(held):
            said.append(f"{name}: {'dangling' if held.get('released') else '→'}")
        else:
            said.append(f"{name}: {'null' if held is None else show(held)}")
    return "{" + ", ".join(said) + "}" if said else show(value)


def object_names(step, held=False):
    """Each object made with new that STEP's pointers reach, by its address: its name in a sentence,
    with what it holds where HELD ("the Node {value: 20, next: null} made at step 12")."""
    def name(entry):
        holds = f" {brief(entry['value'])}" if held else ""
        return f"the {entry['type']}{holds} made at step {entry['made']}" if is_int(entry.get("made")) else \
            article(entry["type"]) + holds
    return {entry["address"]: name(entry) for entry in heap_entries(step)}


def pointed(pointer, names):
    """What POINTER (a pointer value, or None for null) points to, in words."""
    if pointer is None:
        return "null"
    if pointer.get("released"):
        return f"{article(pointer['type'])} that delete released" + (
            f" at step {pointer['step']}" if "step" in pointer else "")
    if "target" in pointer:
        return place_words(pointer["target"])
    return names.get(pointer.get("to"), f"{article(pointer['type'])} not drawn")


def release_words(released, names):
    """The words of a delete of the object RELEASED (its name in a sentence) that leaves the pointers
    NAMES dangling."""
    pointers = names[0] if len(names) == 1 else f"{', '.join(names[:-1])} and {names[-1]}"
    return (f"delete releases {released}: {pointers} now {'dangles' if len(names) == 1 else 'dangle'}, pointing to "
            "memory no longer the program's")


class Release(str):
    """A note of a delete that leaves one pointer dangling, which knows the object it released and the
    pointer, so that the pointers one delete leaves dangling are said in one note (released_once)."""

    def __new__(cls, released, name):
        note = super().__new__(cls, release_words(released, [name]))
        note.released, note.name = released, name
        return note


def pointer_notes(name, old, new, names, old_names):
    """What a pointer NAME's change from OLD to NEW says: where it points now; a delete where the object
    it pointed to is released."""
    if is_pointer(new) and new.get("released"):
        if is_pointer(old) and not old.get("released"):
            return [Release(old_names.get(old.get("to"), "its object"), name)]
        return [f"{name} dangles: it points to {article(new['type'])} that delete released"]
    if not is_pointer(new) and new is not None:
        return [f"{name} = {show(new)}"]
    return [f"{name} now points to {pointed(new, names)}"]


def object_notes(before, step, names, old_names):
    """What changed in the members of the objects made with new, from BEFORE to STEP: each by the
    pointer variable that leads to it where one does (head->next; the innermost frame's, whose code
    runs), else by its name."""
    old_entries = {entry["address"]: entry for entry in heap_entries(before)}
    by = {}
    for (_, path), value in owned(step).items():
        if is_pointer(value) and is_int(value.get("to")):
            by[value["to"]] = path  # owned lists the frames outermost first: the innermost's wins
    notes = []
    for entry in heap_entries(step):
        old = old_entries.get(entry["address"])
        if old is None or old["value"] == entry["value"]:
            continue
        members = entry["value"].get("members", {}) if isinstance(entry["value"], dict) else {}
        old_members = old["value"].get("members", {}) if isinstance(old["value"], dict) else {}
        for member, held in members.items():
            if old_members.get(member) == held:
                continue
            label = f"{by[entry['address']]}->{member}" if entry["address"] in by else \
                f"{names[entry['address']]}: {member}"
            if is_pointer(held) or is_pointer(old_members.get(member)):
                notes.extend(pointer_notes(label, old_members.get(member), held, names, old_names))
            else:
                notes.append(f"{label} = {show(held)}")
    return notes


def unreleased_note(unreleased, names):
    """The end's words for the objects made with new that the program never released, as a leak checker
    names them."""
    count = len(unreleased)
    named = [names.get(item.get("address"), f"one of {item.get('bytes', '?')} bytes") for item in unreleased]
    return (f"{count} object{'s' if count != 1 else ''} made with new {'are' if count != 1 else 'is'} never "
            f"released (a leak): {', '.join(named)}")


def shared_frames(old_stack, new_stack):
    """How many frames, outermost first, two stacks share: the same calls, not yet returned."""
    common = 0
    while common < min(len(old_stack), len(new_stack)) and same_call(old_stack[common], new_stack[common]):
        common += 1
    return common


@per_step(4)
def step_changes(before, step):
    """What changed from the step BEFORE (None for the first) to STEP, worked out once for the two that
    ask it of a step and the one before it (describe, and run_writes of a line's run of one step): the
    frames the two share, each value's change in them (value_changes) and the changes of the members
    of the objects made with new (object_notes)."""
    common = shared_frames(before["stack"] if before else [], step["stack"])
    names, old_names = object_names(step), object_names(before, held=True) if before else {}
    return (common, value_changes(before, step, common, names, old_names),
            object_notes(before, step, names, old_names) if before is not None else [])


def value_changes(before, step, common, names, old_names):
    """Each value that changed from BEFORE (None for the first step) to STEP in the COMMON frames the
    two share (every frame, at the first), by its place (frame, path), with what its change says:
    [(place, notes)]. NAMES and OLD_NAMES name the objects made with new (object_names)."""
    old_values = owned(before) if before else {}
    out = []
    for place, value in owned(step).items():
        if place[0] >= common and before is not None:
            continue  # a new frame's own values are in its call
        old = old_values.get(place)
        if old is value or old == value:  # a value that did not change is, as a rule, the very same object
            continue
        name = place[1]
        # A pointer's change is a pointer's, to or from null; any other value's, its kind's.
        kind = KINDS["pointer"] if is_pointer(value) or is_pointer(old) else \
            KINDS.get(value.get("kind")) if isinstance(value, dict) else None
        if kind is not None:
            out.append((place, kind.changes(name, old, value, {"names": names, "old_names": old_names})))
        else:
            out.append((place, [f"{name} = {show(value)}"]))
    # A pointer to a frame's object holds no value of its own to compare, only where it points.
    old_targets = frame_targets(before) if before else {}
    for (depth, name), target in frame_targets(step).items():
        if (depth < common or before is None) and old_targets.get((depth, name)) != target:
            out.append(((depth, name), [f"{name} now points to {place_words(target)}"]))
    return out


@per_step(4)
def frame_targets(step):
    """Where each pointer of STEP's frames that points to a frame's object points (a variable, or a
    member of an object a frame holds), by its frame's place and its path: {(frame, path): place};
    this left out, which a call never moves."""
    targets = {}
    for depth, frame in enumerate(step["stack"]):
        for name, value in list(frame.get("args", {}).items()) + list(frame.get("locals", {}).items()):
            if name != "this":
                object_targets(targets, value, depth, name)
    return targets


def object_targets(targets, value, depth, path):
    """Puts in TARGETS where VALUE, at PATH of the frame DEPTH, and the objects among its members point
    to (frame_targets), each by (DEPTH, its path)."""
    if not isinstance(value, dict) or value.get("kind") != "object":
        return
    if "of" in value:
        targets[(depth, path)] = value["of"]
        return
    for name, member in value.get("members", {}).items():
        object_targets(targets, member, depth, f"{path}.{name}")


def call_key(frame, depth):
    """What tells FRAME's call (at DEPTH of its stack) from every other: the id the recorder gave it,
    else its place."""
    return frame.get("id", -1 - depth)


def own_calls(step):
    """The frames of STEP of the program's own code, outermost first: [(call, depth)]."""
    return [(call_key(frame, depth), depth) for depth, frame in enumerate(step["stack"]) if not frame.get("library")]


def run_writes(start, end, depth, written=""):
    """What a line wrote in one run: the changes from the step START, where the run began, to the step
    END, where it is over, of the frame at DEPTH that ran it, of its callers' values (through a
    reference, a pointer or this: they wait at their calls meanwhile) and of the objects made with new,
    and WRITTEN, what the program wrote from START to END."""
    _, changes, object_changes = step_changes(start, end)
    made = owned(end)
    old = owned(start)
    said, whole = [], []
    for (at, path), notes in changes:
        if at > depth or any(path.startswith(prefix) for prefix in whole):
            continue
        value, before = made.get((at, path)), old.get((at, path))
        if before is None and isinstance(value, dict) and value.get("kind") == "object":
            # An object made in the run, said whole: its members with it.
            said.append(f"{path} = {brief(value)}")
            whole.extend((f"{path}.", f"{path}["))
        elif all(isinstance(tree, dict) and tree.get("kind") == "red-black-tree" for tree in (before, value)):
            said.extend(tree_writes(path, before, value) or notes)  # what it holds now, not how it got there
        else:
            said.extend(notes)
    said.extend(object_changes)
    if written:
        said.append(f"writes {show(written)}")
    return released_once(list(dict.fromkeys(said)))


def tree_writes(name, old, new):
    """What a map or a set NAME holds that it did not, or no longer holds, from OLD to NEW, as code says
    it: m["c"] = 3, s gains 5, m loses "a"."""
    before, after = tree_nodes(old.get("root")), tree_nodes(new.get("root"))
    notes = []
    for place, node in after.items():
        if place not in before or before[place].get("value") != node.get("value"):
            notes.append(f"{name}[{show(node['key'])}] = {show(node['value'])}" if "value" in node else
                         f"{name} gains {show(node['key'])}")
    notes.extend(f"{name} loses {show(node['key'])}" for place, node in before.items() if place not in after)
    return notes


class LineRuns:
    """For each step of a run, given in order (add), the runs of the program's own lines that are over
    at it: [(call, line, notes)], each with what it wrote (run_writes). A line's run is over where the
    frame that ran it takes its next step of its own (at another line, or at the same one again, a loop
    on one line); the calls it makes, their return and the library's sub-steps inside it are part of
    the run, and a caller's run is over where it is back at another line than its call's."""

    def __init__(self):
        self.steps = []
        self.runs = {}  # call -> (line, the index of the step its run began at)

    def add(self, step):
        """The runs over at STEP, the step after the last one added."""
        steps, runs, index = self.steps, self.runs, len(self.steps)
        steps.append(step)
        over = []
        calls = own_calls(step)
        present = dict(calls)
        if index and step.get("event") != "sub-step" and calls and calls[-1][0] in runs:
            call, depth = calls[-1]
            before = own_calls(steps[index - 1])
            if before and before[-1][0] == call or runs[call][0] != step["stack"][depth]["line"]:
                line, began = runs.pop(call)
                # What the program wrote in the run: the output of the steps after its first, to this one.
                written = "".join(later["out"] for later in steps[began + 1:index + 1]) \
                    if step["upto"] > steps[began]["upto"] else ""
                over.append((call, line, run_writes(steps[began], step, depth, written)))
        for call in list(runs):
            if call not in present:
                del runs[call]  # returned: its values are gone with it
        for call, depth in calls:
            runs.setdefault(call, (step["stack"][depth]["line"], index))
        return over


def describe(before, step, skip=None):
    """Returns what changed from the step BEFORE (None for the first) to STEP, as short sentences;
    SKIP is the neighbour STEP passes over, if it does (graph.skips)."""
    notes = []
    old_stack = before["stack"] if before else []
    new_stack = step["stack"]
    common, changes, object_changes = step_changes(before, step)
    for frame in reversed(old_stack[common:]):
        if not frame.get("library"):
            freed = [f"{name} ({what})" for name, what in ((name, released(value)) for name, value in
                                                           frame.get("locals", {}).items()) if what]
            notes.append(f"returns from {strip_templates(frame['function'])}"
                         + (f", releasing {', '.join(freed)}" if freed else ""))
    for frame in new_stack[common:]:
        # A library frame is named where the step is said to be (its stack, its status line).
        if not frame.get("library") and before is not None:
            notes.append(call_words(frame))
    if before is not None and step["out"]:
        notes.append(f"writes {show(step['out'])}")
    for _, said in changes:
        notes.extend(said)
    notes.extend(object_changes)
    for event in ("fault", "cut"):
        if event in step:
            notes.append(step[event]["sentence"])
    if step.get("event") == "end" and step.get("end", {}).get("unreleased"):
        notes.append(unreleased_note(step["end"]["unreleased"], object_names(before)))
    if step.get("event") == "end":
        status = step.get("end", {}).get("status")
        notes.append("the program has ended" + (f" with exit status {status}" if status is not None else "")
                     + (", before main: a global object's constructor ended it" if step.get("end", {}).get("before_main") else ""))
    if not new_stack:
        return notes
    if "loop" in new_stack[-1]:
        loop = new_stack[-1]["loop"]
        old_loop = old_stack[-1].get("loop") if old_stack and len(old_stack) == len(new_stack) else None
        if loop != old_loop:
            notes.append("the loop is " + show(loop))
    if skip:
        notes.append(f"skips {skip['vertex']}: {skip['reason']}")
    return released_once(list(dict.fromkeys(notes)))


def released_once(notes):
    """NOTES with the release of one object said once, where the first of its notes stood, however many
    pointers it leaves dangling: "delete releases the Node … made at step 3: n and last->next now dangle, …"."""
    dangling = {}
    for note in notes:
        if isinstance(note, Release):
            dangling.setdefault(note.released, []).append(note.name)
    out = []
    for note in notes:
        if not isinstance(note, Release):
            out.append(note)
        elif note.released in dangling:
            out.append(release_words(note.released, dangling.pop(note.released)))
    return out


@functools.lru_cache(maxsize=1 << 16, typed=True)
def _scalar_text(key):
    return json.dumps(key)


def key_text(key):
    """KEY as JSON, which tells keys apart as the trace does (1, "1" and true are three): a number's or
    a text's worked out once, since a tree's replay asks it of every node at each insertion."""
    try:
        return _scalar_text(key)
    except TypeError:  # a struct's key, a dict: not to be kept by its value
        return json.dumps(key)


class _Node:
    """A red-black tree's node with its parent, to replay a rebalance on."""

    def __init__(self, item, parent=None):
        self.key, self.colour, self.parent = item["key"], item["colour"], parent
        self.left = _Node(item["left"], self) if item.get("left") else None
        self.right = _Node(item["right"], self) if item.get("right") else None

    def shape(self):
        return (key_text(self.key), self.colour, self.left.shape() if self.left else None,
                self.right.shape() if self.right else None)


def _shape(item):
    if item is None:
        return None
    return (key_text(item["key"]), item["colour"], _shape(item["left"]), _shape(item["right"]))


class _Replay:
    """A red-black tree (_Node) that the library's fix-ups are replayed on, each rotation and recolouring
    said as it is made, every node named by its key and, where keys repeat, its rank among them (a
    rotation keeps the order, so the names hold all through)."""

    def __init__(self, name, root):
        self.name, self.root, self.notes = name, root, []
        self.names = {}

    def name_nodes(self):
        ranked = _ranked(self.root)
        repeats = {}
        for node, _ in ranked:
            repeats[key_text(node.key)] = repeats.get(key_text(node.key), 0) + 1
        self.names.update({id(node): key_name(node.key, rank, repeats[key_text(node.key)] > 1)
                           for node, rank in ranked})

    def named(self, field, tree):
        """The node that TREE's FIELD names, or None."""
        return next((node for node, rank in _ranked(self.root)
                     if node.key == tree.get(field) and tree.get("ranks", {}).get(field, rank) == rank), None)

    def replace(self, old, new):
        """Puts NEW where OLD hangs from its parent (or at the root)."""
        if old.parent is None:
            self.root = new
        elif old is old.parent.left:
            old.parent.left = new
        else:
            old.parent.right = new
        if new is not None:
            new.parent = old.parent

    def rotate(self, x, direction):
        other = "right" if direction == "left" else "left"
        y = getattr(x, other)
        setattr(x, other, getattr(y, direction))
        if getattr(y, direction):
            getattr(y, direction).parent = x
        self.replace(x, y)
        setattr(y, direction, x)
        x.parent = y
        self.notes.append(f"{self.name} rotates {direction} at {self.names[id(x)]}: {self.names[id(y)]} rises")

    def paint(self, node, colour, why=""):
        if node.colour != colour:
            node.colour = colour
            self.notes.append(f"{self.name} recolours {self.names[id(node)]} {colour}{why}")

    def gives(self, tree):
        """The notes, if the replay gave TREE's root exactly, else None."""
        shape = self.root.shape() if self.root is not None else None
        return self.notes if shape == _shape(tree["root"]) else None


def colour_of(node):
    return node.colour if node is not None else "black"  # an empty child counts as black


def rebalance_notes(name, old, new):
    """What the library did between a tree holding its new node (OLD: "held", "parent", "side") and the
    tree once it is linked and rebalanced (NEW), in the order it did it: the classic insertion fix-up
    that libstdc++'s _Rb_tree_insert_and_rebalance runs, replayed on OLD with the node linked red, and
    kept only if it gives NEW exactly. None when it does not."""
    tree = _Replay(name, _Node(old["root"]) if old["root"] else None)
    z = _Node({"key": old["held"]["key"], "colour": "red"})
    if tree.root is None:
        tree.root = z
    else:
        parent = tree.named("parent", old)
        if parent is None:
            return None
        z.parent = parent
        setattr(parent, old["side"], z)
    tree.name_nodes()
    tree.notes.append(f"{name} links {tree.names[id(z)]} red as {tree_place(old)}")
    while z.parent is not None and z.parent.colour == "red":
        p, g = z.parent, z.parent.parent
        side, other = ("left", "right") if p is g.left else ("right", "left")
        uncle = getattr(g, other)
        if uncle is not None and uncle.colour == "red":
            tree.paint(p, "black")
            tree.paint(uncle, "black")
            tree.paint(g, "red")
            z = g
        else:
            if z is getattr(p, other):
                z = p
                tree.rotate(z, side)
                p = z.parent
            tree.paint(p, "black")
            tree.paint(g, "red")
            tree.rotate(g, other)
    tree.paint(tree.root, "black", ": the root is always black")
    return tree.gives(new)


def erase_notes(name, old, new):
    """What the library did between a tree about to unlink a node (OLD: "erasing") and the tree without
    it (NEW), in its order: libstdc++'s _Rb_tree_rebalance_for_erase replayed on OLD (a node with two
    children has its successor relinked in its place, taking its colour; then the fix-up's rotations
    and recolourings), kept only if it gives NEW exactly. None when it does not."""
    tree = _Replay(name, _Node(old["root"]) if old["root"] else None)
    z = tree.named("erasing", old) if tree.root is not None else None
    if z is None:
        return None
    tree.name_nodes()
    gone = tree.names[id(z)]
    if z.left is not None and z.right is not None:
        y = z.right
        while y.left is not None:
            y = y.left
        x = y.right
        tree.notes.append(f"{name} unlinks {gone}: {tree.names[id(y)]}, the next in order, takes its place"
                          " and its colour")
        z.left.parent, y.left = y, z.left
        if y is not z.right:
            x_parent = y.parent
            if x is not None:
                x.parent = y.parent
            y.parent.left = x
            y.right, z.right.parent = z.right, y
        else:
            x_parent = y
        tree.replace(z, y)
        y.colour, z.colour = z.colour, y.colour
        removed = z.colour
    else:
        x = z.left if z.left is not None else z.right
        x_parent = z.parent
        tree.notes.append(f"{name} unlinks {gone}" + (f": {tree.names[id(x)]} takes its place" if x else ""))
        tree.replace(z, x)
        removed = z.colour
    if removed != "red":
        while x is not tree.root and colour_of(x) == "black":
            side, other = ("left", "right") if x is x_parent.left else ("right", "left")
            w = getattr(x_parent, other)
            if colour_of(w) == "red":
                tree.paint(w, "black")
                tree.paint(x_parent, "red")
                tree.rotate(x_parent, side)
                w = getattr(x_parent, other)
            if w is None:
                return None  # not a red-black tree: no replay
            if colour_of(w.left) == "black" and colour_of(w.right) == "black":
                tree.paint(w, "red")
                x, x_parent = x_parent, x_parent.parent
            else:
                if colour_of(getattr(w, other)) == "black":
                    tree.paint(getattr(w, side), "black")
                    tree.paint(w, "red")
                    tree.rotate(w, other)
                    w = getattr(x_parent, other)
                tree.paint(w, x_parent.colour)
                tree.paint(x_parent, "black")
                if getattr(w, other) is not None:
                    tree.paint(getattr(w, other), "black")
                tree.rotate(x_parent, side)
                break
        if x is not None:
            tree.paint(x, "black")
    return tree.gives(new)


def _ranked(root):
    """The nodes below ROOT (_Node) in order, each with its rank among the nodes of its key."""
    out, seen = [], {}

    def walk(node):
        if node is not None:
            walk(node.left)
            key = key_text(node.key)
            out.append((node, seen.get(key, 0)))
            seen[key] = seen.get(key, 0) + 1
            walk(node.right)
    walk(root)
    return out


def describe_tree(name, old, new):
    if isinstance(old, dict) and "held" in old and "held" not in new and new.get("root") and \
            new["size"] == old["size"] + 1:
        replayed = rebalance_notes(name, old, new)
        if replayed is not None:
            return replayed
    if isinstance(old, dict) and "erasing" in old and new["size"] == old["size"] - 1:
        replayed = erase_notes(name, old, new)
        if replayed is not None:
            # The next sub-step's own field (the next node a range's erase unlinks) is said too.
            return replayed + [kind.note(name, new) for kind in tree_substeps(new)]
    notes = []
    old_nodes = tree_nodes(old["root"]) if isinstance(old, dict) and old.get("kind") == "red-black-tree" else {}
    new_nodes = tree_nodes(new["root"])
    if old_nodes and not new_nodes and not tree_substeps(new):
        # clear(): every node released at once, none unlinked by itself.
        return [f"{name} is empty: its {len(old_nodes)} node{'s' if len(old_nodes) != 1 else ''} released at once, "
                "none unlinked by itself"]

    def named(nodes, identity):
        key, rank = identity
        return key_name(nodes[identity]["key"], rank, (key, 1) in nodes)
    for identity, node in old_nodes.items():
        if identity not in new_nodes:
            how = ": its node is unlinked and released" if is_named(old, "erasing", node, identity[1]) else ""
            notes.append(f"{name} no longer holds {named(old_nodes, identity)}{how}")
    for identity, node in new_nodes.items():
        if identity not in old_nodes:
            notes.append(f"{name} links {named(new_nodes, identity)} ({node['colour']})")
        elif old_nodes[identity]["colour"] != node["colour"]:
            notes.append(f"{name} recolours {named(new_nodes, identity)} {node['colour']}")
        elif "value" in node and old_nodes[identity].get("value") != node["value"]:
            notes.append(f"{name}[{show(node['key'])}] = {show(node['value'])}")
    if old_nodes and new["root"] and old["root"] and old["root"]["key"] != new["root"]["key"]:
        notes.append(f"{name} rotates: {show(new['root']['key'])} is the root")
    for kind in tree_substeps(new):
        # A node held is said once, when the library makes it; one made first, again once placed.
        if kind.field == "held" and isinstance(old, dict) and old.get("held") == new["held"]:
            if old.get("placing") and not new.get("placing"):
                notes.append(f"{name} finds the place of {show(new['held'])}: {tree_place(new)}")
            continue
        notes.append(kind.note(name, new))
    return notes


def load_factor(table):
    """A hash table's elements per bucket, in two decimals."""
    return f"{table['size'] / max(1, table['buckets']):.2f}"


def describe_hash(name, old, new):
    """What a hash table gained, lost or changed, by key (a set's element is its key), and a rehash."""
    def by_key(table):
        return {json.dumps(e["key"] if isinstance(e, dict) and "key" in e else e): e for e in table["elements"]}
    was = old if isinstance(old, dict) and old.get("kind") == "hash-table" else None
    notes = []
    if "rehashing" in new and (was is None or was.get("rehashing") != new["rehashing"]):
        notes.append(f"{name} rehashes from {new['buckets']} to {new['rehashing']} buckets: with one more element "
                     f"its load factor would pass {new['max_load_factor']:g}")
    if was is None:
        return notes + [f"{name} = {show(new)}, in {new['buckets']} bucket{'s' if new['buckets'] != 1 else ''}"]
    if was["buckets"] != new["buckets"]:
        notes.append(f"{name} has {new['buckets']} buckets now (it had {was['buckets']}): each element is in "
                     "the bucket its hash gives")
    old_elements, new_elements = by_key(was), by_key(new)
    for key, element in old_elements.items():
        if key not in new_elements:
            notes.append(f"{name} no longer holds {show(element)}")
    for key, element in new_elements.items():
        if key not in old_elements:
            notes.append(f"{name} gets {show(element)}; its load factor is {load_factor(new)}")
        elif old_elements[key] != element:
            notes.append(f"{name}[{show(element['key'])}] = {show(element['value'])}")
    return notes


def describe_sequence(name, old, new, context=None):
    old_elements = old["elements"] if isinstance(old, dict) and "elements" in old else []
    new_elements = new["elements"]
    notes = []
    if "hole" in new:
        notes.append(f"{name}: the hole at [{new['hole']}], {show(new['held'])} held aside")
    elif len(new_elements) == len(old_elements) + 1 and new_elements[:-1] == old_elements:
        notes.append(f"{name} gets {show(new_elements[-1])} at the back")
    elif old_elements and len(new_elements) == len(old_elements) + 1 and new_elements[1:] == old_elements:
        notes.append(f"{name} gets {show(new_elements[0])} at the front")
    elif len(new_elements) == len(old_elements) - 1 and any(
            old_elements[:i] + old_elements[i + 1:] == new_elements for i in range(len(old_elements))):
        i = next(i for i in range(len(old_elements)) if old_elements[:i] + old_elements[i + 1:] == new_elements)
        notes.append(f"{name} no longer holds {show(old_elements[i])}, its {ordinal(i + 1)} element")
    elif new.get("kind") == "vector" and len(new_elements) == len(old_elements) and sum(
            map(operator.ne, old_elements, new_elements)) == 1:
        # One element written in place: that element's write, a pair's by its member.
        i = next(itertools.compress(itertools.count(), map(operator.ne, old_elements, new_elements)))
        if is_pointer(old_elements[i]) or is_pointer(new_elements[i]):
            # A pointer element, as a pointer's change is said: where it points now, or a release.
            notes.extend(pointer_notes(f"{name}[{i}]", old_elements[i], new_elements[i], (context or {}).get("names", {}),
                                       (context or {}).get("old_names", {})))
        else:
            notes.append(element_write(f"{name}[{i}]", old_elements[i], new_elements[i]))
    elif new_elements != old_elements:
        notes.append(f"{name} = {show(new_elements)}")
    return notes


def element_write(path, old, new):
    """The words of a write of one element at PATH from OLD to NEW: a pair's member by its name, a row's
    element by its index."""
    rows = all(isinstance(v, dict) and v.get("kind") in ("vector", "array") for v in (old, new))
    if rows and len(old["elements"]) == len(new["elements"]) and sum(
            a != b for a, b in zip(old["elements"], new["elements"])) == 1:
        i = next(i for i, (a, b) in enumerate(zip(old["elements"], new["elements"])) if a != b)
        return element_write(f"{path}[{i}]", old["elements"][i], new["elements"][i])
    pair = all(isinstance(v, dict) and v.get("type") == "std::pair" and len(v.get("elements", [])) == 2
               for v in (old, new))
    if pair and sum(a != b for a, b in zip(old["elements"], new["elements"])) == 1:
        member = 0 if old["elements"][0] != new["elements"][0] else 1
        return f"{path}.{('first', 'second')[member]} = {show(new['elements'][member])}"
    return f"{path} = {show(new)}"


def text(trace, skips):
    """The steps of TRACE, one line each: number, line, stack, what changed; SKIPS, graph.skips."""
    lines = []
    before = None
    total = len(trace["steps"])
    width = len(str(total))
    for number, step in enumerate(trace["steps"], start=1):
        stack = " > ".join(frame_call(frame) if not frame.get("library") else f"[{frame['function']}]"
                           for frame in step["stack"])
        notes = "; ".join(describe(before, step, skips.get(number - 1)))
        lines.append(f"{number:>{width}} line {step['line']:>3}  {stack}" + (f"  | {notes}" if notes else ""))
        before = step
    return lines
