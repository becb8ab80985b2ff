# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""What the recorder knows of libstdc++'s insides, and nothing else does:
the readers of its types (one small class per type, registered by name in
READERS, as the library's own gdb printers are), and its sub-steps: the
lines of its headers where a heap's sift moves its hole or a tree links,
finds or unlinks a node, and what its frame holds there.

A reader reads its value and says what the snapshot's shared tables learn
from it (the nodes, the end, the elements' addresses); it fills none itself.
"""

import collections
import json
import os
import re
import struct
import sys
from dataclasses import dataclass, field
from typing import Optional

import gdb

from ..text import decode_bytes, short_type, strip_templates

# A container with more elements than this is recorded as its first ones and a count of the rest,
# so that the trace and the page stay of a size that a browser loads.
MAX_ELEMENTS = 1000


class Pending:
    """An iterator whose target is looked up once every container of the step is known: the address
    of a list or tree node (ELEMENT_SIZE None), or of an element of an array or vector."""

    made = 0  # how many have been made: a step that made none has none to resolve

    def __init__(self, address, element_size=None, type_name=None):
        Pending.made += 1
        self.address = address
        self.element_size = element_size
        self.type_name = type_name  # a raw pointer's target type: said where it designates no known array


@dataclass
class Read:
    """What a reader read: the value's JSON, and what the snapshot's tables learn from it: its nodes
    in order as (address, element), the address of its end (a header node), its elements' block as
    (first address, element size, count, elements), other addresses of the same container, and
    whether it is a container that a library frame may work on."""

    json: object
    nodes: list = field(default_factory=list)
    end: Optional[int] = None
    block: Optional[tuple] = None
    aliases: list = field(default_factory=list)
    container: bool = True
    ranks: dict = field(default_factory=dict)  # a tree node's address -> its rank among the nodes of its key


def with_rest(result, total, kept):
    """Adds to RESULT how many elements beyond the KEPT first ones the container holds."""
    if total > kept:
        result["more"] = total - kept
    return result


def storage(node, value_type):
    """Returns the value that a list or tree node holds in its aligned buffer."""
    return node["_M_storage"]["_M_storage"].address.cast(value_type.pointer()).dereference()


def member_type(orig, name):
    """Returns the member type NAME of ORIG or of its first base class."""
    typ = orig.strip_typedefs()
    while True:
        try:
            return gdb.lookup_type(f"{typ.unqualified()}::{name}").strip_typedefs()
        except gdb.error:
            typ = typ.fields()[0].type.strip_typedefs()


def has_field(value, name):
    return any(field.name == name for field in value.type.strip_typedefs().fields())


def is_map_type(value):
    """Whether VALUE is a map by its type (std::map, std::multimap, their unordered kin), not by its
    elements: a set of pairs is a set."""
    return re.match(r"std::(unordered_)?(multi)?map<", str(value.type.strip_typedefs())) is not None


# The struct module's letters of the numbers read straight from memory: (type code, size, signed).
PLAIN_NUMBERS = {(gdb.TYPE_CODE_INT, 1, True): "b", (gdb.TYPE_CODE_INT, 1, False): "B",
                 (gdb.TYPE_CODE_INT, 2, True): "h", (gdb.TYPE_CODE_INT, 2, False): "H",
                 (gdb.TYPE_CODE_INT, 4, True): "i", (gdb.TYPE_CODE_INT, 4, False): "I",
                 (gdb.TYPE_CODE_INT, 8, True): "q", (gdb.TYPE_CODE_INT, 8, False): "Q",
                 (gdb.TYPE_CODE_FLT, 4, True): "f", (gdb.TYPE_CODE_FLT, 8, True): "d",
                 (gdb.TYPE_CODE_BOOL, 1, False): "?", (gdb.TYPE_CODE_BOOL, 1, True): "?"}
FLOAT_LETTERS = "fd"


def plain_letter(element_type):
    """The struct letter of ELEMENT_TYPE where it is a plain number or flag, not a character (which a
    step shows as text): None for any other."""
    element_type = element_type.strip_typedefs()
    if element_type.code not in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL) or \
            element_type.code == gdb.TYPE_CODE_INT and element_type.sizeof == 1 and \
            str(element_type.unqualified()) == "char":
        return None
    signed = element_type.code == gdb.TYPE_CODE_FLT or element_type.code != gdb.TYPE_CODE_BOOL and \
        element_type.is_signed
    return PLAIN_NUMBERS.get((element_type.code, element_type.sizeof, signed))


BYTE_ORDER = "<" if sys.byteorder == "little" else ">"  # the struct module's, of the machine gdb runs on

# The last numbers read at each address: (count, letter, their bytes, the list), so that a block read
# again unchanged is the same list, which the trace's packer then writes by its number alone.
LAST_NUMBERS = {}


def plain_numbers(start, count, element_size, letter):
    """The COUNT numbers of struct letter LETTER that the program holds from START."""
    raw = gdb.selected_inferior().read_memory(start, count * element_size).tobytes()
    last = LAST_NUMBERS.get(start)
    if last is not None and last[0] == count and last[1] == letter and last[2] == raw:
        return last[3]
    elements = list(struct.unpack(f"{BYTE_ORDER}{count}{letter}", raw))
    LAST_NUMBERS[start] = (count, letter, raw, elements)
    return elements


def sequence(snap, kind, first, total, frame, path):
    """A Read of KIND holding TOTAL elements from the pointer FIRST; an iterator finds them by FIRST's
    address. Plain numbers are read in one piece of memory, as the machine holds them."""
    element_type = first.type.strip_typedefs().target()
    element_size = element_type.sizeof
    kept = min(total, MAX_ELEMENTS)
    letter = plain_letter(element_type) if kept else None
    snap.footprint.append((int(first), kept * element_size))
    if letter is not None:
        start = int(first)
        elements = plain_numbers(start, kept, element_size, letter)
        # Where each is, for a pointer to it (int *p = &v[2]), as a number read alone notes it.
        snap.number_blocks.append((start, element_size, kept, frame, path))
    else:
        elements = [snap.decode(first[i], frame, f"{path}[{i}]") for i in range(kept)]
    return Read(with_rest({"kind": kind, "elements": elements}, total, kept),
                block=(int(first), element_size, total, elements))


def vector_start(vector):
    """The first element of the std::vector VECTOR, and how many it holds."""
    start = vector["_M_impl"]["_M_start"]
    size = (int(vector["_M_impl"]["_M_finish"]) - int(start)) // max(1, start.type.strip_typedefs().target().sizeof)
    return start, size


# -- the readers, one a type ----------------------------------------------------------------------

class String:
    footprinted = True  # says in the snapshot's footprint what memory it read

    def read(self, snap, value, frame, path):
        length = int(value["_M_string_length"])
        kept = min(length, snap.max_string)
        text = decode_bytes(gdb.selected_inferior().read_memory(value["_M_dataplus"]["_M_p"], kept).tobytes())
        snap.footprint.append((int(value["_M_dataplus"]["_M_p"]), kept))
        if kept < length:
            # Past the bound, its first part and its length: a long string changed at every step would
            # else make a trace of gigabytes.
            return Read({"kind": "string", "text": text, "length": length}, container=False)
        return Read(text, container=False)


def owned_value(snap, pointer, frame, path):
    """What a smart pointer owns, read where it points: an object or a library value in full (or by its
    place where an outer frame holds it), a number or a character as it is."""
    target = pointer.type.strip_typedefs().target().strip_typedefs()
    if target.code == gdb.TYPE_CODE_STRUCT:
        return snap.decode_pointer(pointer, pointer.type.strip_typedefs(), frame, f"*{path}")
    return snap.decode(pointer.dereference(), frame, f"*{path}")


class UniquePtr:
    def read(self, snap, value, frame, path):
        # libstdc++ 9 and later: a tuple of the pointer and the deleter.
        tuple_member = value["_M_t"]["_M_t"]
        head = tuple_member.type.strip_typedefs().fields()[0].type.strip_typedefs().fields()[1].type
        pointer = tuple_member.cast(head)["_M_head_impl"]
        if int(pointer) == 0:
            return Read(None, container=False)
        owns_array = value.type.strip_typedefs().template_argument(0).strip_typedefs().code == gdb.TYPE_CODE_ARRAY
        if owns_array or pointer.type.strip_typedefs().target().strip_typedefs().code == gdb.TYPE_CODE_STRUCT:
            return Read(snap.decode_pointer(pointer, pointer.type.strip_typedefs(), frame, path), container=False)
        return Read({"kind": "printed", "type": "std::unique_ptr", "elements": [owned_value(snap, pointer, frame, path)]},
                    container=False)


class SharedPtr:
    def read(self, snap, value, frame, path):
        pointer = value["_M_ptr"]
        if int(pointer) == 0:
            return Read(None, container=False)
        counts = value["_M_refcount"]["_M_pi"]
        owners = int(counts["_M_use_count"]) if int(counts) else 0
        return Read({"kind": "printed", "type": "std::shared_ptr", "elements": [owned_value(snap, pointer, frame, path)],
                     "owners": owners}, container=False)


class Thread:
    def read(self, snap, value, frame, path):
        # A thread object holds the id of the thread it runs, 0 once joined or detached (or never started).
        return Read({"kind": "thread", "joinable": int(value["_M_id"]["_M_thread"]) != 0}, container=False)


class List:
    def read(self, snap, value, frame, path):
        element_type = value.type.strip_typedefs().template_argument(0)
        header = value["_M_impl"]["_M_node"]
        node_type = gdb.lookup_type(f"std::_List_node<{element_type}>").pointer()
        total = int(header["_M_size"]) if has_field(header, "_M_size") else None
        elements, nodes = [], []
        node = header["_M_next"]
        while int(node) != int(header.address) and len(elements) < MAX_ELEMENTS:
            element = snap.decode(storage(node.cast(node_type).dereference(), element_type), frame,
                                  f"{path}[{len(elements)}]")
            nodes.append((int(node), element))
            elements.append(element)
            node = node["_M_next"]
        result = with_rest({"kind": "list", "elements": elements}, total or len(elements), len(elements))
        return Read(result, nodes=nodes, end=int(header.address))


class Tree:
    footprinted = True

    def read(self, snap, value, frame, path):
        tree = value["_M_t"]
        header = tree["_M_impl"]["_M_header"]
        link = member_type(tree.type, "_Link_type")
        value_type = link.target().strip_typedefs().template_argument(0)
        is_map = is_map_type(value)
        size = int(tree["_M_impl"]["_M_node_count"])
        nodes = []
        node_bytes = link.target().strip_typedefs().sizeof

        def node_json(node, depth):
            if int(node) == 0 or len(nodes) >= MAX_ELEMENTS or depth > 64:
                return None
            typed = node.cast(link).dereference()
            content = storage(typed, value_type)
            left = node_json(typed["_M_left"], depth + 1)
            here = {}
            if is_map:
                # The element itself, where its key begins: what a reference to it (a range-for's
                # entry) names.
                snap.register_typed(content.address, str(content.type.strip_typedefs().unqualified()), frame,
                                    f"{path}[#{len(nodes)}]")
                here["key"] = snap.decode(content["first"], frame, f"{path}[#{len(nodes)}].first")
                here["value"] = snap.decode(content["second"], frame, f"{path}[#{len(nodes)}].second")
                element = {"key": here["key"], "value": here["value"]}
            else:
                here["key"] = snap.decode(content, frame, f"{path}[#{len(nodes)}]")
                element = here["key"]
            nodes.append((int(node), element))
            snap.footprint.append((int(node), node_bytes))
            here["colour"] = "red" if int(typed["_M_color"]) == 0 else "black"
            here["left"] = left
            here["right"] = node_json(typed["_M_right"], depth + 1)
            return here

        letter = plain_letter(value_type) if not is_map else None
        if letter is not None:
            node_json = plain_tree_reader(snap, link, value_type, letter, nodes, node_bytes, frame, path,
                                          TREE_SPANS.get(int(header.address)))
        result = {"kind": "red-black-tree", "size": size, "root": node_json(header["_M_parent"], 0)}
        if letter is not None and nodes:
            TREE_SPANS[int(header.address)] = (min(a for a, _ in nodes), max(a for a, _ in nodes) + node_bytes)
        with_rest(result, size, len(nodes))
        # Where keys repeat (a multiset, a multimap), each node of a key is told apart by its rank
        # among them in order: the 1st 30, the 2nd 30.
        # A whole number or a flag is its own key, as its JSON would be (a float's is not: 0.0 and -0.0).
        keys = [element for _, element in nodes] if letter is not None and letter not in FLOAT_LETTERS else \
            [json.dumps(element["key"] if is_map else element) for _, element in nodes]
        ranks, seen, counts = {}, {}, collections.Counter(keys)
        for (address, _), key in zip(nodes, keys):
            if counts[key] > 1:
                ranks[address] = seen.get(key, 0)
                seen[key] = ranks[address] + 1
        # The library's own functions work on the tree inside the set or map: the same place.
        return Read(result, nodes=nodes, end=int(header.address), aliases=[int(tree.address)], ranks=ranks)


# A tree's header address -> the memory its nodes took at its last reading, (first, end): read in one
# piece at the next, where it is no larger than TREE_SPAN_BYTES (the nodes of a tree made in one go lie
# close together), instead of a read for each node.
TREE_SPANS = {}
TREE_SPAN_BYTES = 1 << 20


def plain_tree_reader(snap, link, value_type, letter, nodes, node_bytes, frame, path, span=None):
    """Tree's node_json for a tree of plain numbers (a std::set<int>): each node read as the bytes the
    machine holds, its colour, its links and its key, in one piece of memory; those in SPAN, the memory
    its nodes took at its last reading, from one read of it all."""
    node_type = link.target().strip_typedefs()
    first = gdb.Value(0).cast(link)
    key_at = int(storage(first.dereference(), value_type).address)  # the key's offset in a node
    base = {field.name: field.bitpos // 8 for field in node_type.fields()[0].type.strip_typedefs().fields()}
    colour_at, left_at, right_at = base["_M_color"], base["_M_left"], base["_M_right"]
    key_size = value_type.strip_typedefs().sizeof
    inferior = gdb.selected_inferior()
    window, low = b"", 0
    if span is not None and 0 < span[1] - span[0] <= TREE_SPAN_BYTES:
        try:
            window, low = inferior.read_memory(span[0], span[1] - span[0]).tobytes(), span[0]
        except gdb.MemoryError:
            pass  # freed and given back meanwhile: each node read alone
    colour_of, link_of, key_of = (struct.Struct(f"{BYTE_ORDER}{code}").unpack_from for code in ("i", "Q", letter))

    def node_json(node, depth):
        address = int(node)
        if address == 0 or len(nodes) >= MAX_ELEMENTS or depth > 64:
            return None
        if low <= address and address + key_at + key_size <= low + len(window):
            raw, at = window, address - low
        else:
            raw, at = inferior.read_memory(address, key_at + key_size).tobytes(), 0
        colour, = colour_of(raw, at + colour_at)
        left_node, = link_of(raw, at + left_at)
        right_node, = link_of(raw, at + right_at)
        key, = key_of(raw, at + key_at)
        left = node_json(left_node, depth + 1)
        if snap.scalar_place(address + key_at) is None:
            snap.scalars[address + key_at] = {"frame": frame, "path": f"{path}[#{len(nodes)}]"}
        here = {"key": key}
        nodes.append((address, key))
        snap.footprint.append((address, node_bytes))
        here["colour"] = "red" if colour == 0 else "black"
        here["left"] = left
        here["right"] = node_json(right_node, depth + 1)
        return here
    return node_json


# A hash table's buckets are read where there are at most this many; past it, its elements alone.
MAX_BUCKETS = 1024


class HashTable:
    """std::unordered_(multi)map and _(multi)set: one singly linked list of every node, each bucket a run
    of it. The bucket array holds, for each bucket with nodes, the node before its first one (the
    table's before-begin node for the first bucket), so the list is cut into buckets without hashing."""

    def read(self, snap, value, frame, path):
        table = value["_M_h"]
        node_type = member_type(table.type, "__node_type")
        value_type = node_type.template_argument(0)
        is_map = is_map_type(value)
        count = int(table["_M_bucket_count"])
        size = int(table["_M_element_count"])
        before_begin = table["_M_before_begin"]
        starts = {}
        if count <= MAX_BUCKETS:
            pointer_size = before_begin.address.type.sizeof
            data = gdb.selected_inferior().read_memory(table["_M_buckets"], count * pointer_size).tobytes()
            for bucket in range(count):
                before = int.from_bytes(data[bucket * pointer_size:(bucket + 1) * pointer_size], "little")
                if before:
                    starts[before] = bucket
        chains, nodes = [], []
        previous, node = int(before_begin.address), before_begin["_M_nxt"]
        while int(node) and len(nodes) < MAX_ELEMENTS:
            content = storage(node.cast(node_type.pointer()).dereference(), value_type)
            at = f"{path}[#{len(nodes)}]"
            if is_map:
                element = {"key": snap.decode(content["first"], frame, f"{at}.first"),
                           "value": snap.decode(content["second"], frame, f"{at}.second")}
            else:
                element = snap.decode(content, frame, at)
            if not chains or previous in starts:
                chains.append({"bucket": starts.get(previous), "count": 0})
            chains[-1]["count"] += 1
            nodes.append((int(node), element))
            previous, node = int(node), node["_M_nxt"]
        # Its elements in the order of the list, each bucket's chain a run of COUNT of them.
        kind = re.match(r"std::unordered_\w+", str(value.type.strip_typedefs()))
        result = {"kind": "hash-table", "type": kind.group(0) if kind else "std::unordered_map", "size": size,
                  "buckets": count,
                  "max_load_factor": float(table["_M_rehash_policy"]["_M_max_load_factor"]),
                  "elements": [element for _, element in nodes], "chains": chains}
        if count > MAX_BUCKETS:
            result["buckets_unread"] = True
        with_rest(result, size, len(nodes))
        return Read(result, nodes=nodes, aliases=[int(table.address)])


class Deque:
    """std::deque: its elements front to back, in blocks of a fixed size that a map of pointers keeps in
    order; the first block used from the start's place in it, the last up to the finish's."""

    def read(self, snap, value, frame, path):
        impl = value["_M_impl"]
        start, finish = impl["_M_start"], impl["_M_finish"]
        element_size = max(1, start["_M_cur"].type.strip_typedefs().target().sizeof)

        def offset(iterator, end):
            return (int(iterator[end]) - int(iterator["_M_first"])) // element_size
        per_block = offset(start, "_M_last")
        map_node = start["_M_node"]
        used = (int(finish["_M_node"]) - int(map_node)) // map_node.type.strip_typedefs().target().sizeof + 1
        size = per_block * (used - 2) + offset(finish, "_M_cur") + per_block - offset(start, "_M_cur")
        blocks, elements, nodes = [], [], []
        for k in range(used):
            if len(elements) >= MAX_ELEMENTS:
                break
            first = (map_node + k).dereference()
            begin = offset(start, "_M_cur") if k == 0 else 0
            end = offset(finish, "_M_cur") if k == used - 1 else per_block
            cells = []
            for i in range(begin, min(end, begin + MAX_ELEMENTS - len(elements))):
                cells.append(snap.decode(first[i], frame, f"{path}[{len(elements) + len(cells)}]"))
                # Each element by its address, as a node: where an iterator's _M_cur stands.
                nodes.append((int(first) + i * element_size, cells[-1]))
            blocks.append({"from": begin, "count": len(cells)})
            elements += cells
        result = with_rest({"kind": "deque", "elements": elements, "block_size": per_block, "blocks": blocks},
                           size, len(elements))
        return Read(result, nodes=nodes, end=int(finish["_M_cur"]))


class ForwardList:
    """A list linked forward only: std::forward_list, and the library's older __gnu_cxx::slist."""

    @staticmethod
    def first(value):
        return value["_M_impl"]["_M_head"]["_M_next"]

    @staticmethod
    def element(node, element_type):
        node_type = gdb.lookup_type(f"std::_Fwd_list_node<{element_type}>").pointer()
        return storage(node.cast(node_type).dereference(), element_type)

    def read(self, snap, value, frame, path):
        element_type = value.type.strip_typedefs().template_argument(0)
        elements, nodes = [], []
        node = self.first(value)
        while int(node) and len(elements) < MAX_ELEMENTS:
            element = snap.decode(self.element(node, element_type), frame, f"{path}[{len(elements)}]")
            nodes.append((int(node), element))
            elements.append(element)
            node = node["_M_next"]
        # A forward_list keeps no size: the rest is counted, as far as ten times the elements kept.
        total = len(elements)
        while int(node) and total < 10 * MAX_ELEMENTS:
            total, node = total + 1, node["_M_next"]
        return Read(with_rest({"kind": "forward-list", "elements": elements}, total, len(elements)), nodes=nodes)


class Slist(ForwardList):
    @staticmethod
    def first(value):
        return value["_M_head"]["_M_next"]

    @staticmethod
    def element(node, element_type):
        return node.cast(gdb.lookup_type(f"__gnu_cxx::_Slist_node<{element_type}>").pointer()).dereference()["_M_data"]


class NodeIterator:
    def read(self, snap, value, frame, path):
        node = value["_M_node"]
        if int(node) == 0:
            return Read({"kind": "iterator", "singular": True}, container=False)
        return Read(Pending(int(node)), container=False)


class BitVector:
    """std::vector<bool>, as the library's printer lists its bits, each known by its word and its bit
    (("bit", word address, bit)), where its iterators and references stand."""

    def read(self, snap, value, frame, path):
        printed = FALLBACK.read(snap, value, frame, path)
        impl = value["_M_impl"]
        start, finish = impl["_M_start"], impl["_M_finish"]
        word = start["_M_p"].type.strip_typedefs().target().sizeof
        first, offset = int(start["_M_p"]), int(start["_M_offset"])
        nodes = []
        for k, element in enumerate(printed.json.get("elements", [])):
            bit = offset + k
            nodes.append((("bit", first + bit // (8 * word) * word, bit % (8 * word)), element))
        return Read(printed.json, nodes=nodes, end=("bit", int(finish["_M_p"]), int(finish["_M_offset"])),
                    container=False)


class BitIterator:
    """An iterator of a std::vector<bool> (its word and bit), or a reference to one of its bits (its word
    and mask): the bit it stands at."""

    def read(self, snap, value, frame, path):
        word = value["_M_p"]
        if int(word) == 0:
            return Read({"kind": "iterator", "singular": True}, container=False)
        if "_M_mask" in [field.name for field in value.type.strip_typedefs().fields()]:
            bit = int(value["_M_mask"]).bit_length() - 1
        else:
            bit = int(value["_M_offset"])
        return Read(Pending(("bit", int(word), bit)), container=False)


class CursorIterator:
    """An iterator that holds the address of its element's node as _M_cur: a hash table's (a null one is
    its end(), at no node), a deque's (each of its elements kept by its address, its end() past the
    last)."""

    def read(self, snap, value, frame, path):
        node = value["_M_cur"]
        if int(node) == 0:
            return Read({"kind": "iterator", "singular": True}, container=False)
        return Read(Pending(int(node)), container=False)


class Vector:
    footprinted = True

    def read(self, snap, value, frame, path):
        if str(value.type.strip_typedefs().template_argument(0)) == "bool":
            snap.unbounded += 1  # read by the library's printer, which does not say what it read
            return Printed().read(snap, value, frame, path)  # a vector of bits, not of elements
        start, size = vector_start(value)
        read = sequence(snap, "vector", start, size, frame, path)
        element_size = max(1, start.type.strip_typedefs().target().sizeof)
        capacity = (int(value["_M_impl"]["_M_end_of_storage"]) - int(start)) // element_size
        if capacity != size:
            read.json["capacity"] = capacity  # room it holds for more, before it must move its elements
        return read


class PriorityQueue:
    footprinted = True

    def read(self, snap, value, frame, path):
        compare = str(value.type.strip_typedefs().template_argument(2))
        start, size = vector_start(value["c"])
        read = sequence(snap, "vector", start, size, frame, path)
        elements = read.json["elements"]
        read.json = with_rest({"kind": "heap", "order": "greater" if "greater" in compare else "less",
                               "elements": elements}, size, len(elements))
        return read


class Array:
    def read(self, snap, value, frame, path):
        elements = value["_M_elems"]
        low, high = elements.type.strip_typedefs().range()
        if high < low:
            return Read({"kind": "array", "elements": []}, container=False)
        read = sequence(snap, "array", elements[0].address, high - low + 1, frame, path)
        read.container = False
        return read


class InitializerList:
    def read(self, snap, value, frame, path):
        read = sequence(snap, "array", value["_M_array"], int(value["_M_len"]), frame, path)
        read.container = False
        return read


class VectorIterator:
    def read(self, snap, value, frame, path):
        pointer = value["_M_current"]
        return Read(Pending(int(pointer), element_size=pointer.type.strip_typedefs().target().sizeof),
                    container=False)


PRINTERS_LOADED = []  # the library objfiles whose printers are registered
LIBRARIES_READ = []  # set once what the shared libraries' frames need is read (read_libraries)


def read_libraries():
    """Reads what a frame in a shared library needs, once: the symbols of every library the program
    has loaded (and of each it loads later), and gdb's unwinding of frames by the call frame
    information the libraries and the program hold. Until then gdb reads only the C library's symbols
    and unwinds by each function's prologue (recorder.start), which is all the program's own frames
    need (built with -O0, each keeps its frame pointer): reading libstdc++'s names, some 6,000 to
    demangle, was half of the run to main, and unwinding by the call frame information a frame the
    half of its making (gdb looks there for the places of its caller's calls, which -O0 does not
    write, and throws and catches an error each time). The program's calls of the library's operator
    new go through the program's own table of calls, which gdb names. A frame in a library (a fault,
    the program's code called back from it) and the library's printers need them; the recording reads
    them there."""
    if LIBRARIES_READ:
        return
    LIBRARIES_READ.append(True)
    gdb.execute("maint set dwarf unwinders on", to_string=True)
    gdb.execute("set auto-solib-add on", to_string=True)
    gdb.execute("sharedlibrary", to_string=True)
    gdb.invalidate_cached_frames()


def library_printers():
    """Registers the library's own printers and methods (its auto-load script, run as gdb runs it when
    the library loads), once, where a value needs them: the recorder's readers read most values, and
    the script, which Python compiles again at each start of gdb, is a twentieth of a second of it.
    gdb loads no script by itself (recorder.start)."""
    read_libraries()  # the script goes with the library's objfile, which its symbols make
    for objfile in gdb.objfiles():
        name = objfile.filename or ""
        if not os.path.basename(name).startswith("libstdc++.so") or name in PRINTERS_LOADED:
            continue
        PRINTERS_LOADED.append(name)
        folder = os.path.join(os.path.dirname(gdb.PYTHONDIR), "auto-load")  # gdb's data directory's
        for path in dict.fromkeys((os.path.realpath(name), name)):
            script = folder + path + "-gdb.py"
            if os.path.isfile(script):
                with open(script, encoding="utf-8") as text:
                    code = compile(text.read(), script, "exec")
                # The script asks which objfile it is loaded for, as gdb's auto-load tells it.
                current = gdb.current_objfile
                gdb.current_objfile = lambda objfile=objfile: objfile
                try:
                    exec(code, {"__file__": script, "__name__": "__main__"})  # pylint: disable=exec-used
                except Exception:  # pylint: disable=broad-except
                    pass  # a script that fails leaves the values to gdb's plain text, as auto-load does
                finally:
                    gdb.current_objfile = current
                break


class Printed:
    """A container that the library's own printer lists: {"kind": "printed", "type", "elements"} or,
    for a map, "entries" of {"key", "value"}. Its iterators are not followed into it."""

    def read(self, snap, value, frame, path):
        type_name = short_type(str(value.type.strip_typedefs()))
        library_printers()
        printer = gdb.default_visualizer(value)
        if printer is None or not hasattr(printer, "children"):
            return Read(snap.opaque(type_name, value, "neither a reader nor the library's printer lists its elements"),
                        container=False)
        hint = printer.display_hint() if hasattr(printer, "display_hint") else None
        children = []
        for index, (label, child) in enumerate(printer.children()):
            # A member the printer names (a pair's first, second) by its name, an element by its index.
            inside = f"{path}.{label}" if re.fullmatch(r"[A-Za-z_]\w*", str(label)) else f"{path}[{index}]"
            if len(children) >= MAX_ELEMENTS * (2 if hint == "map" else 1):
                break
            children.append(snap.decode(child, frame, inside) if isinstance(child, gdb.Value) else child)
        result = {"kind": "printed", "type": type_name}
        if type_name in ADAPTORS:
            # An adaptor: the container it wraps, its second template argument.
            result["over"] = short_type(str(value.type.strip_typedefs().template_argument(1)))
        if hint == "map":
            result["entries"] = [{"key": k, "value": v} for k, v in zip(children[0::2], children[1::2])]
        else:
            result["elements"] = children
        return Read(result, container=False)


class Bitset:
    """A std::bitset by its bits, position 0 first (the printer lists the set ones alone, without their
    places): {"kind": "printed", "type", "elements": [0 or 1, ...]}."""

    def read(self, snap, value, frame, path):
        type_name = short_type(str(value.type.strip_typedefs()))
        size = int(value.type.strip_typedefs().template_argument(0))
        kept = min(size, MAX_ELEMENTS)
        bits = []
        if size:
            words = value["_M_w"]  # one word, or an array of them past one word's bits
            kind = words.type.strip_typedefs()
            if kind.code == gdb.TYPE_CODE_ARRAY:
                low, high = kind.range()
                held, width = [int(words[i]) for i in range(low, high + 1)], kind.target().sizeof * 8
            else:
                held, width = [int(words)], kind.sizeof * 8
            bits = [(held[i // width] >> (i % width)) & 1 for i in range(kept)]
        return Read(with_rest({"kind": "printed", "type": type_name, "elements": bits}, size, kept), container=False)


ADAPTORS = ("std::stack", "std::queue")  # adaptors the printer lists through the container they wrap

# Each library type by the pattern of its name, tried in this order.
READERS = [(re.compile(pattern), reader) for pattern, reader in [
    (r"^std::__cxx11::basic_string<char", String()),
    (r"^std::unique_ptr<", UniquePtr()),
    (r"^std::shared_ptr<", SharedPtr()),
    (r"^std::thread$", Thread()),
    (r"^std::__cxx11::list<", List()),
    (r"^std::(set|map|multiset|multimap)<", Tree()),
    (r"^std::_(Rb_tree|List)(_const)?_iterator<", NodeIterator()),
    (r"^std::vector<bool,", BitVector()),
    (r"^std::_Bit_(const_)?(iterator|reference)$", BitIterator()),
    (r"^std::vector<", Vector()),
    (r"^std::priority_queue<", PriorityQueue()),
    (r"^std::array<", Array()),
    (r"^std::initializer_list<", InitializerList()),
    (r"^__gnu_cxx::__normal_iterator<", VectorIterator()),
    (r"^std::unordered_(multi)?(map|set)<", HashTable()),
    (r"^std::deque<", Deque()),
    (r"^std::_Deque_iterator<", CursorIterator()),
    (r"^std::forward_list<", ForwardList()),
    (r"^std::__detail::_Node(_const)?_iterator<", CursorIterator()),
    (r"^std::_Fwd_list(_const)?_iterator<", NodeIterator()),
    (r"^__gnu_cxx::slist<", Slist()),
    (r"^__gnu_cxx::_Slist_iterator<", NodeIterator()),
    (r"^std::bitset<", Bitset()),
    (r"^std::(__cxx11::)?(stack|queue)<", Printed()),
]]
# A library type that no reader above names is read through its printer too.
LIBRARY_TYPE = re.compile(r"^(std|__gnu_cxx)::")
FALLBACK = Printed()


def find_reader(type_name, is_struct):
    """Returns the reader of TYPE_NAME: its own, else the printer's for a library class or struct
    (IS_STRUCT), else None."""
    for pattern, reader in READERS:
        if pattern.match(type_name):
            return reader
    return FALLBACK if is_struct and LIBRARY_TYPE.match(type_name) else None


# -- the sub-steps ----------------------------------------------------------------------------------

# Where libstdc++'s tree returns from an insert that found its key there already (insert, and emplace).
REFUSALS = ("return _Res(iterator(__res.first), false);", "return {iterator(__res.first), false};")


def header_lines(path_of):
    """The lines of libstdc++'s headers to break at, found by their text: [(path, line, kind)] with
    kind "hole", "refused", "find", "erase", "erase-key", "link", "linked", "clear", "made" or "rehash". PATH_OF gives a header's path by its
    name (stl_heap.h), or None where the program does not use it."""
    lines = []
    path = path_of("stl_heap.h")
    if path:
        with open(path, encoding="utf-8") as header:
            for number, text in enumerate(header, start=1):
                if text.strip().startswith("*(__first + __holeIndex) ="):
                    lines.append((path, number, "hole"))
    path = path_of("stl_tree.h")
    if path:
        with open(path, encoding="utf-8") as header:
            text = header.read().splitlines()
        for number, line in enumerate(text, start=1):
            if line.strip() == "auto __res = _M_get_insert_unique_pos(__z._M_key());":
                # An emplace (a map's insert of a pair of another type) has made its node already,
                # before it looks for the node's place.
                lines.append((path, number, "made"))
            if line.strip() in REFUSALS:
                lines.append((path, number, "refused"))
            if line.strip() == "return (__j == end()" and "find(const _Key& __k)" in "".join(text[number - 4:number]):
                lines.append((path, number, "find"))
            if line.strip().startswith("(const_cast<_Base_ptr>(__position._M_node),") and \
                    "_M_erase_aux(const_iterator __position)" in text[number - 5]:
                # The first line of the unlinking call that has code of its own.
                lines.append((path, number, "erase"))
            if line.strip() == "clear();" and \
                    "_M_erase_aux(const_iterator __first, const_iterator __last)" in "".join(text[number - 4:number]):
                # An erase of every node, which goes through clear().
                lines.append((path, number, "clear"))
            if line.strip() == "_M_erase_aux(__p.first, __p.second);" and \
                    "erase(const _Key& __x)" in "".join(text[number - 5:number]):
                # An erase by key, once it has the range of the nodes that hold the key.
                lines.append((path, number, "erase-key"))
            if line.strip().startswith("_Rb_tree_insert_and_rebalance(__insert_left, __z, __p,"):
                lines.append((path, number, "link"))
                for after in range(number, min(number + 3, len(text))):
                    if text[after].strip() == "return iterator(__z);":
                        lines.append((path, after + 1, "linked"))
                        break
    path = path_of("hashtable.h")
    if path:
        with open(path, encoding="utf-8") as header:
            for number, text in enumerate(header, start=1):
                if text.strip() == "__buckets_ptr __new_buckets = _M_allocate_buckets(__bkt_count);":
                    # A rehash, before it moves any node: the table still as it was.
                    lines.append((path, number, "rehash"))
    return lines


def header_paths(sources):
    """The paths of the heap's, the tree's and the hash table's headers among gdb's `info sources`, by
    their names."""
    return {os.path.basename(path): path
            for path in re.findall(r"(/[^\s,]+/bits/(?:stl_heap|stl_tree|hashtable)\.h)", sources)}


def frame_names(frame):
    """The symbols of FRAME's function, by name, innermost block first."""
    block = frame.block()
    names = {}
    while block is not None and not block.is_global and not block.is_static:
        for symbol in block:
            names.setdefault(symbol.name, symbol)
        if block.function is not None:
            break
        block = block.superblock
    return names


def function_block(block):
    """The block of the function that BLOCK is in (BLOCK itself for a function's), or None."""
    while block is not None and block.function is None:
        block = block.superblock
    return block


def library_function(frame):
    """The library's function of FRAME without its template arguments."""
    function = frame.function()
    return strip_templates(function.name if function else frame.name() or "?")


def frame_numbers(names, frame):
    """A library frame's own integer variables and arguments, by name without their underscores."""
    numbers = {}
    for name, symbol in names.items():
        if name.startswith("__") and symbol.is_variable or symbol.is_argument:
            kind = symbol.type.strip_typedefs().code
            if kind == gdb.TYPE_CODE_INT and name != "__value":  # the value held aside: "held"
                numbers[name.lstrip("_")] = int(symbol.value(frame))
    return numbers


def held_node(snap, node, depth, tree):
    """The key (and a map's value) of the tree node NODE that the library holds before linking it into
    TREE (the _Rb_tree's this): a map's by its tree's type, whose key is the first of each element (a set
    of pairs keeps a pair as its key)."""
    link = node.type.strip_typedefs()
    value_type = link.target().strip_typedefs().template_argument(0)
    content = storage(node.dereference(), value_type)
    if "std::_Select1st<" in str(tree.type.strip_typedefs().target()):
        return {"key": snap.decode(content["first"], depth, "__z.first"),
                "value": snap.decode(content["second"], depth, "__z.second")}
    return {"key": snap.decode(content, depth, "__z")}


def library_frame(snap, frame, calls, kind, depth):
    """What a sub-step's library FRAME works on, written into the container the snapshot read: a sift's
    hole and the value held aside, or a tree's node to link, the key found, sought or unlinked. CALLS
    are the library's frames from the program's call to FRAME, KIND the kind of its line (header_lines),
    DEPTH the frame's index in the stack. Returns the frame's fields: its numbers, and the place of
    the container it works on where it has one ({"numbers", "on"}, each where known)."""
    names = frame_names(frame)
    numbers = frame_numbers(names, frame)
    fields = {"numbers": numbers} if numbers else {}
    if "__holeIndex" in names:
        first = names["__first"].value(frame)["_M_current"]
        place = snap.place_of_block(int(first))
        heap = snap.container_at(place)
        if heap is not None:
            heap["hole"] = int(names["__holeIndex"].value(frame))
            heap["held"] = snap.decode(names["__value"].value(frame), depth, "__value")
            # In a pop, the sift works on the heap without its last element: the old top, moved
            # there, which pop is about to remove.
            for outer in calls:
                outer_names = frame_names(outer)
                if "__len" in outer_names:
                    heap["length"] = int(outer_names["__len"].value(outer))
        return dict(fields, on=place)
    if "this" not in names:
        return fields
    tree = names["this"].value(frame)
    place = snap.places.get(int(tree))
    container = snap.container_at(place)
    if container is None:
        return dict(fields, on=place)
    if kind == "clear":
        container["clearing"] = True
    elif kind == "made" and "__z" in names:
        node = names["__z"].value(frame)["_M_node"]
        container["held"] = held_node(snap, node, depth, tree)
        container["placing"] = True  # made before its place is known
    elif kind == "refused" and "__res" in names and "__z" in names:
        found = int(names["__res"].value(frame)["first"])
        if found in snap.nodes:
            snap.name_node(container, "refused", found)
        container["discarding"] = True  # the node the emplace made, which it now releases unused
    elif kind == "rehash" and "__bkt_count" in names:
        container["rehashing"] = int(names["__bkt_count"].value(frame))
    elif kind == "find" and "__j" in names and "__k" in names:
        # find has its lower bound, the first node whose key is not less than the key sought; it
        # returns that node if its key is the one sought, else end().
        sought = names["__k"].value(frame)
        if sought.type.strip_typedefs().code == gdb.TYPE_CODE_REF:
            sought = sought.referenced_value()
        container["seeking"] = snap.decode(sought, depth, "__k")
        snap.name_node(container, "bound", int(names["__j"].value(frame)["_M_node"]))
    elif kind == "erase-key" and "__x" in names and "__p" in names:
        # erase by key has the range of the nodes that hold the key: as many as it will unlink.
        key = names["__x"].value(frame)
        if key.type.strip_typedefs().code == gdb.TYPE_CODE_REF:
            key = key.referenced_value()
        bounds = names["__p"].value(frame)
        first, last = (snap.position(int(bounds[end]["_M_node"]), container) for end in ("first", "second"))
        container["erasing_key"] = snap.decode(key, depth, "__x")
        container["matches"] = max(0, last - first)
    elif kind == "erase" and "__position" in names:
        # erase is about to unlink this node, rebalance the tree and release the node.
        erasing = int(names["__position"].value(frame)["_M_node"])
        if erasing in snap.nodes:
            snap.name_node(container, "erasing", erasing)
    elif kind == "refused" and "__res" in names:
        # The insert found a node with the key: __res.first, which it returns, adding nothing.
        found = int(names["__res"].value(frame)["first"])
        if found in snap.nodes:
            snap.name_node(container, "refused", found)
    elif "__z" in names and "__p" in names:
        node = names["__z"].value(frame)
        header = tree.dereference()["_M_impl"]["_M_header"]
        parent = names["__p"].value(frame)
        if int(node) not in snap.nodes:
            # Its colour is whatever the memory held: the library sets it in the rebalance.
            container["held"] = held_node(snap, node, depth, tree)
            if int(parent) == int(header.address):
                container["parent"] = None
            else:
                snap.name_node(container, "parent", int(parent))
            container["side"] = "left" if bool(names["__insert_left"].value(frame)) else "right"
    return dict(fields, on=place)
