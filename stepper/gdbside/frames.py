# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The breakpoints on the program's own lines, and its frames kept apart: the
frames of the program's source, which one is the same call as a step before,
what lines each has left, which lines write only their own frame, and the
ids of calls, the library's too.
"""

import re
import signal
from dataclasses import dataclass, field

import gdb

from .library import LIBRARIES_READ, function_block, library_function, read_libraries


# A constructor, a destructor or an assignment of the class it names (group 1), as gdb names it.
SPECIAL_MEMBER = re.compile(r"(?:.*::)?(\w+)::(?:~?\1|operator=)\(")

# What gdb says when the program runs another program in its place.
EXECUTING = re.compile(r"is executing new program: (.+)")


# An instruction that jumps to an address it names, and one after which the next is not run.
JUMP = re.compile(r"j\w*\s+(0x[0-9a-f]+)")
NO_FALL_THROUGH = re.compile(r"(jmp|ret|ud2|hlt)\b")
# The instructions that may write memory other than the frame's own, whatever their operands; and those
# that never write the memory they name.
WRITES_ANYWHERE = ("rep", "stos", "movs", "cmpxchg", "xchg", "lock", "xadd", "syscall", "int", "enter")
NEVER_WRITES = ("cmp", "test", "lea", "bt", "nop", "prefetch", "j", "push", "ucomis", "comis", "pcmp")
# A memory operand in the frame: an offset from the frame's base, not indexed (an index may run past it).
IN_FRAME = re.compile(r"^-?(0x[0-9a-f]+)?\(%rbp\)$")


def writes_outside_frame(text):
    """Whether the instruction TEXT (gdb's AT&T form) calls or may write memory outside its frame's own
    variables: a store through a pointer, into a global, past an index."""
    mnemonic, _, operands = text.partition(" ")
    if mnemonic.startswith(WRITES_ANYWHERE):
        return True
    last = operands.split("#", 1)[0].strip().rsplit(",", 1)[-1].strip() if "(" in operands or ":" in operands else ""
    if not last or "(" not in last and ":" not in last or mnemonic.startswith(NEVER_WRITES):
        return False
    return IN_FRAME.match(last) is None


CALL = re.compile(r"call\w*\s+(0x[0-9a-f]+)")


def function_code(address):
    """The instructions of the function with debug information that holds ADDRESS, or None."""
    try:
        block = function_block(gdb.block_for_pc(address))
        return gdb.selected_frame().architecture().disassemble(block.start, block.end - 1) if block else None
    except (gdb.error, AttributeError, RuntimeError):
        return None


def leaves_alone(text, known):
    """Whether the instruction TEXT writes no memory but its frame's own, and calls only functions that
    write none but theirs (KNOWN: a function's address -> whether it does, filled as they are read)."""
    call = CALL.match(text)
    if call:
        return writes_nothing(int(call.group(1), 16), known)
    if text.startswith("call") or text.startswith("j") and not JUMP.match(text):
        return False  # a call or a jump through a pointer
    return not writes_outside_frame(text)


def writes_nothing(address, known):
    """Whether the function at ADDRESS (the library's vector::operator[], size(), an iterator's *) writes
    no memory but its own frame's, nor calls one that does: known from its code, where gdb has it."""
    if address not in known:
        known[address] = False  # while it is read: a call back to it is not taken as harmless
        code = function_code(address)
        known[address] = code is not None and all(leaves_alone(i["asm"].strip(), known) for i in code)
    return known[address]


def still_lines(code, known):
    """The lines of a function, by its instructions CODE, whose code writes no memory but its frame's own
    variables and calls only functions that write none (i++, key = v[i], it != s.end()): a step from
    one of them leaves every value of the program as it was, but those of its own frame. KNOWN is
    writes_nothing's."""
    lines, moving = set(), set()
    for instruction in code:
        line = gdb.find_pc_line(instruction["addr"]).line
        lines.add(line)
        if not leaves_alone(instruction["asm"].strip(), known):
            moving.add(line)
    return lines - moving


def reached_apart(code, pcs):
    """Of PCS, the starts of the line-table entries of a function, by its instructions CODE, those that
    the program can come to from another line than their own: by a jump from it, or by running on from
    its code (a call's return included). A step never stops at the others, which go on with a line
    already begun (a loop's test after its increment, the rest of a line after a call). None where the
    function jumps to an address it does not name (a switch's table), or where gdb has not its code: then
    any may be reached."""
    if code is None:
        return None
    comes_from = {}  # an address -> the lines of the code that goes on to it
    for instruction in code:
        text = instruction["asm"].lstrip()
        line = gdb.find_pc_line(instruction["addr"]).line
        found = JUMP.match(text)
        if found:
            comes_from.setdefault(int(found.group(1), 16), set()).add(line)
        elif text.startswith("j"):
            return None  # an indirect jump
        end = instruction["addr"] + instruction["length"]
        if not NO_FALL_THROUGH.match(text):
            # A call's return too: to the same line, it goes on with the line (a step stops at a call's
            # return only where that begins another line).
            comes_from.setdefault(end, set()).add(line)
    return {pc for pc in pcs if comes_from.get(pc, {None}) != {gdb.find_pc_line(pc).line}}


class LineStop(gdb.Breakpoint):
    """A breakpoint at the start of a line of the program's own code, which takes the step there in its
    stop method: ON_LINE() says whether to stop the program (only to end the recording)."""

    def __init__(self, address, on_line):
        super().__init__(f"*{address}", internal=True)
        self.on_line = on_line

    def stop(self):
        return self.on_line()


class Entry(gdb.Breakpoint):
    """A breakpoint at a function's very first instruction, which only a call runs: it notes the frame
    that the call makes, so that two calls one after the other at one place of the stack (a
    comparator that std::sort calls again and again) are two calls, not one. It never stops."""

    def __init__(self, frames, address):
        super().__init__(f"*{address}", internal=True)
        self.frames = frames

    def stop(self):
        self.frames.entered.append(gdb.newest_frame())
        return False


@dataclass
class Frame:
    """One call of the program's own code: its gdb frame, the line it was last on, the lines it has
    left (whose declarations have run), and its id in the trace."""

    gdb_frame: object
    id: int
    line: object = None
    left: set = field(default_factory=set)
    raw: object = None  # the line of its last stop as gdb gives it (a statement's own line, not its first)

    before: tuple = (None, frozenset())  # line and left as they were before the last stop

    def restore(self):
        """Puts the frame back as it was before the last stop: one that is not a step of its own."""
        self.line, self.left = self.before[0], set(self.before[1])


class Frames:
    """The program's frames, outermost first, as the step before left them, and the breakpoints that
    take its steps."""

    def __init__(self, source, spans, lines):
        self.source = source  # the path of the program's source, as gdb names it
        self.spans = spans  # the statements over several lines (text.statement_spans)
        self.lines = lines  # the source's lines
        self.made_by_compiler = {}  # a function's first address -> whether the compiler wrote it
        self.entered = []  # the frames of the calls of the program's functions since the last step
        self.code_lines = None  # the lines of the source that have code, once a stop has read them
        self.closing_lines = {}  # a function's first address -> the line of its closing brace
        self.frames = []
        self.next_id = 1
        self.library_ids = []  # (gdb frame, id) of the library frames of the current line's sub-steps
        self.last_stop = None
        self.replaced_by = None  # the program that an exec put in the program's place, once one has
        self.still = set()  # (a function's first address, a line) whose code writes only its frame's variables
        self.harmless = {}  # a function's address -> whether it writes no memory but its own frame's
        gdb.events.stop.connect(self.on_stop)

    def on_stop(self, event):
        self.last_stop = event

    def program_frames(self):
        """The gdb frames of the program's own code, outermost first, and the newest frame."""
        frames = []
        frame = gdb.newest_frame()
        newest = frame
        while frame is not None:
            if self.is_own(frame):
                frames.append(frame)
            elif not LIBRARIES_READ and gdb.solib_name(frame.pc()) is not None:
                # In a shared library (the program's code called back from it), which gdb has neither the
                # symbols of nor unwinds as it must: read, and the stack walked again.
                read_libraries()
                return self.program_frames()
            frame = frame.older()
        frames.reverse()
        return frames, newest

    def follow(self, frames):
        """Updates what each frame has executed, for the step that FRAMES show. A frame is the one of
        the step before when it and every frame outside it are; a new call at the same depth is new."""
        kept = []
        for index, frame in enumerate(frames):
            if index < len(self.frames) and self.frames[index].gdb_frame == frame and \
                    not any(entered == frame for entered in self.entered):
                kept.append(self.frames[index])
            else:
                break
        self.entered = []
        for frame in frames[len(kept):]:
            kept.append(Frame(gdb_frame=frame, id=self.next_id))
            self.next_id += 1
        innermost = kept[-1]
        line = self.line(frames[-1])
        innermost.before = innermost.line, frozenset(innermost.left)
        if innermost.line is not None and innermost.line != line:
            innermost.left.add(innermost.line)
            if innermost.line < line:
                # Lines without code that the frame went past ("int n;") have run too.
                code = self.lines_with_code(frames[-1])
                innermost.left.update(number for number in range(innermost.line + 1, line) if number not in code)
        innermost.line = line
        innermost.raw = frames[-1].find_sal().line
        if len(kept) != len(self.frames) or any(a is not b for a, b in zip(kept, self.frames)):
            self.library_ids = []
        self.frames = kept

    def line(self, frame):
        """The line FRAME is on, as the trace names it: a statement over several lines by its first."""
        line = frame.find_sal().line
        span = self.spans.get(line)
        return span[0] if span else line

    def lines_with_code(self, frame):
        """The lines of the program's source that the line table gives code to."""
        if self.code_lines is None:
            symtab = frame.find_sal().symtab
            self.code_lines = set(symtab.linetable().source_lines()) if symtab is not None else set()
        return self.code_lines

    def at_closing_line(self, frame):
        """Whether FRAME stands on its function's closing brace, the line of its highest code, where
        the compiler also puts code of other statements (a list's temporaries made and destroyed)."""
        block = function_block(frame.block())
        if block is None:
            return False
        if block.start not in self.closing_lines:
            symtab = frame.find_sal().symtab
            lines = [entry.line for entry in symtab.linetable() if block.start <= entry.pc < block.end and
                     entry.line] if symtab is not None else []
            self.closing_lines[block.start] = max(lines, default=None)
        return frame.find_sal().line == self.closing_lines[block.start]

    def same(self, frames, depth=None):
        """Whether FRAMES are the frames the step before left (or its outermost DEPTH of them)."""
        return [entry.gdb_frame for entry in self.frames[:depth]] == frames

    def returned_to(self, frames):
        """Whether FRAMES are the outer ones of those the step before left: a function the library
        called has returned into it."""
        return 0 < len(frames) < len(self.frames) and [entry.gdb_frame for entry in self.frames[:len(frames)]] == frames

    def ids(self):
        return tuple(entry.id for entry in self.frames)

    def library_id(self, frame):
        """The id of the library's FRAME: the same for every sub-step of one call."""
        for known, frame_id in self.library_ids:
            if known == frame:
                return frame_id
        self.library_ids.append((frame, self.next_id))
        self.next_id += 1
        return self.next_id - 1

    def library_calls(self, frame):
        """The library's frames from the one the program called to FRAME, outermost first: (name, gdb
        frame)."""
        calls = []
        while frame is not None and frame != self.frames[-1].gdb_frame:
            calls.append((library_function(frame), frame))
            frame = frame.older()
        calls.reverse()
        return calls

    # -- the run ----------------------------------------------------------------------------------

    def stopped_by_signal(self):
        """The name of the signal that stopped the program at its last stop, or None."""
        event = self.last_stop
        if isinstance(event, gdb.SignalEvent):
            return event.stop_signal
        return None

    @staticmethod
    def running():
        return bool(gdb.selected_inferior().pid)

    def is_own(self, frame):
        """Whether FRAME is of the program's own code: its source's, and not a copy constructor, a
        destructor or an assignment that the compiler wrote for a class of it."""
        sal = frame.find_sal()
        if sal.symtab is None or sal.symtab.fullname() != self.source:
            return False
        function = frame.function()
        return function is None or not self.written_by_compiler(function)

    def written_by_compiler(self, function):
        """Whether the function symbol FUNCTION is a special member the compiler wrote: gdb puts it on
        the line of its class's head ("struct Course {"), where no code of the program's stands."""
        start = int(function.value().address)
        if start not in self.made_by_compiler:
            found = SPECIAL_MEMBER.match(function.name or "")
            text = self.lines[function.line - 1] if 0 < function.line <= len(self.lines) else ""
            self.made_by_compiler[start] = found is not None and re.search(
                rf"\b(struct|class)\s+{re.escape(found.group(1))}\b", text) is not None
        return self.made_by_compiler[start]

    def break_on_own_lines(self, on_line):
        """Sets a breakpoint at the start of each line of the program's own functions, main's too, that
        a step stops at: each of a function's lines past its prologue (where gdb's own breakpoint on a
        function puts the first). Each calls ON_LINE(), which takes the step and says whether to stop
        the program; so the run goes on inside one `continue`, without a command between two steps.
        At each function's very first instruction, an Entry notes the call."""
        main = gdb.lookup_global_symbol("main")
        symtab, main_start = main.symtab, int(main.value().address)
        main_thread = gdb.selected_thread().global_num
        lines = {}  # a function's first address -> its symbol and the addresses of its lines
        for entry in symtab.linetable():
            block = function_block(gdb.block_for_pc(entry.pc)) if entry.line else None
            # Not the functions the compiler makes to build the global objects (_GLOBAL__...).
            if block is not None and not block.function.name.startswith("_"):
                lines.setdefault(block.start, (block.function, set()))[1].add(entry.pc)
        for start, (function, pcs) in lines.items():
            if self.written_by_compiler(function):
                continue
            # Where a step into it stops, past its prologue: GCC's line note after the prologue, the
            # next after the function's first (on the function's head again where its members'
            # initialisers stand there).
            after_prologue = min((pc for pc in pcs if pc > start), default=None)
            if after_prologue is None:
                continue
            code = function_code(start)
            reached = reached_apart(code, pcs)
            # The first is where each call arrives, from its prologue (on the same line for a lambda).
            for pc in sorted(pc for pc in pcs if pc == after_prologue or pc > after_prologue and
                             (reached is None or pc in reached)):
                LineStop(pc, on_line).thread = main_thread  # the other threads run freely, unrecorded
            if start != main_start:
                Entry(self, start).thread = main_thread
            self.still.update((start, line) for line in still_lines(code or [], self.harmless))

    def same_calls(self, frames):
        """Whether FRAMES are the outermost of the frames the step before left, the innermost of them not
        a new call in the place of one (Entry)."""
        return 0 < len(frames) <= len(self.frames) and self.same(frames, len(frames)) and \
            not any(entered == frames[-1] for entered in self.entered)

    def left_alone(self, frames):
        """Whether FRAMES, the program's own at this stop, are the last step's, come from a line of the
        innermost that writes only that frame's own variables (still_lines), with one thread: every
        value but those of that frame is as it was at the last step."""
        if len(frames) != len(self.frames) or not self.same_calls(frames):
            return False
        innermost = self.frames[-1]
        block = function_block(frames[-1].block())
        return block is not None and (block.start, innermost.raw) in self.still and \
            len(gdb.selected_inferior().threads()) == 1

    def continues_line(self, frames):
        """Whether FRAMES, at the start of a line, go on with the line their innermost frame stood on at
        its last stop: the same call, come back to the same line, which a step does not stop at (the
        compiler gives a line several pieces of code: a loop's test and its increment)."""
        return self.same_calls(frames) and self.frames[len(frames) - 1].raw == frames[-1].find_sal().line

    def in_main(self, frames):
        """Whether FRAMES are of main's run: its frame outermost, the one the recording began in (not a
        global object's destructor, run after main)."""
        return bool(frames) and bool(self.frames) and frames[0] == self.frames[0].gdb_frame

    def execute(self, command):
        """Runs the gdb COMMAND that moves the program, and notes an exec that it met (catch exec)."""
        said = gdb.execute(command, to_string=True)
        found = EXECUTING.search(said)
        if found:
            self.replaced_by = found.group(1).strip()

    @staticmethod
    def exit_status():
        """The program's exit status, once it has ended by returning or exiting, or None."""
        try:
            return int(gdb.parse_and_eval("$_exitcode"))
        except (gdb.error, ValueError):
            return None

    def exit_signal(self):
        """The name of the signal the program died of, once it has, or None."""
        try:
            number = int(gdb.parse_and_eval("$_exitsignal"))
        except (gdb.error, ValueError):
            return None
        return signal.Signals(number).name if number in signal.valid_signals() else f"signal {number}"
