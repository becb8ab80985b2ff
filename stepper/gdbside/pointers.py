# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""How a step's Snapshot reads a pointer: as the block of elements it holds
where the program made one with new[], as a C string, as an arrow to an
object the program made with new (kept once in the step's heap, however many
pointers lead to it; never read once released), as an object another frame
holds, or as a pointer into an array, resolved once the step is read.
"""

import gdb

from ..text import decode_bytes, short_type
from .library import MAX_ELEMENTS, Pending, Read, find_reader, with_rest

# The objects made with new that a step reads, at most: a longer chain ends in an arrow not followed.
MAX_OBJECTS = 64


class Pointers:
    """The reading of pointers, for a Snapshot (its tables: allocated, arrays, heap, places, frame_ids)."""

    def decode_pointer(self, value, vtype, frame, path, block=True):
        """A pointer: the block of elements it holds where it is one the program allocated with new[]
        (unless not BLOCK), a C string, an object, else an iterator into an array of the step."""
        target = vtype.target().strip_typedefs()
        if int(value) == 0:
            return None
        count = None
        if block and self.allocated is not None:
            count = self.allocated.count(int(value), target.sizeof, self.read_count)
            if count is None and self.allocated.was_released(int(value)):
                noun = short_type(str(target.unqualified()))
                return {"kind": "opaque", "type": f"{noun} *",
                        "text": f"a pointer to a block of {noun} that delete[] has released: not followed"}
        if str(target.unqualified()) == "char" and count is None:
            return self.c_string(int(value))
        if count is not None:
            # An array of COUNT elements; one that an outer frame holds already is named as its.
            known = self.arrays.get(int(value))
            if known is not None:
                # Read once in this step, where the outermost frame that holds it has it.
                return dict(known[1], of=known[0])
            place = {"frame": frame, "path": path}
            kept = min(count, MAX_ELEMENTS)
            elements = [self.decode(value[i], frame, f"{path}[{i}]") for i in range(kept)]
            result = with_rest({"kind": "array", "elements": elements, "allocated": True}, count, kept)
            self.arrays[int(value)] = (place, result)
            self.note(Read(result, block=(int(value), target.sizeof, count, elements), container=False), place)
            return result
        if target.code == gdb.TYPE_CODE_STRUCT and self.allocated is not None and \
                find_reader(str(target.unqualified()), True) is None:
            made = self.made_object(value, target, frame, path)
            if made is not None:
                return made
        if target.code == gdb.TYPE_CODE_STRUCT:
            place = self.place_of(int(value), str(target.unqualified()))
            if place is not None:
                return {"kind": "object", "of": place}  # read once, where an outer frame holds it
            if find_reader(str(target.unqualified()), True) is not None:
                return self.decode(value.dereference(), frame, path)  # a library type, by its reader
            return self.decode_object(value.dereference(), frame, path)
        # A pointer into an array: an iterator over it, where the step holds the array.
        return Pending(int(value), element_size=target.sizeof or 1, type_name=str(target.unqualified()))

    def made_object(self, value, target, frame, path):
        """A pointer at PATH of FRAME to an object of the program's own type that it made with new: an
        arrow to it ({"kind": "pointer", "to": ADDRESS}), the object read once in the step's heap however
        many pointers lead to it (up to MAX_OBJECTS); one to an object that delete released, never read
        ({"kind": "pointer", "released": true}), even where new has given its address out again since the
        pointer took it. None for a pointer to anything else."""
        address = int(value)
        noun = short_type(str(target.unqualified()))
        blocks = self.allocated
        if address not in blocks.objects and address not in blocks.released_objects:
            return None
        # A member of an object read here is known by the object (its path is "@ADDRESS.member").
        where = ("heap", path) if path.startswith("@") else (
            self.frame_ids[frame] if frame < len(self.frame_ids) else frame, path)
        held, generation = blocks.seen.get(where, (None, None)), blocks.generation.get(address, 0)
        stale = held[0] == address and held[1] != generation
        if not stale:
            blocks.seen[where] = (address, generation)
        if address in blocks.released_objects or stale:
            pointer = {"kind": "pointer", "type": noun, "released": True, "at": address}
            step = blocks.released_at.get((address, held[1] if stale else generation))
            if step is not None:
                pointer["step"] = step  # the step at which the release is first seen
            return pointer
        if address not in self.heap:
            if len(self.heap) >= MAX_OBJECTS:
                return {"kind": "pointer", "type": noun, "to": address, "unread": True}
            self.heap[address] = None  # being read: a pointer back to it (a cycle) is an arrow too
            self.heap[address] = {"address": address, "type": noun, "made": blocks.made.get(address),
                                  "value": self.decode_object(value.dereference(), 0, f"@{address:x}")}
        return {"kind": "pointer", "type": noun, "to": address}

    def heap_objects(self):
        """The objects the program made that the step's pointers reach, in the order first reached."""
        return [self.resolve(entry) for entry in self.heap.values() if entry is not None]

    @staticmethod
    def read_count(address):
        """The size_t at ADDRESS."""
        return int(gdb.parse_and_eval(f"*(unsigned long *) {address}"))

    def c_string(self, address):
        """The text of the C string at ADDRESS up to its NUL, read no further than the output limit and a
        page at a time, so that a string of any length costs at most the limit."""
        inferior, data = gdb.selected_inferior(), b""
        while len(data) < self.max_string:
            at = address + len(data)
            want = min(4096 - at % 4096, self.max_string - len(data))
            try:
                chunk = inferior.read_memory(at, want).tobytes()
            except gdb.MemoryError:
                if not data:
                    raise
                break
            end = chunk.find(b"\0")
            if end >= 0:
                data += chunk[:end]
                break
            data += chunk
        return decode_bytes(data)
