# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Reads the program's stack at a stop into a step's frames: each frame's
arguments and the locals in scope whose declarations have run, a range-for's
place in its range, a sub-step's library frame, and, deep in a recursion,
only the numbers of the frames in its middle.
"""

import functools
import re

import gdb

from ..text import is_constructor, strip_templates
from .library import Pending, find_reader, function_block, library_frame, library_function
from .values import PLAIN, Snapshot, opaque

# Of a deeper stack, the locals of these outermost and innermost frames are read at each step.
OUTER_FRAMES_READ, INNER_FRAMES_READ = 4, 28
HIDDEN_LOOP = ("__for_range", "__for_begin")  # what the compiler makes of a range-for
LOOP_HEAD = re.compile(r"\s*(for|while)\b")  # a line whose variable the loop itself sets at each pass
# The types whose variable holds whatever its memory held until a statement writes it, where its
# declaration gives it no value ("int n;").
UNSET_CODES = (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_FLT, gdb.TYPE_CODE_BOOL, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_ENUM,
               gdb.TYPE_CODE_PTR)


SYMBOLS = {}  # (start, end) of a block -> frame_symbols of a frame in it: what a block holds never changes


def frame_symbols(frame):
    """The arguments and the locals of FRAME that are in scope, innermost block first, and for each
    range-for's hidden iterator the line of its loop (the line of the loop's variable, which the
    compiler puts in a block inside the iterator's)."""
    block = frame.block()
    key = (block.start, block.end)
    if key not in SYMBOLS:
        SYMBOLS[key] = block_symbols(block)
    return SYMBOLS[key]


def block_symbols(block):
    """frame_symbols of a frame whose innermost block is BLOCK."""
    seen, args, locals_, loops = set(), [], [], {}
    last_named_line = None
    while block is not None and not block.is_global and not block.is_static:
        for symbol in block:
            if symbol.name in seen or not (symbol.is_variable or symbol.is_argument):
                continue
            seen.add(symbol.name)
            if symbol.is_argument:
                args.append(symbol)
            elif symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                continue
            elif symbol.name in HIDDEN_LOOP:
                if last_named_line is not None:
                    loops[symbol.name] = (symbol, last_named_line)
            elif not symbol.name.startswith("__"):
                locals_.append(symbol)
                last_named_line = symbol.line
        if block.function is not None:
            break
        block = block.superblock
    return tuple(args), tuple(sorted(locals_, key=lambda symbol: (symbol.line, symbol.name))), loops


def unnamed_parameters(frame, args_symbols):
    """The types of FRAME's function's parameters, where it has some that no symbol names (a copy
    constructor the compiler made): "const Cell &". None where each is named."""
    function = frame.function()
    try:
        fields = function.type.fields() if function is not None else []
    except (gdb.error, TypeError):
        return None
    types = [str(f.type) for f in fields if not f.artificial]
    named = [symbol for symbol in args_symbols if symbol.name != "this" and not symbol.name.startswith("__")]
    return ", ".join(types) if types and not named else None


def range_text(source_lines, line):
    """The range of the range-for on LINE as the source writes it: {"a", "b"} in for (x : {"a", "b"})."""
    text = source_lines[line - 1] if 0 < line <= len(source_lines) else ""
    start = re.search(r"\bfor\s*\(", text)
    if start:
        depth, colon = 1, None
        for i in range(start.end(), len(text)):
            char = text[i]
            if char in "([{":
                depth += 1
            elif char in ")]}":
                depth -= 1
                if depth == 0:
                    if colon is not None:
                        return text[colon:i].strip()
                    break
            elif char == ":" and depth == 1 and colon is None and text[i - 1] != ":" and text[i + 1:i + 2] != ":":
                colon = i + 1
    return f"the range of the loop at line {line}"


def declared_unset(symbol, text):
    """Whether the declaration TEXT of the local SYMBOL, of a plain type (or an array of one), gives it no
    value: "int n;", "int a, b = 2;" for a, "char name[8];"."""
    kind = symbol.type.strip_typedefs()
    while kind.code == gdb.TYPE_CODE_ARRAY:
        kind = kind.target().strip_typedefs()
    if kind.code not in UNSET_CODES:
        return False
    return re.search(rf"(?<![\w.>:]){re.escape(symbol.name)}\s*(\[[^\]]*\]\s*)*[;,]", text) is not None


def read_symbol(snap, symbol, frame, index):
    """The value of SYMBOL in FRAME; one that gdb cannot read is opaque, saying why. A method's this is
    its object, even where the object begins a block of several."""
    try:
        value = symbol.value(frame)
        if symbol.name == "this":
            return snap.decode_pointer(value, value.type.strip_typedefs(), index, symbol.name, block=False)
        return snap.decode(value, index, symbol.name)
    except (gdb.error, gdb.MemoryError, ValueError, RuntimeError) as problem:
        return opaque(str(symbol.type), None, f"gdb cannot read it at line {frame.find_sal().line}: {problem}")


# The library's members whose check a program fails, and its words for each: an index past the end,
# an element of an empty container.
CHECKED_MEMBERS = {"operator[]": "past", "at": "past", "front": "empty", "back": "empty", "top": "empty",
                   "pop": "empty", "pop_back": "empty", "pop_front": "empty"}


def checked_words(own, step):
    """What the library's check that failed under the program's frame OWN found, in the program's words:
    "reads past the end of v, which holds 3 elements (index 10)", "front() of q, which is empty"; None
    where the check is of no member the program called on a container of its frame."""
    frame, called = gdb.newest_frame(), None
    while frame is not None and frame != own:
        called, frame = frame, frame.older()
    if called is None or frame is None:
        return None
    member = library_function(called).rsplit("::", 1)[-1]
    if member not in CHECKED_MEMBERS:
        return None
    try:
        this = int(called.read_var("this"))
        index = int(called.read_var("__n")) if CHECKED_MEMBERS[member] == "past" else None
        args, locals_, _ = frame_symbols(own)
        addresses = ((symbol.name, symbol.value(own).address) for symbol in args + locals_)
        name = next((name for name, address in addresses if address is not None and int(address) == this), None)
    except (gdb.error, ValueError, RuntimeError):
        return None
    if name is None:
        return None
    frame_json = step["stack"][-1] if not step["stack"][-1].get("library") else step["stack"][-2]
    value = frame_json.get("locals", {}).get(name, frame_json.get("args", {}).get(name))
    held = len(value["elements"]) + value.get("more", 0) if isinstance(value, dict) and \
        isinstance(value.get("elements"), list) else None
    if CHECKED_MEMBERS[member] == "empty":
        return f"{member}() of {name}, which is empty"
    holds = f", which holds {held} element{'s' if held != 1 else ''}" if held is not None else ""
    return f"reads past the end of {name}{holds} (index {index})"


# The kinds of type whose value's JSON is never taken again from an earlier step: what a pointer or a
# reference leads to may be a variable of the innermost frame, written since.
FOLLOWED = (gdb.TYPE_CODE_PTR, gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF)


class Reading:
    """The reading of one step's variables into SNAP, each kept in KEEP with its bytes and those of the
    memory it was read from. A variable of KEPT (the last step's values) whose bytes are as they were
    is taken from it, with what its reading added to the snapshot's tables: where ALONE (only the
    innermost frame's variables can have been written since, Frames.left_alone), on its own bytes; else
    where the memory it was read from is as it was too (a tree's nodes, a vector's elements), which a
    value read through a pointer does not say. Once one variable is read again, only a value that names
    no other (no pointer, iterator or reference in it: a vector of numbers) is taken from KEPT: another
    could name what that one has changed."""

    SIZES = {}  # id of a variable's symbol -> the bytes of its type; None for a pointer or a reference

    def __init__(self, snap, kept, keep, alone, places=None, placing=None):
        self.snap, self.kept, self.keep, self.alone = snap, kept, keep, alone
        self.pending = False  # whether a value taken again holds iterators to resolve
        self.fresh = False  # whether a variable has been read again
        # (frame id, id of a variable's symbol) -> its address, as the last step found it (PLACES) and as
        # this one does (PLACING): a call's variables stay where its frame put them, so that their bytes
        # are read again without asking gdb for each variable's value first.
        self.places, self.placing = places or {}, placing if placing is not None else {}

    def value(self, symbol, frame, index, frame_id):
        """The value of SYMBOL in the gdb FRAME, the step's frame INDEX, whose trace id is FRAME_ID."""
        snap = self.snap
        address = None
        try:
            if id(symbol) not in self.SIZES:  # frame_symbols keeps each symbol: its id stays its own
                kind = symbol.type.strip_typedefs()
                # A variable-length array's size is its value's, read each time.
                self.SIZES[id(symbol)] = None if kind.code in FOLLOWED else "value" if kind.dynamic else kind.sizeof
            size = self.SIZES[id(symbol)]
            if size is not None:
                place = (frame_id, id(symbol))
                address = self.places.get(place)
                if address is None or size == "value":
                    value = symbol.value(frame)
                    address = None if value.address is None else int(value.address)
                    size = value.type.sizeof if size == "value" else size
                if address is not None:
                    self.placing[place] = address
                raw = None if address is None else \
                    gdb.selected_inferior().read_memory(address, size).tobytes()
            else:
                raw = None
        except (gdb.error, gdb.MemoryError, ValueError, RuntimeError):
            raw = None
        key = (frame_id, symbol.name, address if raw is not None else None)
        before = self.kept.get(key) if self.kept is not None and raw is not None else None
        if before is not None and before[0] == raw and (not self.fresh or names_nothing_kept(before)) and \
                (self.alone or before[4] is not None and before[4].same()):
            snap.add_again(before[2])
            self.pending = self.pending or before[3]
            self.keep[key] = before
            return before[1]
        self.fresh = True
        mark, made, unbounded, footprint = snap.mark(), Pending.made, snap.unbounded, len(snap.footprint)
        json = read_symbol(snap, symbol, frame, index)
        if raw is not None:
            # What it was read from, where that is all it was read from.
            led = tuple(snap.footprint[footprint:]) if snap.unbounded == unbounded else None
            # Whether it names nothing is worked out when first asked (a tree that changes at every step
            # is never asked, and its walk was a third of its reading).
            self.keep[key] = [raw, json, snap.added(mark), Pending.made != made,
                              Footprint(led) if led is not None else None,
                              False if Pending.made != made else None]
        return json


def names_nothing_kept(kept):
    """Whether the value of KEPT, an entry of Reading's KEPT, names no other (names_nothing), worked out
    once."""
    if kept[5] is None:
        kept[5] = names_nothing(kept[1])
    return kept[5]


# The fields by which a value names another: an iterator's container, a reference's or a pointer's target.
NAMING_FIELDS = ("of", "to", "target")

PLAIN_TYPES = frozenset(PLAIN)  # told apart by their types alone


def names_nothing(value):
    """Whether VALUE, a variable's JSON, names no other value: no pointer, iterator or reference in it,
    however deep."""
    if isinstance(value, list):
        if set(map(type, value)) <= PLAIN_TYPES:
            return True  # a container's numbers or texts, told apart without a call for each
        return all(not isinstance(item, (dict, list)) or names_nothing(item) for item in value)
    if isinstance(value, dict):
        if value.get("kind") in ("pointer", "iterator", "reference") or any(name in value for name in NAMING_FIELDS):
            return False
        return all(not isinstance(item, (dict, list)) or names_nothing(item) for item in value.values())
    return True


class Footprint:
    """The memory outside its own bytes that a value was read from (a tree's nodes, a vector's
    elements): its pieces ((address, bytes), ...) and what they held then. Where they lie close
    together, the memory from the first to the last is read in one piece and compared whole first."""

    SPAN = 1 << 20  # the most bytes read in one piece

    def __init__(self, pieces):
        self.pieces = pieces
        self.low = min((a for a, _ in pieces), default=0)
        high = max((a + n for a, n in pieces), default=0)
        self.spanned = high - self.low <= self.SPAN  # read from the first piece to the last, in one
        self.size = high - self.low
        self.held = self.read()  # what the memory held then, or None where it could not be read

    def read(self):
        """The memory from the first piece to the last where spanned, else the pieces' bytes joined; None
        where it cannot be read."""
        if not self.pieces:
            return b""
        inferior = gdb.selected_inferior()
        try:
            if self.spanned:
                return inferior.read_memory(self.low, self.size).tobytes()
            return b"".join(inferior.read_memory(a, n).tobytes() for a, n in self.pieces if n)
        except (gdb.error, gdb.MemoryError, ValueError):
            return None

    def pieces_of(self, span):
        """The pieces' bytes, from the memory SPAN read from the first to the last."""
        return b"".join(span[a - self.low:a - self.low + n] for a, n in self.pieces)

    @functools.cached_property
    def held_pieces(self):
        """The pieces' bytes when the value was read, of a spanned footprint."""
        return self.pieces_of(self.held)

    def same(self):
        """Whether the pieces hold what they held when the value was read."""
        now = self.read()
        if now is None or self.held is None:
            return False
        # Where spanned, memory between the pieces may have changed too: then the pieces alone.
        return now == self.held or self.spanned and self.pieces_of(now) == self.held_pieces


class StackReader:
    """Reads the stack of each step; keeps the frames deep in a recursion as they were last read."""

    def __init__(self, frames, source_lines, max_string, blocks):
        self.frames = frames  # the Frames that stepping follows
        self.blocks = blocks  # the program's new[] blocks
        self.source_lines = source_lines
        self.max_string = max_string
        self.middle_read = {}  # frame id -> the JSON of a frame deep in a recursion, read once
        # (frame id, name, address) -> [its bytes, its JSON, what its reading added to the snapshot's
        # tables, whether that JSON holds iterators to resolve, the Footprint of the memory it was read
        # from, or None where that memory is not all it was read from, and whether it names no other
        # value, None until asked]: the values read at the last step.
        self.kept = {}
        self.heap = []  # the objects made with new that the last step read (Snapshot.heap_objects)
        self.places = {}  # where the last step found each variable it read (Reading's places)
        self.declared = {}  # id of a local's symbol -> whether its declaration gives it no value

    def source_line(self, line):
        return self.source_lines[line - 1] if 0 < line <= len(self.source_lines) else ""

    def unset(self, symbol, entry):
        """Whether the local SYMBOL of the frame ENTRY was declared without a value and no line the frame
        has run since names it (which a write would)."""
        if id(symbol) not in self.declared:  # frame_symbols keeps each symbol: its id stays its own
            self.declared[id(symbol)] = declared_unset(symbol, self.source_line(symbol.line))
        if not self.declared[id(symbol)]:
            return False
        named = re.compile(rf"\b{re.escape(symbol.name)}\b")
        return not any(named.search(self.source_line(line)) for line in entry.left if line != symbol.line)

    def read(self, library=None, library_kind=None, alone=False):
        """The stack at this stop, outermost first; LIBRARY is the library's gdb frame of a sub-step,
        LIBRARY_KIND the kind of its header line (library.header_lines). ALONE says that since the last
        step only the innermost frame's own variables can have been written (Frames.left_alone): a value
        whose bytes are as they were is then what it was, in its own bytes and in any memory it leads to."""
        snap = Snapshot(self.max_string, self.blocks)
        pending = Pending.made
        kept, self.kept = self.kept, {}
        # A sub-step's values are the library's to mark (a heap's hole), so none is kept from it.
        places, self.places = self.places, {}
        reading = Reading(snap, kept if library is None else None, self.kept if library is None else {}, alone,
                          places, self.places)
        frames = self.frames.frames
        snap.frame_ids = [entry.id for entry in frames]
        stack, range_fors, middle_read = [], [], {}
        middles = set()  # the places in STACK of the frames read deep in a recursion: plain numbers alone
        # For each frame, the library's function that called it, where the library did (a comparator);
        # the outermost (main) has no frame of the program's own to be called from.
        called_by = [self.library_caller(entry.gdb_frame, frames[index - 1].gdb_frame) if index else None
                     for index, entry in enumerate(frames)]
        for index, entry in enumerate(frames):
            frame = entry.gdb_frame
            middle = OUTER_FRAMES_READ <= index < len(frames) - INNER_FRAMES_READ
            if middle and entry.id in self.middle_read:
                # A frame waiting deep in a recursion: its numbers as they were read when it was last
                # among the innermost ones.
                middles.add(len(stack))
                stack.append(self.middle_read[entry.id])
                middle_read[entry.id] = self.middle_read[entry.id]
                continue
            args_symbols, local_symbols, loops = frame_symbols(frame)
            this = next((symbol.value(frame).dereference() for symbol in args_symbols if symbol.name == "this"), None)
            function = frame.name()
            if (function or "").startswith("operator()") or "::{lambda(" in (function or ""):
                # A lambda's call operator: of no class of a name in main ("operator()"), of
                # "Team::rank()::{lambda(...)#1}" in a function of a class.
                function = f"your lambda at line {gdb.find_pc_line(function_block(frame.block()).start).line}"
            # A constructor's object holds whatever was there until its first line, the members'
            # initialisers, has run.
            constructing = this is not None and is_constructor(function) and not entry.left
            args = {}
            for symbol in args_symbols:
                if symbol.name.startswith("__"):
                    continue  # made by the compiler (__in_chrg)
                if middle and symbol.type.strip_typedefs().code not in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL):
                    continue
                if symbol.name == "this" and constructing:
                    args["this"] = {"kind": "object", "constructing": True, "members": {}}
                    continue
                args[symbol.name] = reading.value(symbol, frame, index, entry.id)
            step_frame = {"function": function, "id": entry.id, "line": self.frames.line(frame), "args": args,
                          "locals": {}}
            if called_by[index]:
                step_frame["by"] = called_by[index]
            unnamed = unnamed_parameters(frame, args_symbols)
            if unnamed:
                step_frame["parameters"] = unnamed
            if middle:
                # Deep in a recursion, a frame between the outermost and the innermost ones shows its
                # arguments of plain numbers only, so that a step costs about the same at any depth.
                step_frame["locals_unread"] = True
                middle_read[entry.id] = step_frame
                middles.add(len(stack))
                stack.append(step_frame)
                continue
            # What the line declares is the library's to make while the library works on the line (a
            # sub-step, or a comparator it calls): a set made from a list of keys is shown as it is made.
            in_library = library is not None and index == len(frames) - 1 or index < len(frames) - 1 and \
                called_by[index + 1] is not None
            for symbol in local_symbols:
                made_now = in_library and symbol.line == entry.line
                if symbol.line not in entry.left and not made_now:
                    continue  # its declaration has not run yet: its memory holds whatever was there
                if symbol.line == entry.line and not made_now and (
                        not LOOP_HEAD.match(self.source_line(symbol.line)) or entry.before[0] is not None and
                        entry.before[0] < entry.line):
                    # A loop's body about to declare it again, or a loop come to from above, about to
                    # start: what its memory holds is the last pass's.
                    continue
                if self.unset(symbol, entry):
                    step_frame["locals"][symbol.name] = {"kind": "unset", "type": str(symbol.type)}
                    continue
                step_frame["locals"][symbol.name] = reading.value(symbol, frame, index, entry.id)
            if "__for_begin" in loops and loops["__for_begin"][1] in entry.left:
                range_fors.append((step_frame, index, frame, loops))
            stack.append(step_frame)
        self.middle_read = middle_read
        for step_frame, index, frame, loops in range_fors:
            step_frame["loop"] = self.loop(snap, index, frame, loops)
        if library is not None:
            stack.append(self.library_entry(snap, library, library_kind))
        if Pending.made != pending or reading.pending:
            # An iterator to resolve is in a frame read whole: those deep in a recursion hold none.
            resolved = [frame if index in middles else snap.resolve(frame) for index, frame in enumerate(stack)]
        else:
            resolved = stack
        self.heap = snap.heap_objects()
        return resolved

    @staticmethod
    def library_caller(frame, outer):
        """The library's function that the program's frame OUTER called and that called FRAME, the
        program's (std::sort, of a comparator), or None where OUTER called FRAME itself (or is not among
        FRAME's callers)."""
        caller, older = None, frame.older()
        while older is not None and older != outer:
            caller, older = older, older.older()
        return library_function(caller) if caller is not None and older is not None else None

    def loop(self, snap, index, frame, loops):
        """A range-for's hidden iterator: the loop's place in its range. A range that no frame holds is
        read as the source writes it."""
        symbol, line = loops["__for_begin"]
        begin = symbol.value(frame)
        begin_type = begin.type.strip_typedefs()
        if begin_type.code == gdb.TYPE_CODE_PTR:
            loop = Pending(int(begin), element_size=begin_type.target().strip_typedefs().sizeof or 1)
        else:
            reader = find_reader(str(begin_type.unqualified()), False)
            loop = reader.read(snap, begin, index, "__for_begin").json if reader else {"kind": "iterator",
                                                                                            "unknown": True}
        if "__for_range" in loops:
            target = loops["__for_range"][0].value(frame)
            if target.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                target = target.referenced_value()
            if int(target.address) not in snap.places:
                snap.decode(target, index, range_text(self.source_lines, line))
        return loop

    def library_entry(self, snap, frame, kind):
        """A sub-step's library frame: its function, the calls of the library that led to it, the
        container it works on, its own numbers (a sift's indices), and what it holds aside."""
        calls = self.frames.library_calls(frame)
        entry = {"function": strip_templates(frame.function().name), "id": self.frames.library_id(frame),
                 "library": True, "calls": [name for name, _ in calls]}
        entry.update(library_frame(snap, frame, [outer for _, outer in calls], kind, len(self.frames.frames)))
        return entry
