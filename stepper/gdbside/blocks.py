# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The blocks that the program's own code allocates with new[] and new
(directly, or through std::make_unique), learned from the allocation itself:
a breakpoint on the library's operator new[] (or new) notes the bytes asked,
one at its return the address it gives, and one on operator delete[] (or
delete) forgets the block and keeps it as released. A pointer to an array
block is then read as its elements, however the program keeps their count;
a pointer to an object the program made is read as an arrow to it.
"""

import gdb

# libstdc++ puts the element count in front of an array of a type with a destructor: the
# address the program holds is the block's plus this cookie.
COOKIE = 8
MAKE_UNIQUE = "std::make_unique<"


# The registers of a call's first argument and of its result, by the machine's architecture.
REGISTERS = {"i386:x86-64": ("rdi", "rax"), "aarch64": ("x0", "x0")}


def register(which):
    """The value of the call's first argument (0) or of its result (1) at the newest frame."""
    frame = gdb.newest_frame()
    return int(frame.read_register(REGISTERS[frame.architecture().name()][which]))


class Blocks:
    """The program's new[] blocks: the address operator new[] returned -> the bytes asked."""

    def __init__(self, is_program_frame):
        self.is_program_frame = is_program_frame  # whether a gdb frame is of the program's own code
        self.sizes = {}
        self.released = set()  # the blocks that delete[] gave back, until new[] gives them out again
        self.objects = {}  # the objects that new made: address -> bytes
        self.released_objects = set()  # those that delete gave back, until new gives them out again
        self.made = {}  # address of an object new made -> the number of the step it was made before
        self.generation = {}  # address -> how many times new has given it out
        self.released_at = {}  # (address, generation) of an object delete released -> the step it was first seen
        # Where a pointer was seen -> (the address it held, that address's generation then): a pointer
        # that still holds an address given out again since is dangling, whatever lives there now.
        self.seen = {}
        self.clock = lambda: None  # the number of the next step the recorder writes
        self.breakpoints = []

    def watch(self):
        """Sets the breakpoints, once the library is loaded (at main), on a machine whose calls it knows."""
        if gdb.newest_frame().architecture().name() not in REGISTERS:
            return
        for function, kind, objects in (("operator new[](unsigned long)", New, False),
                                        ("operator delete[](void*)", Delete, False),
                                        ("operator delete[](void*, unsigned long)", Delete, False),
                                        ("operator new(unsigned long)", New, True),
                                        ("operator delete(void*)", Delete, True),
                                        ("operator delete(void*, unsigned long)", Delete, True)):
            try:
                self.breakpoints.append(kind(self, function, objects))
            except (gdb.error, RuntimeError):
                pass  # a library without it: the program's pointers are then not followed

    def asked_by_program(self, frame):
        """Whether the call of operator new[] in FRAME was made by the program's own code, directly or
        through make_unique."""
        caller = frame.older()
        if caller is not None and (caller.name() or "").startswith(MAKE_UNIQUE):
            caller = caller.older()
        return caller is not None and self.is_program_frame(caller)

    def was_released(self, address):
        """Whether ADDRESS is (or is the elements of) a block that delete[] has given back."""
        return address in self.released or address - COOKIE in self.released

    def count(self, address, element_size, read_cookie):
        """The number of elements of ELEMENT_SIZE bytes in the block that the program holds at ADDRESS,
        or None where ADDRESS is not one of its blocks. READ_COOKIE(address) reads the count the library
        put before an array of a type with a destructor."""
        if element_size <= 0:
            return None
        size = self.sizes.get(address)
        if size is not None and size % element_size == 0:
            return size // element_size
        size = self.sizes.get(address - COOKIE)
        if size is not None and (size - COOKIE) % element_size == 0:
            count = (size - COOKIE) // element_size
            return count if read_cookie(address - COOKIE) == count else None
        return None


class AtFunction(gdb.Breakpoint):
    """A breakpoint at the entry of the library's FUNCTION, for the program's Blocks, keeping what it
    learns in the table of arrays (new[], delete[]) or of objects (new, delete)."""

    def __init__(self, blocks, function, objects):
        super().__init__(function, internal=True)
        self.blocks = blocks
        self.sizes, self.released = (blocks.objects, blocks.released_objects) if objects else \
            (blocks.sizes, blocks.released)


class New(AtFunction):
    """At operator new[]'s (or new's) entry, asked by the program's own code (not by a container for its
    nodes): the bytes asked, and a breakpoint at its return for the address."""

    def stop(self):
        frame = gdb.newest_frame()
        if self.blocks.asked_by_program(frame):
            Returned(self.blocks, frame, register(0), self.sizes, self.released)
        return False


class Returned(gdb.FinishBreakpoint):
    """Where operator new[] (or new) returns: the block's address, in the return register, kept in
    SIZES and taken out of RELEASED."""

    def __init__(self, blocks, frame, size, sizes, released):
        super().__init__(frame, internal=True)
        self.blocks, self.size, self.sizes, self.released = blocks, size, sizes, released

    def stop(self):
        address = register(1)
        self.sizes[address] = self.size
        self.released.discard(address)
        if self.sizes is self.blocks.objects:
            self.blocks.made[address] = self.blocks.clock()
            self.blocks.generation[address] = self.blocks.generation.get(address, 0) + 1
        return False

    def out_of_scope(self):
        pass  # the call left by an exception: no block


class Delete(AtFunction):
    """At operator delete[] (or delete): the block is the program's no longer."""

    def stop(self):
        address = register(0)
        if self.sizes.pop(address, None) is not None:
            self.released.add(address)
            if self.sizes is self.blocks.objects:
                self.blocks.released_at[(address, self.blocks.generation.get(address, 0))] = self.blocks.clock()
        return False
