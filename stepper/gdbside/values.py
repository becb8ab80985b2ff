# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Reads the values of a stopped program as the trace writes them (FORMAT.md):
numbers, strings, pointers, arrays and objects here, the library's types by
their readers (library.py). A `Snapshot` is one step's reading: it keeps the
tables that an iterator or a library frame is resolved against, filled once
as each container is read.
"""

import itertools

import gdb

from ..text import article, decode_bytes, short_type
from .library import MAX_ELEMENTS, Pending, find_reader, library_printers, with_rest
from .pointers import Pointers


OPAQUE_TEXT = 200  # the characters of gdb's own text kept for a value that is not drawn
PLAIN = (int, float, str, bool)  # the JSON of a value that holds no iterator


def opaque(type_name, value, why):
    """A value the recorder does not draw: its type, gdb's own text of it (bounded) and why."""
    try:
        library_printers()  # the text gdb gives of a library value is its printer's
        text = value.format_string(max_elements=20, max_depth=2, repeat_threshold=10) if value is not None else ""
    except (gdb.error, gdb.MemoryError, RuntimeError):
        text = ""
    text = text[:OPAQUE_TEXT] + ("…" if len(text) > OPAQUE_TEXT else "")
    return {"kind": "opaque", "type": type_name, "text": f"{why}: {text}" if text else why}


class Snapshot(Pointers):
    """Reads the values of one step and keeps what its iterators and library frame refer to."""

    def __init__(self, max_string, blocks=None):
        self.max_string = max_string  # a string is read up to this many bytes
        self.allocated = blocks  # the program's new[] blocks (blocks.py), or None
        self.places = {}  # address of a variable or container -> its place
        # (address, type) of an object -> its place: an object and its first member, or a map's element
        # and its key, begin at the same address, and a reference or a pointer names the one of its type.
        self.typed = {}
        self.scalars = {}  # address of a number, a flag or a pointer read -> its place
        # The plain numbers read in one piece (library.sequence): (first address, size, count, frame, path).
        self.number_blocks = []
        self.nodes = {}  # address of a list or tree node -> (place, position, element)
        self.ends = {}  # address of a container's sentinel node -> place
        self.blocks = []  # (first address, element size, count, place, elements) of arrays and vectors
        self.containers = {}  # (frame, path) -> the container's JSON, to annotate during sub-steps
        self.ranks = {}  # address of a tree node whose key repeats -> its rank among the nodes of its key
        self.arrays = {}  # first address of an array that a pointer designates -> (its place, its JSON)
        self.heap = {}  # address of an object the program made with new -> {"address", "type", "value"}
        self.frame_ids = []  # the id of each frame of the step, by its index (where a pointer is seen)
        # The memory outside their own bytes that the values read so far were read from, as (address,
        # bytes): a container's nodes and elements; and how many were read through memory it does not
        # tell (a pointer followed, a reader that does not say what it read).
        self.footprint = []
        self.unbounded = 0

    # The tables a value's reading adds to, which a value read at an earlier step and kept adds to again.
    TABLES = ("places", "typed", "scalars", "nodes", "ends", "ranks", "containers", "arrays", "heap")
    LISTS = ("number_blocks", "blocks")

    @staticmethod
    def opaque(type_name, value, why):
        return opaque(type_name, value, why)

    def mark(self):
        """Where each table stands now, for what a reading adds (added)."""
        return [len(getattr(self, name)) for name in self.TABLES + self.LISTS]

    def added(self, mark):
        """What the tables gained since MARK: (the table's name, its new entries in order) for each
        table that gained some."""
        gained = []
        for name, at in zip(self.TABLES + self.LISTS, mark):
            table = getattr(self, name)
            if len(table) > at:
                gained.append((name, dict(itertools.islice(table.items(), at, None)) if isinstance(table, dict)
                               else table[at:]))
        return gained

    def add_again(self, added):
        """Puts in the tables what a reading added (added), as the reading itself would: an entry that
        a table holds already stays."""
        for name, entries in added:
            table = getattr(self, name)
            if isinstance(table, list):
                table.extend(entries)
            elif name == "heap":  # in the order first reached, which the step's heap keeps
                for key, value in entries.items():
                    table.setdefault(key, value)
            elif not table:
                table.update(entries)
            else:
                for key in entries.keys() - table.keys():  # the others are looked up, never walked
                    table[key] = entries[key]

    def register(self, address, frame, path, type_name=None):
        """Notes that ADDRESS holds the variable or container PATH of FRAME (the outermost wins), an
        object of TYPE_NAME where given."""
        if address is None:
            return {"frame": frame, "path": path}
        if type_name is not None:
            self.register_typed(address, type_name, frame, path)
        return self.places.setdefault(int(address), {"frame": frame, "path": path})

    def register_typed(self, address, type_name, frame, path):
        """Notes that ADDRESS holds PATH of FRAME as an object of TYPE_NAME (the outermost wins)."""
        self.typed.setdefault((int(address), type_name), {"frame": frame, "path": path})

    def place_of(self, address, type_name):
        """The place of the object of TYPE_NAME at ADDRESS, else of whatever was read there first."""
        return self.typed.get((address, type_name)) or self.places.get(address)

    def note(self, read, place):
        """Fills the tables with what a reader found in the container at PLACE."""
        for address in read.aliases:
            self.places.setdefault(address, dict(place))
        if read.end is not None:
            self.ends.setdefault(read.end, place)
        for position, (address, element) in enumerate(read.nodes):
            self.nodes.setdefault(address, (place, position, element))
        if read.block is not None:
            first, size, count, elements = read.block
            self.blocks.append((first, size, count, place, elements))
        for address, rank in read.ranks.items():
            self.ranks.setdefault(address, rank)
        if read.container:
            self.containers.setdefault((place["frame"], place["path"]), read.json)

    def scalar_place(self, address):
        """The place of the number, flag or pointer read at ADDRESS (an element of a block of numbers by
        its index), or None."""
        place = self.scalars.get(address)
        if place is None:
            for first, size, count, frame, path in self.number_blocks:
                if first <= address < first + size * count and (address - first) % size == 0:
                    return {"frame": frame, "path": f"{path}[{(address - first) // size}]"}
        return place

    def place_of_block(self, first):
        """The place of the array or vector whose elements start at FIRST, or None."""
        return self.places.get(first) or next((p for start, _, _, p, _ in self.blocks if start == first), None)

    def container_at(self, place):
        """The JSON of the container read at PLACE, or None."""
        return self.containers.get((place["frame"], place["path"])) if place else None

    def position(self, address, container):
        """The place in order of the node at ADDRESS in CONTAINER, its size for the header (end())."""
        found = self.nodes.get(address)
        return found[1] if found is not None else container.get("size", 0)

    def node_key(self, address):
        """The key of the tree node at ADDRESS as read (a map's node holds its key and value), or None
        for no node: the header, which is end()."""
        found = self.nodes.get(address)
        if found is None:
            return None
        key = found[2]
        return key["key"] if isinstance(key, dict) else key

    def name_node(self, tree, field, address):
        """Names in TREE's FIELD the node at ADDRESS by its key, and in "ranks" by its rank where its key
        repeats."""
        tree[field] = self.node_key(address)
        if address in self.ranks:
            tree.setdefault("ranks", {})[field] = self.ranks[address]

    def decode(self, value, frame, path):
        """Returns VALUE as JSON."""
        vtype = value.type.strip_typedefs()
        code = vtype.code
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            self.unbounded += 1
            target = value.referenced_value()
            address = int(target.address)
            scalar = target.type.strip_typedefs().code not in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION,
                                                               gdb.TYPE_CODE_ARRAY)
            place = self.scalar_place(address) if scalar else None
            place = place or self.place_of(address, str(target.type.strip_typedefs().unqualified()))
            if place is not None:
                return {"kind": "reference", "to": place}
            return self.decode(target, frame, path)
        if code in (gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_FLT,
                    gdb.TYPE_CODE_PTR) and value.address is not None:
            # Where it is, for a pointer to it (int *p = &n): the outermost frame's name for it wins.
            if self.scalar_place(int(value.address)) is None:
                self.scalars[int(value.address)] = {"frame": frame, "path": path}
        if code == gdb.TYPE_CODE_BOOL:
            return bool(value)
        if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_CHAR):
            if vtype.sizeof == 1 and str(vtype.unqualified()) == "char":
                return decode_bytes(bytes([int(value) & 0xFF]))
            return int(value)
        if code == gdb.TYPE_CODE_FLT:
            return float(value)
        if code == gdb.TYPE_CODE_PTR:
            self.unbounded += 1
            return self.decode_pointer(value, vtype, frame, path)
        if code == gdb.TYPE_CODE_ARRAY:
            low, high = vtype.range()
            kept = min(high - low + 1, MAX_ELEMENTS)
            result = {"kind": "array", "elements": [self.decode(value[low + i], frame, f"{path}[{i}]") for i in range(kept)]}
            return with_rest(result, high - low + 1, kept)
        name = str(vtype.unqualified())
        place = self.register(value.address, frame, path, name)
        reader = find_reader(name, code == gdb.TYPE_CODE_STRUCT)
        if reader is not None:
            if not getattr(reader, "footprinted", False):
                self.unbounded += 1
            read = reader.read(self, value, frame, path)
            self.note(read, place)
            return read.json
        if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            return self.decode_object(value, frame, path)
        return opaque(name, value, "a kind of value that the recorder does not read")

    def decode_object(self, value, frame, path):
        """A plain object: its members."""
        vtype = value.type.strip_typedefs()
        # A static member (no bitpos) belongs to the class, not to this object.
        fields = [f for f in vtype.fields() if not f.is_base_class and not f.artificial and f.name
                  and hasattr(f, "bitpos")]
        members = {}
        for field in fields:
            members[field.name] = self.decode(value[field.name], frame, f"{path}.{field.name}")
        return {"kind": "object", "members": members}

    def resolve(self, item):
        """Replaces each Pending iterator in ITEM by what it designates. A part that holds none is
        returned as it is, the same object: a value kept from the step before stays that value."""
        if isinstance(item, Pending):
            return self.iterator(item)
        if isinstance(item, dict):
            resolved = {key: self.resolve(value) for key, value in item.items()}
            return item if all(resolved[key] is value for key, value in item.items()) else resolved
        if isinstance(item, list):
            if all(isinstance(value, PLAIN) for value in item):
                return item  # a container's numbers, texts or flags: nothing in it to resolve
            resolved = [self.resolve(value) for value in item]
            return item if all(new is old for new, old in zip(resolved, item)) else resolved
        return item

    def iterator(self, pending):
        address = pending.address
        if pending.element_size is None:
            if address in self.nodes:
                place, position, element = self.nodes[address]
                return {"kind": "iterator", "of": place, "position": position, "element": element}
            if address in self.ends:
                return {"kind": "iterator", "of": self.ends[address], "end": True}
            return {"kind": "iterator", "unknown": True}
        for first, size, count, place, elements in self.blocks:
            if size == pending.element_size and first <= address <= first + size * count and (address - first) % size == 0:
                position = (address - first) // size
                if position == count:
                    return {"kind": "iterator", "of": place, "end": True}
                if position >= len(elements):
                    return {"kind": "iterator", "of": place, "position": position}
                return {"kind": "iterator", "of": place, "position": position, "element": elements[position]}
        place = self.scalar_place(address) or self.places.get(address)
        if pending.type_name is not None and place is not None:
            # A pointer to a variable of a frame, or to a member or element inside one: an arrow to it.
            return {"kind": "pointer", "type": short_type(pending.type_name), "to": address, "target": place}
        if pending.type_name is not None:
            return {"kind": "opaque", "type": f"{pending.type_name} *",
                    "text": f"a pointer to {article(pending.type_name)}, not followed"}
        return {"kind": "iterator", "unknown": True}
