# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Reads a trace (FORMAT.md) and says what each step changed.

    python3 stepper/steps.py traces/listtrail.json     prints the steps, one a line

The page maker uses describe() too, so that the page and the terminal say
the same of each step.
"""

import hashlib
import json
import re
import sys

AGAIN = "="  # the one key of a value written again: {"=": N}, the N-th value written whole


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


# A line whose code ends in one of these ends its statement (or opens or closes a block); so does a
# label, a case or an access specifier. Any other line of code goes on into the next.
STATEMENT_ENDS = (";", "{", "}")
LABEL = re.compile(r"^\s*(case\b.*|default|public|private|protected|[A-Za-z_]\w*)\s*:$")
LITERAL = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def statement_spans(source):
    """The statements of SOURCE (its text) that stand over several lines: {line: (first, last)} for
    each line of each, numbered from 1. A line of code that does not end in ';', '{' or '}' (nor is a
    label) goes on into the next line of code; comments and blank lines between are part of it."""
    spans, first, block_comment = {}, None, False
    lines = source.splitlines()
    for number, line in enumerate(lines, start=1):
        code = LITERAL.sub('""', line)
        if block_comment:
            if "*/" not in code:
                continue
            code, block_comment = code.split("*/", 1)[1], False
        code = re.sub(r"/\*.*?\*/", " ", code)
        if "/*" in code:
            code, block_comment = code.split("/*", 1)[0], True
        code = code.split("//", 1)[0].strip()
        if not code or (code.startswith("#") and first is None):
            continue
        if first is None:
            first = number
        if code.endswith(STATEMENT_ENDS) or LABEL.match(code):
            if number > first:
                for inside in range(first, number + 1):
                    spans[inside] = (first, number)
            first = None
    return spans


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


def parse(text):
    """Returns the trace in TEXT, its values rebuilt (unpack), with its whole output as "output" and
    each step's share of it counted: a step's output so far is output_at(trace, step)."""
    trace = json.loads(text)
    unpack(trace["steps"])
    upto = 0
    pieces = []
    for step in trace["steps"]:
        pieces.append(step["out"])
        upto += len(step["out"])
        step["upto"] = upto
    trace["output"] = "".join(pieces)
    return trace


def load(path):
    """Returns the trace in PATH (see parse)."""
    with open(path, encoding="utf-8") as trace:
        return parse(trace.read())


def output_at(trace, step):
    """Everything the program had written by STEP."""
    return trace["output"][:step["upto"]]


def tree_place(tree):
    """Where a red-black tree's new node, held before it is linked, is to hang: "the root", or "the left
    child of K". The one wording of it, for every view."""
    if tree.get("parent") is None:
        return "the root"
    return f"the {tree['side']} child of {show(tree['parent'])}"


def short_function(name):
    """A frame's function without its template arguments, as a reader names it."""
    out, depth = "", 0
    for char in name:
        depth += char == "<"
        if depth == 0:
            out += char
        depth -= char == ">"
    return out


def show(value):
    """VALUE in a few characters: a number, a quoted string, a container's kind and size."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return quoted(value)
    if value is None:
        return "null"
    if isinstance(value, dict):
        kind = value.get("kind")
        if kind == "iterator":
            if value.get("singular"):
                return "an iterator to nothing"
            if value.get("end"):
                return f"end() of {value['of']['path']}"
            return f"at {show(value['element'])}, the {ordinal(value['position'] + 1)} in {value['of']['path']}"
        if kind == "reference":
            return f"the caller's {value['to']['path']}"
        if "key" in value and "kind" not in value:
            return f"{show(value['key'])}: {show(value['value'])}" if "value" in value else show(value["key"])
        return kind or "{...}"
    if isinstance(value, list):
        return "[" + ", ".join(show(item) for item in value) + "]"
    return str(value)


def ordinal(n):
    """N as an ordinal number: 1st, 2nd, 3rd, 4th, 11th, 21st."""
    suffix = "th" if 10 <= n % 100 <= 20 else {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
    return f"{n}{suffix}"


def quoted(text):
    """TEXT in double quotes, as JSON writes it, with each byte that is not UTF-8 as \\xNN."""
    return re.sub(r"\\udc([89a-f][0-9a-f])", r"\\x\1", json.dumps(text))


def frame_call(frame):
    """A frame as a call: function(arg=value, ...), without this."""
    args = ", ".join(f"{name}={show(value) if not isinstance(value, dict) else show_short(value)}"
                     for name, value in frame.get("args", {}).items()
                     if name != "this" and not (isinstance(value, dict) and "of" in value))
    return f"{short_function(frame['function'])}({args})"


def show_short(value):
    if value.get("kind") == "array":
        return "[" + "".join("T" if item is True else "F" if item is False else "." for item in value["elements"]) + "]" \
            if all(isinstance(item, bool) for item in value["elements"]) else show(value)
    return show(value)


def same_call(old, new):
    """Whether two frames are the same call: the same function with the same plain arguments."""
    def plain(frame):
        return {name: value for name, value in frame.get("args", {}).items() if not isinstance(value, dict)}
    return old["function"] == new["function"] and plain(old) == plain(new) and \
        bool(old.get("library")) == bool(new.get("library"))


def tree_nodes(node, out):
    """Fills OUT with each node of a red-black tree by key, in order."""
    if node is None:
        return out
    tree_nodes(node["left"], out)
    out[json.dumps(node["key"])] = node
    tree_nodes(node["right"], out)
    return out


def owned(step):
    """Every value that a frame holds itself (not through this, a reference or a pointer to a caller's
    array), by its place: frame index and path."""
    values = {}

    def walk(value, frame, path):
        if isinstance(value, dict) and ("of" in value and value.get("kind") != "iterator" or value.get("kind") == "reference"):
            return  # a caller's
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


def released(value):
    """What a frame's own VALUE holds that its end releases, in words ("4 lists, 6 nodes"), or None: a
    container's nodes or elements, an array made with new, an object's members; nothing of a caller's."""
    counts = {}

    def count(item):
        if not isinstance(item, dict) or "of" in item and item.get("kind") != "iterator" or \
                item.get("kind") in ("reference", "iterator"):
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
        elif kind in ("heap", "vector", "array"):
            if item["elements"] and all(isinstance(part, dict) for part in item["elements"]):
                for part in item["elements"]:
                    count(part)
            else:
                counts["elements"] = counts.get("elements", 0) + len(item["elements"]) + item.get("more", 0)

    count(value)
    return ", ".join(f"{n} {word if n != 1 else word[:-1]}" for word, n in counts.items()) or None


def describe(before, step):
    """Returns what changed from the step BEFORE (None for the first) to STEP, as short sentences."""
    notes = []
    old_stack = before["stack"] if before else []
    new_stack = step["stack"]
    common = 0
    while common < min(len(old_stack), len(new_stack)) and same_call(old_stack[common], new_stack[common]):
        common += 1
    for frame in reversed(old_stack[common:]):
        if not frame.get("library"):
            freed = [f"{name} ({what})" for name, what in ((name, released(value)) for name, value in
                                                           frame.get("locals", {}).items()) if what]
            notes.append(f"returns from {short_function(frame['function'])}"
                         + (f", releasing {', '.join(freed)}" if freed else ""))
    for frame in new_stack[common:]:
        # A library frame is named where the step is said to be (its stack, its status line).
        if not frame.get("library") and before is not None:
            notes.append(f"calls {frame_call(frame)}")
    if before is not None and step["out"]:
        notes.append(f"writes {show(step['out'])}")
    old_values = owned(before) if before else {}
    for place, value in owned(step).items():
        if place[0] >= common and place not in old_values and before is not None:
            continue  # a new frame's own values are in its call
        old = old_values.get(place)
        name = place[1]
        if old == value:
            continue
        if isinstance(value, dict) and value.get("kind") == "red-black-tree":
            notes.extend(describe_tree(name, old, value))
        elif isinstance(value, dict) and value.get("kind") in ("list", "heap", "vector"):
            notes.extend(describe_sequence(name, old, value))
        elif isinstance(value, dict) and value.get("kind") == "array" and all(isinstance(x, bool) for x in value["elements"]):
            old_elements = old["elements"] if isinstance(old, dict) and "elements" in old else []
            for index, flag in enumerate(value["elements"]):
                if index >= len(old_elements) or old_elements[index] != flag:
                    if old_elements:
                        notes.append(f"{name}[{index}] = {show(flag)}")
            if not old_elements:
                notes.append(f"{name} = {show_short(value)}")
        elif isinstance(value, dict) and value.get("kind") in ("object", "array"):
            if old is None:
                notes.append(f"{name} is made")
        else:
            notes.append(f"{name} = {show(value)}")
    for event in ("fault", "cut"):
        if event in step:
            notes.append(step[event]["sentence"])
    if step.get("event") == "end":
        status = step.get("end", {}).get("status")
        notes.append("the program has ended" + (f" with exit status {status}" if status is not None else ""))
    if not new_stack:
        return notes
    if "loop" in new_stack[-1]:
        loop = new_stack[-1]["loop"]
        old_loop = old_stack[-1].get("loop") if old_stack and len(old_stack) == len(new_stack) else None
        if loop != old_loop:
            notes.append("the loop is " + show(loop))
    skip = new_stack[-1].get("skip")
    if skip:
        notes.append(f"skips {skip['vertex']}: {skip['reason']}")
    return notes


class _Node:
    """A red-black tree's node with its parent, to replay a rebalance on."""

    def __init__(self, item, parent=None):
        self.key, self.colour, self.parent = item["key"], item["colour"], parent
        self.left = _Node(item["left"], self) if item.get("left") else None
        self.right = _Node(item["right"], self) if item.get("right") else None

    def shape(self):
        return (json.dumps(self.key), self.colour, self.left.shape() if self.left else None,
                self.right.shape() if self.right else None)


def _shape(item):
    if item is None:
        return None
    return (json.dumps(item["key"]), item["colour"], _shape(item["left"]), _shape(item["right"]))


def rebalance_notes(name, old, new):
    """What the library did between a tree holding its new node (OLD: "held", "parent", "side") and the
    tree once it is linked and rebalanced (NEW), in the order it did it: the classic insertion fix-up
    that libstdc++'s _Rb_tree_insert_and_rebalance runs, replayed on OLD with the node linked red, and
    kept only if it gives NEW exactly. None when it does not."""
    root = _Node(old["root"]) if old["root"] else None

    def find(node, key):
        while node is not None and node.key != key:
            node = node.left if less(key, node.key) else node.right
        return node

    def less(a, b):
        return (a.encode("utf-8", "surrogatepass") < b.encode("utf-8", "surrogatepass")
                if isinstance(a, str) else a < b)

    z = _Node({"key": old["held"]["key"], "colour": "red"})
    if root is None:
        root = z
    else:
        parent = find(root, old["parent"])
        if parent is None:
            return None
        z.parent = parent
        setattr(parent, old["side"], z)
    notes = [f"{name} links {show(z.key)} red as {tree_place(old)}"]

    def rotate(x, direction):
        nonlocal root
        other = "right" if direction == "left" else "left"
        y = getattr(x, other)
        setattr(x, other, getattr(y, direction))
        if getattr(y, direction):
            getattr(y, direction).parent = x
        y.parent = x.parent
        if x.parent is None:
            root = y
        elif x is x.parent.left:
            x.parent.left = y
        else:
            x.parent.right = y
        setattr(y, direction, x)
        x.parent = y
        notes.append(f"{name} rotates {direction} at {show(x.key)}: {show(y.key)} rises")

    def paint(node, colour):
        if node.colour != colour:
            node.colour = colour
            notes.append(f"{name} recolours {show(node.key)} {colour}")

    while z.parent is not None and z.parent.colour == "red":
        p, g = z.parent, z.parent.parent
        side, other = ("left", "right") if p is g.left else ("right", "left")
        uncle = getattr(g, other)
        if uncle is not None and uncle.colour == "red":
            paint(p, "black")
            paint(uncle, "black")
            paint(g, "red")
            z = g
        else:
            if z is getattr(p, other):
                z = p
                rotate(z, side)
                p = z.parent
            paint(p, "black")
            paint(g, "red")
            rotate(g, other)
    if root.colour != "black":
        root.colour = "black"
        notes.append(f"{name} recolours {show(root.key)} black: the root is always black")
    return notes if root.shape() == _shape(new["root"]) else None


def find_words(tree):
    """What a tree's find did, from its lower bound: the first node whose key is not less than the
    key sought."""
    sought, bound = tree["seeking"], tree["bound"]
    if bound is None:
        return "no key is as large: it returns end()"
    if bound == sought:
        return f"the first key not less than it is {show(bound)} itself: it returns that node"
    return f"the first key not less than it is {show(bound)}, not equal: it returns end()"


def describe_tree(name, old, new):
    if isinstance(old, dict) and "held" in old and "held" not in new and new.get("root") and \
            new["size"] == old["size"] + 1:
        replayed = rebalance_notes(name, old, new)
        if replayed is not None:
            return replayed
    notes = []
    old_nodes = tree_nodes(old["root"], {}) if isinstance(old, dict) and old.get("kind") == "red-black-tree" else {}
    new_nodes = tree_nodes(new["root"], {})
    for key, node in old_nodes.items():
        if key not in new_nodes:
            how = ": its node is unlinked and released" if old.get("erasing") == node["key"] else ""
            notes.append(f"{name} no longer holds {show(node['key'])}{how}")
    for key, node in new_nodes.items():
        if key not in old_nodes:
            notes.append(f"{name} links {show(node['key'])} ({node['colour']})")
        elif old_nodes[key]["colour"] != node["colour"]:
            notes.append(f"{name} recolours {show(node['key'])} {node['colour']}")
        elif "value" in node and old_nodes[key].get("value") != node["value"]:
            notes.append(f"{name}[{show(node['key'])}] = {show(node['value'])}")
    if old_nodes and new["root"] and old["root"] and old["root"]["key"] != new["root"]["key"]:
        notes.append(f"{name} rotates: {show(new['root']['key'])} is the root")
    if "refused" in new:
        notes.append(f"{name} holds {show(new['refused'])} already: the insert adds nothing")
    if "seeking" in new:
        notes.append(f"{name}.find({show(new['seeking'])}): {find_words(new)}")
    if "erasing" in new:
        notes.append(f"{name} erases {show(new['erasing'])}: it unlinks the node, rebalances and releases it")
    if "held" in new and (not isinstance(old, dict) or old.get("held") != new["held"]):
        notes.append(f"{name} makes the node {show(new['held'])} to link as {tree_place(new)}")
    return notes


def describe_sequence(name, old, new):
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
    elif new_elements != old_elements:
        notes.append(f"{name} = {show(new_elements)}")
    return notes


def text(trace):
    """The steps, one line each: number, line, stack, what changed."""
    lines = []
    before = None
    total = len(trace["steps"])
    width = len(str(total))
    for number, step in enumerate(trace["steps"], start=1):
        stack = " > ".join(frame_call(frame) if not frame.get("library") else f"[{frame['function']}]"
                           for frame in step["stack"])
        notes = "; ".join(describe(before, step))
        lines.append(f"{number:>{width}} line {step['line']:>3}  {stack}" + (f"  | {notes}" if notes else ""))
        before = step
    return lines


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} TRACE")
    for line in text(load(sys.argv[1])):
        print(line)
