# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The readers of libstdc++'s types: one function per type, registered by the
pattern of the type's name, as libstdc++'s own gdb pretty-printers are. Each
turns a gdb.Value of its type into the JSON that FORMAT.md describes.

This module runs inside gdb (record.py imports it there). A type that no
reader here knows is read through the library's own printer, when one is
loaded, as its children; a library type with neither stops the recording
with an Unreadable that names the type.
"""

import re

READERS = []  # (compiled pattern of the type's name, reader), in the order they are tried


def reader(pattern):
    """Registers the decorated function as the reader of every type whose name matches PATTERN."""
    def register(function):
        READERS.append((re.compile(pattern), function))
        return function
    return register


def find_reader(type_name):
    """Returns the reader registered for TYPE_NAME, or None."""
    for pattern, function in READERS:
        if pattern.match(type_name):
            return function
    return None


class Unreadable(Exception):
    """A value that no reader and no printer can read: its type, and why."""


class Pending:
    """An iterator whose target is looked up once every container of the step is known: the address
    of a list or tree node (ELEMENT_SIZE None), or of an element of an array or vector."""

    def __init__(self, address, element_size=None):
        self.address = address
        self.element_size = element_size


# A container with more elements than this is recorded as its first ones and a count of the rest,
# so that the trace and the page stay of a size that a browser loads.
MAX_ELEMENTS = 1000


def storage(node, value_type):
    """Returns the value that a list or tree node holds in its aligned buffer."""
    return node["_M_storage"]["_M_storage"].address.cast(value_type.pointer()).dereference()


def member_type(gdb, orig, name):
    """Returns the member type NAME of ORIG or of its first base class."""
    typ = orig.strip_typedefs()
    while True:
        try:
            return gdb.lookup_type(f"{typ.unqualified()}::{name}").strip_typedefs()
        except gdb.error:
            typ = typ.fields()[0].type.strip_typedefs()


def with_rest(result, total, kept):
    """Adds to RESULT how many elements beyond the KEPT first ones the container holds."""
    if total > kept:
        result["more"] = total - kept
    return result


# -- strings and pointers -----------------------------------------------------------------------

@reader(r"^std::__cxx11::basic_string<char")
def read_string(snap, value, frame, path, count):
    length = int(value["_M_string_length"])
    pointer = value["_M_dataplus"]["_M_p"]
    kept = min(length, snap.max_string)
    data = snap.gdb.selected_inferior().read_memory(pointer, kept).tobytes()
    return data.decode("utf-8", errors="surrogateescape")


@reader(r"^std::unique_ptr<")
def read_unique_ptr(snap, value, frame, path, count):
    # libstdc++ 9 and later: a tuple of the pointer and the deleter.
    tuple_member = value["_M_t"]["_M_t"]
    head = tuple_member.type.strip_typedefs().fields()[0].type.strip_typedefs().fields()[1].type
    pointer = tuple_member.cast(head)["_M_head_impl"]
    if int(pointer) == 0:
        return None
    return snap.decode_pointer(pointer, pointer.type.strip_typedefs(), frame, path, count)


@reader(r"^std::thread$")
def read_thread(snap, value, frame, path, count):
    # A thread object holds the id of the thread it runs, 0 once joined or detached (or never started).
    return {"kind": "thread", "joinable": int(value["_M_id"]["_M_thread"]) != 0}


# -- node-based containers ----------------------------------------------------------------------

@reader(r"^std::__cxx11::list<")
def read_list(snap, value, frame, path, count):
    place = snap.register(value.address, frame, path)
    element_type = value.type.strip_typedefs().template_argument(0)
    header = value["_M_impl"]["_M_node"]
    node_type = snap.gdb.lookup_type(f"std::_List_node<{element_type}>").pointer()
    snap.ends.setdefault(int(header.address), place)
    total = int(header["_M_size"]) if has_field(header, "_M_size") else None
    elements = []
    node = header["_M_next"]
    while int(node) != int(header.address) and len(elements) < MAX_ELEMENTS:
        element = snap.decode(storage(node.cast(node_type).dereference(), element_type), frame,
                              f"{path}[{len(elements)}]")
        snap.nodes.setdefault(int(node), (place, len(elements), element))
        elements.append(element)
        node = node["_M_next"]
    result = with_rest({"kind": "list", "elements": elements}, total or len(elements), len(elements))
    snap.containers.setdefault((place["frame"], place["path"]), result)
    return result


@reader(r"^std::(set|map|multiset|multimap)<")
def read_tree(snap, value, frame, path, count):
    place = snap.register(value.address, frame, path)
    tree = value["_M_t"]
    snap.register(tree.address, frame, path)
    header = tree["_M_impl"]["_M_header"]
    snap.ends.setdefault(int(header.address), place)
    link = member_type(snap.gdb, tree.type, "_Link_type")
    value_type = link.target().strip_typedefs().template_argument(0)
    is_map = is_pair(value_type)
    size = int(tree["_M_impl"]["_M_node_count"])
    position = [0]

    def node_json(node, depth):
        if int(node) == 0 or position[0] >= MAX_ELEMENTS or depth > 64:
            return None
        typed = node.cast(link).dereference()
        content = storage(typed, value_type)
        left = node_json(typed["_M_left"], depth + 1)
        here = {}
        if is_map:
            here["key"] = snap.decode(content["first"], frame, f"{path}[{position[0]}].first")
            here["value"] = snap.decode(content["second"], frame, f"{path}[{position[0]}].second")
            element = {"key": here["key"], "value": here["value"]}
        else:
            here["key"] = snap.decode(content, frame, f"{path}[{position[0]}]")
            element = here["key"]
        snap.nodes.setdefault(int(node), (place, position[0], element))
        position[0] += 1
        here["colour"] = "red" if int(typed["_M_color"]) == 0 else "black"
        here["left"] = left
        here["right"] = node_json(typed["_M_right"], depth + 1)
        return here

    result = {"kind": "red-black-tree", "size": size, "root": node_json(header["_M_parent"], 0)}
    with_rest(result, size, position[0])
    snap.containers.setdefault((place["frame"], place["path"]), result)
    return result


@reader(r"^std::_(Rb_tree|List)(_const)?_iterator<")
def read_node_iterator(snap, value, frame, path, count):
    node = value["_M_node"]
    if int(node) == 0:
        return {"kind": "iterator", "singular": True}
    return Pending(int(node))


# -- contiguous containers ----------------------------------------------------------------------

def read_sequence(snap, kind, first, total, frame, path, place):
    """The KIND of TOTAL elements from the pointer FIRST; an iterator finds them by FIRST's address."""
    element_size = first.type.strip_typedefs().target().sizeof
    kept = min(total, MAX_ELEMENTS)
    elements = [snap.decode(first[i], frame, f"{path}[{i}]") for i in range(kept)]
    snap.ranges.append((int(first), element_size, total, place, elements))
    return with_rest({"kind": kind, "elements": elements}, total, kept)


def vector_elements(snap, vector, frame, path, place):
    """The elements of the std::vector VECTOR, as a sequence."""
    start = vector["_M_impl"]["_M_start"]
    size = (int(vector["_M_impl"]["_M_finish"]) - int(start)) // max(1, start.type.strip_typedefs().target().sizeof)
    return read_sequence(snap, "vector", start, size, frame, path, place)


@reader(r"^std::vector<")
def read_vector(snap, value, frame, path, count):
    place = snap.register(value.address, frame, path)
    if str(value.type.strip_typedefs().template_argument(0)) == "bool":
        return read_printed(snap, value, frame, path, count)  # a vector of bits, not of elements
    result = vector_elements(snap, value, frame, path, place)
    snap.containers.setdefault((place["frame"], place["path"]), result)
    return result


@reader(r"^std::priority_queue<")
def read_priority_queue(snap, value, frame, path, count):
    place = snap.register(value.address, frame, path)
    compare = str(value.type.strip_typedefs().template_argument(2))
    sequence = vector_elements(snap, value["c"], frame, path, place)
    result = {"kind": "heap", "order": "greater" if "greater" in compare else "less", "elements": sequence["elements"]}
    with_rest(result, len(sequence["elements"]) + sequence.get("more", 0), len(sequence["elements"]))
    snap.containers.setdefault((place["frame"], place["path"]), result)
    return result


@reader(r"^std::array<")
def read_std_array(snap, value, frame, path, count):
    place = snap.register(value.address, frame, path)
    elements = value["_M_elems"]
    low, high = elements.type.strip_typedefs().range()
    if high < low:
        return {"kind": "array", "elements": []}
    return read_sequence(snap, "array", elements[0].address, high - low + 1, frame, path, place)


@reader(r"^std::initializer_list<")
def read_initializer_list(snap, value, frame, path, count):
    place = snap.register(value.address, frame, path)
    return read_sequence(snap, "array", value["_M_array"], int(value["_M_len"]), frame, path, place)


@reader(r"^__gnu_cxx::__normal_iterator<")
def read_vector_iterator(snap, value, frame, path, count):
    pointer = value["_M_current"]
    return Pending(int(pointer), element_size=pointer.type.strip_typedefs().target().sizeof)


# -- the rest, through the library's own printers ------------------------------------------------

@reader(r"^std::(__cxx11::)?(deque|forward_list|unordered_(multi)?(map|set)|stack|queue|bitset)<")
def read_printed(snap, value, frame, path, count):
    """A container that the library's printer lists: {"kind": "printed", "type", "elements"} or, for a map,
    "entries" of {"key", "value"}. Its iterators are not followed into it."""
    gdb = snap.gdb
    type_name = short_type(str(value.type.strip_typedefs()))
    printer = gdb.default_visualizer(value)
    if printer is None or not hasattr(printer, "children"):
        raise Unreadable(f"{type_name}: neither a reader nor the library's printer lists its elements")
    hint = printer.display_hint() if hasattr(printer, "display_hint") else None
    children = []
    for index, (_, child) in enumerate(printer.children()):
        if len(children) >= MAX_ELEMENTS * (2 if hint == "map" else 1):
            break
        children.append(snap.decode(child, frame, f"{path}[{index}]") if isinstance(child, gdb.Value) else child)
    result = {"kind": "printed", "type": type_name}
    if hint == "map":
        result["entries"] = [{"key": k, "value": v} for k, v in zip(children[0::2], children[1::2])]
    else:
        result["elements"] = children
    return result


def short_type(name):
    """A type's name without its template arguments: std::deque<int, std::allocator<int> > is std::deque."""
    return re.sub(r"<.*", "", name).replace("std::__cxx11::", "std::").replace("std::__debug::", "std::")


def has_field(value, name):
    return any(field.name == name for field in value.type.strip_typedefs().fields())


def is_pair(value_type):
    return str(value_type.strip_typedefs()).startswith("std::pair<")
