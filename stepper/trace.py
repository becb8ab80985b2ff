# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The trace's file (FORMAT.md): written as its header and one step a line,
each value written once and then named by its number, and read back into a
`Trace` whose values are shared, with the whole output and each step's share
of it. Also the few questions every view asks of a step's values.
"""

import hashlib
import json

from .text import json_text

AGAIN = "="  # the one key of a value written again: {"=": N}, the N-th value written whole

# The kinds of value that are containers, drawn as the library holds them.
CONTAINER_KINDS = ("list", "red-black-tree", "heap", "vector", "array", "printed")


class Packer:
    """Writes each frame's values so that a trace grows with what the run changes: a value, or a part
    of one (a node, an element, a list of them), equal to one written before is written {"=": N}. N
    counts the objects and arrays written whole, each once its own parts are written, in the order
    they stand in the file."""

    def __init__(self):
        self.numbers = {}  # a digest of a packed value's JSON -> its number

    def pack(self, value):
        """Returns VALUE packed: whole where new, else a reference to the value written before."""
        if isinstance(value, dict):
            packed = {name: self.pack(part) for name, part in value.items()}
        elif isinstance(value, list):
            packed = [self.pack(part) for part in value]
        else:
            return value
        key = hashlib.blake2b(json.dumps(packed, ensure_ascii=False).encode("utf-8", "surrogatepass"),
                              digest_size=16).digest()
        if key in self.numbers:
            return {AGAIN: self.numbers[key]}
        self.numbers[key] = len(self.numbers)
        return packed

    def pack_step(self, step):
        """Returns STEP with its frames' arguments and locals packed; STEP itself is left as it is."""
        stack = []
        for frame in step["stack"]:
            frame = dict(frame)
            for group in ("args", "locals"):
                if group in frame:
                    frame[group] = {name: self.pack(value) for name, value in frame[group].items()}
            stack.append(frame)
        return dict(step, stack=stack)


def step_line(step):
    """One step as the trace's file holds it: one line of JSON."""
    return json_text(step, separators=(",", ":"))


def trace_text(header, steps):
    """The trace: the header's fields, then the steps (packed already), one a line."""
    lines = ["{"]
    for key, value in header.items():
        lines.append(f"{json.dumps(key)}: {json_text(value)},")
    lines.append('"steps": [')
    for index, step in enumerate(steps):
        comma = "," if index + 1 < len(steps) else ""
        lines.append(step_line(step) + comma)
    lines.append("]")
    lines.append("}")
    return "\n".join(lines) + "\n"


def unpack(steps):
    """Rebuilds, in place, every value that STEPS write {"=": N} (see Packer): each is the object
    written whole before, shared, not a copy, so that a trace of many steps over large containers
    takes no more memory than its file. Nothing that reads a trace may change a value in it."""
    whole = []

    def walk(value):
        if isinstance(value, dict):
            if len(value) == 1 and AGAIN in value:
                return whole[value[AGAIN]]
            value = {name: walk(part) for name, part in value.items()}
        elif isinstance(value, list):
            value = [walk(part) for part in value]
        else:
            return value
        whole.append(value)
        return value

    for step in steps:
        for frame in step["stack"]:
            for group in ("args", "locals"):
                if group in frame:
                    frame[group] = {name: walk(value) for name, value in frame[group].items()}


class Trace(dict):
    """A trace as its file holds it ("program", "outcome", "source", "steps", ...), its values rebuilt,
    with "output", the whole output, and in each step "upto", the length of the output so far."""

    def output_at(self, step):
        """Everything the program had written by STEP."""
        return self["output"][:step["upto"]]


def load(text):
    """Returns the Trace in TEXT, a trace's file."""
    trace = Trace(json.loads(text))
    unpack(trace["steps"])
    upto = 0
    pieces = []
    for step in trace["steps"]:
        pieces.append(step["out"])
        upto += len(step["out"])
        step["upto"] = upto
    trace["output"] = "".join(pieces)
    return trace


def load_file(path):
    """Returns the Trace in the file PATH."""
    with open(path, encoding="utf-8") as trace:
        return load(trace.read())


# -- what every view asks of a value -------------------------------------------------------------

def is_container(value):
    return isinstance(value, dict) and value.get("kind") in CONTAINER_KINDS


def is_flags(value):
    """Whether VALUE is an array of booleans, as a traversal's visited flags are."""
    return isinstance(value, dict) and value.get("kind") == "array" and bool(value["elements"]) and \
        all(isinstance(item, bool) for item in value["elements"])


def is_callers(value):
    """Whether VALUE stands for a caller's value (this, a reference, a caller's array) rather than
    holding one of its own."""
    return isinstance(value, dict) and ("of" in value and value.get("kind") != "iterator"
                                        or value.get("kind") == "reference")


def nodes_in_order(node):
    """The nodes of a red-black tree's NODE, in key order."""
    if node is None:
        return []
    return nodes_in_order(node["left"]) + [node] + nodes_in_order(node["right"])


def tree_keys(node):
    """The keys of a red-black tree's NODE, in order."""
    return [item["key"] for item in nodes_in_order(node)]


def tree_nodes(node):
    """Each node of a red-black tree by its key's JSON, in order."""
    return {json.dumps(item["key"]): item for item in nodes_in_order(node)}


def node_element(node):
    """What an iterator at a tree's NODE designates: its key, or a map's key and value."""
    return {"key": node["key"], "value": node["value"]} if "value" in node else node["key"]


def elements_of(container):
    """A container's elements in order, as its iterators designate them."""
    if container.get("kind") == "red-black-tree":
        return [node_element(node) for node in nodes_in_order(container["root"])]
    return container.get("elements", [])


def size_of(container):
    """How many elements a container holds, those beyond the ones recorded counted too."""
    if container.get("kind") == "red-black-tree":
        return container["size"]
    return len(container["elements"]) + container.get("more", 0)


def owned(step):
    """Every value that a frame holds itself (not through this, a reference or a pointer to a caller's
    array), by its place: frame index and path."""
    values = {}

    def walk(value, frame, path):
        if is_callers(value):
            return
        values[(frame, path)] = value
        if isinstance(value, dict) and value.get("kind") == "object" and "of" not in value:
            for name, member in value["members"].items():
                walk(member, frame, f"{path}.{name}")
        elif isinstance(value, dict) and value.get("kind") == "array" and "of" not in value:
            for index, item in enumerate(value["elements"]):
                if isinstance(item, dict):
                    walk(item, frame, f"{path}[{index}]")

    for index, frame in enumerate(step["stack"]):
        for name, value in list(frame.get("args", {}).items()) + list(frame.get("locals", {}).items()):
            walk(value, index, name)
    return values


def value_at(step, place):
    """The value at PLACE ({"frame", "path"}) in STEP, where a frame holds it itself, or None."""
    if not place:
        return None
    return owned(step).get((place["frame"], place["path"]))


def program_frames(step):
    """STEP's frames of the program's own code: its stack without a sub-step's library frame."""
    return [frame for frame in step["stack"] if not frame.get("library")]


def library_frame(step):
    """A sub-step's library frame, the last of its stack, or None."""
    return step["stack"][-1] if step["stack"] and step["stack"][-1].get("library") else None
