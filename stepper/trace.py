# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The trace's file (FORMAT.md): written as its header and one step a line,
each value written once and then named by its number, and read back into a
`Trace` whose values are shared, with the whole output and each step's share
of it. Also the few questions every view asks of a step's values.
"""

import functools
import hashlib
import json
import operator
import re

from .collector import collector_held
from .text import KINDS, json_text, node_element, nodes_in_order, ordinal, show

AGAIN = "="  # the one key of a value written again: {"=": N}, the N-th value written whole
JOINED = "+"  # the one key of a long list written in pieces: {"+": [PIECE, ...]}
PIECE = 64  # a list of more elements than this is written as pieces of this many, each packed alone
LONG_TEXT = 64  # a string of this many characters or more is a value written once, as an object is

# The kinds of value that are containers, drawn as the library holds them.
CONTAINER_KINDS = ("list", "forward-list", "deque", "hash-table", "red-black-tree", "heap", "vector", "array", "printed")


NUMBER_TYPES = frozenset((int, float, bool, type(None)))


def all_plain(values):
    """Whether each of VALUES is written as it is, never by a number: a number, a flag, null or a short
    text."""
    kinds = set(map(type, values))
    if kinds <= NUMBER_TYPES:
        return True
    return kinds <= NUMBER_TYPES | {str} and all(len(value) < LONG_TEXT for value in values if type(value) is str)


KEYED_TYPES = frozenset((int, bool, type(None), str))  # told apart by their type and value: as their JSON is


def fields_key(packed):
    """The fields of the packed object PACKED, each with its type, where each is a whole number, a flag,
    null, a short text or a value written before ({"=": N}): equal keys are equal JSON texts. None for
    any other (a float: 0.0 and -0.0 are equal and written apart)."""
    key = []
    for name, part in packed.items():
        kind = type(part)
        if kind is dict:
            if len(part) != 1 or AGAIN not in part:
                return None
            key += (name, AGAIN, part[AGAIN])
        elif kind in KEYED_TYPES and (kind is not str or len(part) < LONG_TEXT):
            key += (name, kind, part)
        else:
            return None
    return tuple(key)


def recalled(now, before, key):
    """The number KEY has in NOW or BEFORE, a packer's tables of this step and the one before, kept in
    NOW; None where it has none."""
    number = now.get(key)
    if number is None:
        number = before.get(key)
    if number is not None:
        now[key] = number
    return number


class Packer:
    """Writes each frame's values so that a trace grows with what the run changes: a value, or a part
    of one (a node, an element, a list of them), equal to one written before is written {"=": N}. N
    counts the objects and arrays written whole, each once its own parts are written, in the order
    they stand in the file."""

    def __init__(self):
        self.numbers = {}  # a digest of a packed value's JSON -> its number
        # The objects and lists packed at this step and the one before as a value written before: id ->
        # (the value, its number). The recorder gives a value that did not change as the very same
        # object: packed again it is that number again, as its parts are theirs.
        self.now, self.before = {}, {}
        # The lists of ints packed at this step and the one before: their numbers -> their number.
        self.lists_now, self.lists_before = {}, {}
        # The small objects packed at this step and the one before whose fields are all whole numbers,
        # flags, nulls, short texts or numbers of values written before (a tree's node): their fields,
        # each with its type, -> their number.
        self.fields_now, self.fields_before = {}, {}

    def pack(self, value):
        """Returns VALUE packed: whole where new, else a reference to the value written before."""
        if isinstance(value, str) and len(value) >= LONG_TEXT:
            return self.numbered(b"s" + value.encode("utf-8", "surrogatepass"), value)
        if isinstance(value, (dict, list)):
            known = self.now.get(id(value)) or self.before.get(id(value))
            if known is not None and known[0] is value:
                self.now[id(value)] = known
                return {AGAIN: known[1]}
        mark, key = len(self.numbers), None
        if isinstance(value, dict):
            packed = {name: self.pack(part) for name, part in value.items()}
            key = fields_key(packed)
            if key is not None:
                # Known by its fields where it was packed at this step or the one before, without
                # writing its text again (a tree's nodes that did not change).
                number = recalled(self.fields_now, self.fields_before, key)
                if number is not None:
                    return {AGAIN: number}
        elif isinstance(value, list) and len(value) <= PIECE and all_plain(value):
            if set(map(type, value)) == {int}:
                return self.integers(value)
            packed = value  # numbers, flags and short texts: nothing in it is written apart
        elif isinstance(value, list) and len(value) > PIECE:
            # In pieces, so that a long vector with one element changed costs the piece that holds it.
            packed = {JOINED: [self.pack(value[start:start + PIECE]) for start in range(0, len(value), PIECE)]}
        elif isinstance(value, list):
            packed = [self.pack(part) for part in value]
        else:
            return value
        result = self.numbered(json.dumps(packed, ensure_ascii=False).encode("utf-8", "surrogatepass"), packed)
        if key is not None:
            self.fields_now[key] = result[AGAIN] if result is not packed else len(self.numbers) - 1
        if result is not packed:
            self.now[id(value)] = (value, result[AGAIN])
        elif len(self.numbers) == mark + 1:
            # Written whole, each of its parts by its number or as it is: packed again, it would be the
            # same text, so this number.
            self.now[id(value)] = (value, mark)
        return result

    def integers(self, value):
        """VALUE, a list of ints alone, packed: known by its numbers where it was packed at this step or
        the one before (a long vector's pieces that did not change), without writing its text again."""
        key = tuple(value)
        number = recalled(self.lists_now, self.lists_before, key)
        if number is not None:
            return {AGAIN: number}
        result = self.numbered(json.dumps(value).encode("ascii"), value)
        self.lists_now[key] = result[AGAIN] if result is not value else len(self.numbers) - 1
        return result

    def numbered(self, text, packed):
        """PACKED, whose written form is TEXT, where it is new (and numbered now), else its number."""
        key = hashlib.blake2b(text, digest_size=16).digest()
        if key in self.numbers:
            return {AGAIN: self.numbers[key]}
        self.numbers[key] = len(self.numbers)
        return packed

    def pack_step(self, step):
        """Returns STEP with its frames' arguments and locals packed, and its objects made with new;
    STEP itself is left as it is."""
        self.before, self.now = self.now, {}
        self.lists_before, self.lists_now = self.lists_now, {}
        self.fields_before, self.fields_now = self.fields_now, {}
        stack = []
        for frame in step["stack"]:
            frame = dict(frame)
            for group in ("args", "locals"):
                if group in frame:
                    frame[group] = {name: self.pack(value) for name, value in frame[group].items()}
            stack.append(frame)
        if "heap" in step:
            # After the frames, as each_value reads them back: each object's value.
            return dict(step, stack=stack, heap=[dict(entry, value=self.pack(entry["value"])) for entry in step["heap"]])
        return dict(step, stack=stack)


def step_line(step):
    """One step as the trace's file holds it: one line of JSON."""
    return json_text(step, separators=(",", ":"))


def trace_text(header, steps, read=None):
    """The trace: the header's fields, then the steps (packed already), one a line; a step whose id is
    in READ as the text given there (the line it was read from, which is its step_line)."""
    read = read or {}
    lines = ["{"]
    for key, value in header.items():
        lines.append(f"{json.dumps(key)}: {json_text(value)},")
    lines.append('"steps": [')
    for index, step in enumerate(steps):
        comma = "," if index + 1 < len(steps) else ""
        line = read.get(id(step))
        lines.append((step_line(step) if line is None else line) + comma)
    lines.append("]")
    lines.append("}")
    return "\n".join(lines) + "\n"


class Unpacker:
    """Rebuilds every value that a trace's steps write {"=": N} (see Packer): each is the object written
    whole before, shared, not a copy, so that a trace of many steps over large containers takes no more
    memory than its file. Nothing that reads a trace may change a value in it. A long list joined from
    pieces that each hold numbers, flags and short texts alone is noted in SEEN (as sound keeps what it
    checked) as needing no check: each piece was looked at once, where the list joined again at every
    step that changed one of its elements would be looked at whole each time. Holds the values written
    whole so far, in order, and what it found of the pieces of long lists."""

    def __init__(self, seen):
        self.seen = seen
        self.whole = []
        self.plain_pieces = {}  # id of a piece (kept alive in whole) -> whether it holds plain values alone

    def walk(self, value):
        """VALUE rebuilt."""
        if isinstance(value, str) and len(value) >= LONG_TEXT:
            self.whole.append(value)
            return value
        if isinstance(value, dict):
            if len(value) == 1 and AGAIN in value:
                return self.whole[value[AGAIN]]
            if len(value) == 1 and isinstance(value.get(JOINED), list):
                pieces = [self.walk(piece) for piece in value[JOINED]]
                value = [item for piece in pieces if isinstance(piece, list) for item in piece]
                if self.seen is not None and all(isinstance(piece, list) and self.plain_piece(piece)
                                                 for piece in pieces):
                    self.seen[id(value)] = (value, value)
            else:
                value = {name: self.walk(part) for name, part in value.items()}
        elif isinstance(value, list):
            value = [self.walk(part) for part in value]
        else:
            return value
        self.whole.append(value)
        return value

    def plain_piece(self, piece):
        """Whether PIECE, a list, holds numbers, flags and short texts alone, worked out once."""
        known = self.plain_pieces.get(id(piece))
        if known is None:
            known = self.plain_pieces[id(piece)] = all_plain(piece)
        return known


def each_value(steps, function):
    """Replaces, in place, each argument and local of each frame of STEPS by FUNCTION of it, in the
    order they stand in the file."""
    for step in steps:
        for frame in step["stack"]:
            for group in ("args", "locals"):
                if group in frame:
                    frame[group] = {name: function(value) for name, value in frame[group].items()}
        if isinstance(step.get("heap"), list):
            step["heap"] = [dict(entry, value=function(entry.get("value"))) if isinstance(entry, dict) else entry
                            for entry in step["heap"]]


def is_pointer(value):
    """Whether VALUE is a pointer to an object the program made with new (or released)."""
    return isinstance(value, dict) and value.get("kind") == "pointer"


def heap_entries(step):
    """The objects made with new that STEP's pointers reach, each {"address", "type", "value"}: those of
    a sound record alone."""
    entries = step.get("heap")
    return [entry for entry in entries if isinstance(entry, dict) and is_int(entry.get("address"))
            and isinstance(entry.get("type"), str)] if isinstance(entries, list) else []


# -- the values' shapes ----------------------------------------------------------------------------
# A value is read as what its kind says only where it holds its kind's fields, of their JSON types; any
# other is read as {"kind": "opaque"}, which every view says is not drawn. So nothing a trace holds can
# make a view fail, whatever recorded it.


# What the library's printer lists that holds a value or a few, not a container: said in the stack alone.
PRINTED_VALUES = ("std::pair", "std::tuple", "std::optional", "std::unique_ptr", "std::shared_ptr")


def is_int(item):
    return isinstance(item, int) and not isinstance(item, bool)


def is_place(item):
    return isinstance(item, dict) and is_int(item.get("frame")) and isinstance(item.get("path"), str)


def is_node(item, depth=0):
    """Whether ITEM is a red-black tree's node (or null), its children too."""
    if item is None:
        return True
    return isinstance(item, dict) and "key" in item and item.get("colour") in ("red", "black") and depth < 200 and \
        is_node(item.get("left", False), depth + 1) and is_node(item.get("right", False), depth + 1)


def is_list(item):
    return isinstance(item, list)


def runs(item, where):
    """Whether ITEM is a list of runs of a container's elements, each {WHERE: number or null, "count": n}."""
    return is_list(item) and all(isinstance(run, dict) and is_int(run.get("count")) and
                                 (run.get(where) is None or is_int(run.get(where))) for run in item)


def opaque(value, why):
    """A value that is not drawn: its type as far as it says, and why."""
    kind = value.get("type") if isinstance(value.get("type"), str) else value.get("kind")
    return {"kind": "opaque", "type": kind if isinstance(kind, str) else "a value", "text": why}


def sound(value, seen=None):
    """VALUE where it holds what its kind says, its parts too; else it, or the part that does not, as
    opaque. A value shared by several steps is checked once (SEEN, by its id)."""
    seen = {} if seen is None else seen
    if not isinstance(value, (dict, list)):
        return value
    known = seen.get(id(value))
    if known is not None:
        return known[1]
    result = value
    if isinstance(value, list):
        if not all_plain(value):  # numbers, flags and short texts hold nothing to check
            parts = [sound(item, seen) for item in value]
            if any(a is not b for a, b in zip(parts, value)):
                result = parts
    elif "kind" in value:
        kind = KINDS.get(value["kind"]) if isinstance(value["kind"], str) else None
        if kind is None:
            result = opaque(value, "a kind of value this page does not know")
        elif not kind.shape(value):
            result = opaque(value, "its record does not hold its kind's fields")
        else:
            parts = {name: sound_field(name, part, seen) for name, part in value.items()}
            if value["kind"] == "red-black-tree":
                parts["root"] = sound_node(value["root"], seen)
            if any(parts[name] is not value[name] for name in value):
                result = parts
    elif "key" in value:  # a map's entry, a node held aside
        parts = {name: sound(part, seen) for name, part in value.items()}
        if any(parts[name] is not value[name] for name in value):
            result = parts
    seen[id(value)] = (value, result)  # the value kept alive, so that its id stays its own
    return result


def sound_field(name, part, seen):
    """A value's field NAME sound: an object's members each, a field that holds values as a value."""
    if name == "members" and isinstance(part, dict):
        parts = {member: sound(item, seen) for member, item in part.items()}
        return part if all(parts[member] is part[member] for member in part) else parts
    return sound(part, seen) if name in VALUE_FIELDS else part


def sound_node(node, seen):
    """A tree's NODE with its key and value, and its children's, sound."""
    if node is None:
        return None
    parts = dict(node, key=sound(node["key"], seen), left=sound_node(node.get("left"), seen),
                 right=sound_node(node.get("right"), seen))
    if "value" in node:
        parts["value"] = sound(node["value"], seen)
    return node if all(parts[name] is node.get(name) for name in parts) else parts


# The fields of a value that hold values themselves.
VALUE_FIELDS = ("elements", "entries", "held", "element", "seeking", "bound", "refused", "erasing",
                "erasing_key", "parent")


class Trace(dict):
    """A trace as its file holds it ("program", "outcome", "source", "steps", ...), its values rebuilt,
    with "output", the whole output, and in each step "upto", the length of the output so far."""

    def output_at(self, step):
        """Everything the program had written by STEP."""
        return self["output"][:step["upto"]]


class Loader:
    """A trace's steps read one at a time, each as load reads it (its values rebuilt and made sound, its
    "upto" said), so that a recording's steps are read as they come: the step given, as the file holds
    it, is left as it was. FOLLOW, if given, is called with each step read, in order."""

    def __init__(self, follow=None):
        self.seen = {}
        self.unpacker = Unpacker(self.seen)
        self.steps = []
        self.marks = []  # per step, how many values the unpacker had written whole once it was read
        self.upto = 0
        self.follow = follow

    def add(self, packed):
        """The step PACKED (one of the trace's "steps", as its file holds it) as the Trace holds it.
        Raises ValueError where it is not a step: an object whose output is a text and whose stack is
        a list of frames, each an object whose args and locals are objects."""
        if not (isinstance(packed, dict) and isinstance(packed.get("out"), str) and isinstance(packed.get("stack"), list)
                and all(isinstance(frame, dict) and isinstance(frame.get("args", {}), dict) and
                        isinstance(frame.get("locals", {}), dict) for frame in packed["stack"])):
            raise ValueError(f"step {len(self.steps) + 1} of the trace is not a step")
        # Its frames copied: unpacking puts each frame's values back in it, in place.
        step = dict(packed, stack=[dict(frame) for frame in packed["stack"]])
        each_value((step,), self.unpacker.walk)
        each_value((step,), lambda value: sound(value, self.seen))
        self.upto += len(step["out"])
        step["upto"] = self.upto
        self.steps.append(step)
        self.marks.append(len(self.unpacker.whole))
        if self.follow is not None:
            self.follow(step)
        return step

    def keep(self, count):
        """Keeps the first COUNT steps alone: a step added after them is read as the file would hold it
        after those (its references to the values they wrote whole)."""
        del self.steps[count:]
        del self.marks[count:]
        del self.unpacker.whole[self.marks[-1] if self.marks else 0:]
        self.upto = self.steps[-1]["upto"] if self.steps else 0

    def trace(self, fields):
        """The Trace of the header's FIELDS ("program", "outcome", "source", ...) and the steps added."""
        if not self.steps:
            # A recording ends with a step, even one cut before the program's first: there is none to draw.
            raise ValueError("the trace has no step")
        trace = Trace(fields, steps=self.steps)
        trace["output"] = "".join(step["out"] for step in self.steps)
        if "input" in trace:
            check_reads(trace["input"], trace["steps"])
        return trace


@collector_held()
def load(text):
    """Returns the Trace in TEXT, a trace's file."""
    fields = json.loads(text)
    loader = Loader()
    for step in fields.pop("steps"):
        loader.add(step)
    return loader.trace(fields)


def check_reads(given, steps):
    """Raises ValueError unless GIVEN, the standard input a run was given, is text and each of STEPS
    says how many of its bytes the program has read, never fewer than the step before; a step that
    does not say (a run cut before its first step) has read what the one before had."""
    if not isinstance(given, str):
        raise ValueError("the trace's input is not text")
    size = len(given.encode("utf-8", "surrogateescape"))
    read = 0
    for number, step in enumerate(steps, start=1):
        step.setdefault("read", read)
        if not is_int(step["read"]) or not read <= step["read"] <= size:
            raise ValueError(f"step {number} reads {step.get('read')!r} bytes of an input of {size}, after {read}")
        read = step["read"]


def load_file(path):
    """Returns the Trace in the file PATH."""
    with open(path, encoding="utf-8") as trace:
        return load(trace.read())


# -- what every view asks of a value -------------------------------------------------------------

def is_flags(value):
    """Whether VALUE is an array of booleans, as a traversal's visited flags are."""
    return isinstance(value, dict) and value.get("kind") == "array" and bool(value["elements"]) and \
        all(isinstance(item, bool) for item in value["elements"])


def is_callers(value):
    """Whether VALUE stands for a caller's value (this, a reference, a caller's array) rather than
    holding one of its own."""
    return isinstance(value, dict) and ("of" in value and value.get("kind") != "iterator"
                                        or value.get("kind") == "reference")


def tree_keys(node):
    """The keys of a red-black tree's NODE, in order."""
    return [item["key"] for item in nodes_in_order(node)]


def tree_nodes(node):
    """Each node of a red-black tree by its key's JSON and its rank among the nodes of that key (0 but
    where keys repeat), in order."""
    found, seen = {}, {}
    for item in nodes_in_order(node):
        key = json.dumps(item["key"])
        seen[key] = seen.get(key, 0) + 1
        found[(key, seen[key] - 1)] = item
    return found


def node_ranks(node):
    """Each node's rank among the nodes of its key below NODE, by the node's id()."""
    return {id(item): rank for (_, rank), item in tree_nodes(node).items()}


def is_named(tree, field, item, rank):
    """Whether the tree's node ITEM, of RANK among its key's, is the node that TREE's FIELD names (by its
    key, and by its rank where keys repeat)."""
    return item["key"] == tree.get(field) and tree.get("ranks", {}).get(field, rank) == rank


def key_name(key, rank, repeated):
    """A tree node's key as a note says it: 30, or "the 2nd 30" where REPEATED nodes hold it."""
    return f"the {ordinal(rank + 1)} {show(key)}" if repeated else show(key)


def field_name(tree, field):
    """The node that TREE's FIELD names, in words (key_name)."""
    rank = tree.get("ranks", {}).get(field)
    return key_name(tree[field], rank or 0, rank is not None)


def elements_of(container):
    """A container's elements in order, as its iterators designate them."""
    if container.get("kind") == "red-black-tree":
        return [node_element(node) for node in nodes_in_order(container["root"])]
    return container.get("elements", [])


def per_step(kept):
    """Makes a function of steps (one, or a step and the one before it) give its answer for the last KEPT
    asked of again, the same object, without working it out: the views ask the same of a step and of
    the one before it. No one may change an answer it gives."""
    def wrap(function):
        answers = {}  # ids of the steps -> (the steps, which keep their ids their own, and the answer)

        @functools.wraps(function)
        def answer(*steps):
            key = tuple(map(id, steps))
            known = answers.get(key)
            if known is not None and all(map(operator.is_, known[0], steps)):
                return known[1]
            if len(answers) >= kept:
                answers.clear()
            found = function(*steps)
            answers[key] = (steps, found)
            return found
        return answer
    return wrap


@per_step(8)
def owned(step):
    """Every value that a frame holds itself (not through this, a reference or a pointer to a caller's
    array), by its place: frame index and path."""
    values = {}
    for index, frame in enumerate(step["stack"]):
        for name, value in list(frame.get("args", {}).items()) + list(frame.get("locals", {}).items()):
            owned_parts(values, value, index, name)
    return values


def owned_parts(values, value, frame, path):
    """Puts in VALUES, by (FRAME, PATH), VALUE and the members and elements it holds itself (owned). A
    function of its own, not one made at each call: such a function refers to itself, and each would be
    left for the collector of cycles."""
    if is_callers(value):
        return
    values[(frame, path)] = value
    if isinstance(value, dict) and value.get("kind") == "object" and "of" not in value:
        for name, member in value["members"].items():
            owned_parts(values, member, frame, f"{path}.{name}")
    elif isinstance(value, dict) and value.get("kind") == "array" and "of" not in value and \
            any(isinstance(item, dict) for item in value["elements"]):
        for index, item in enumerate(value["elements"]):
            if isinstance(item, dict):
                owned_parts(values, item, frame, f"{path}[{index}]")


def value_at(step, place):
    """The value at PLACE ({"frame", "path"}) in STEP, where a frame holds it itself, or None."""
    if not place:
        return None
    found = owned(step).get((place["frame"], place["path"]))
    return found if found is not None else walk_path(step, place)


# A path's first name, then each member (.name) or element ([i]) inside it.
PATH_PARTS = re.compile(r"(?:^|\.)([A-Za-z_]\w*)|\[(\d+)\]")


def walk_path(step, place):
    """The value at PLACE found by walking its path from a frame's variable through members and elements
    (sorted[1].second, a pair's member by its name), or None where the step does not hold it."""
    frames = step.get("stack", [])
    if not is_int(place.get("frame")) or not 0 <= place["frame"] < len(frames):
        return None
    frame, value, first = frames[place["frame"]], None, True
    for name, index in PATH_PARTS.findall(place["path"]):
        if first:
            value = frame.get("locals", {}).get(name, frame.get("args", {}).get(name))
            first = False
        elif name and isinstance(value, dict) and value.get("kind") == "object":
            value = value.get("members", {}).get(name)
        elif name in ("first", "second") and isinstance(value, dict) and value.get("type") == "std::pair":
            value = value["elements"][("first", "second").index(name)]
        elif index and isinstance(value, dict) and isinstance(value.get("elements"), list) and \
                int(index) < len(value["elements"]):
            value = value["elements"][int(index)]
        else:
            return None
    return value


def main_locals(step):
    """The locals of STEP's outermost frame, main's, or none once main has returned."""
    return step["stack"][0]["locals"] if step["stack"] else {}


def program_frames(step):
    """STEP's frames of the program's own code: its stack without a sub-step's library frame."""
    return [frame for frame in step["stack"] if not frame.get("library")]


def library_frame(step):
    """A sub-step's library frame, the last of its stack, or None."""
    return step["stack"][-1] if step["stack"] and step["stack"][-1].get("library") else None
