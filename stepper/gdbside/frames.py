# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Stepping through the program's own code and keeping its frames apart: the
frames of the program's source, which one is the same call as a step before,
what lines each has left, and the ids of calls, the library's too.
"""

import re
import signal
from dataclasses import dataclass, field

import gdb

from .library import library_function


# What gdb says when the program runs another program in its place.
EXECUTING = re.compile(r"is executing new program: (.+)")


@dataclass
class Frame:
    """One call of the program's own code: its gdb frame, the line it was last on, the lines it has
    left (whose declarations have run), and its id in the trace."""

    gdb_frame: object
    id: int
    line: object = None
    left: set = field(default_factory=set)


class Frames:
    """The program's frames, outermost first, as the step before left them, and the stepping that
    moves them."""

    def __init__(self, source):
        self.source = source  # the path of the program's source, as gdb names it
        self.frames = []
        self.next_id = 1
        self.library_ids = []  # (gdb frame, id) of the library frames of the current line's sub-steps
        self.last_stop = None
        self.replaced_by = None  # the program that an exec put in the program's place, once one has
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
            frame = frame.older()
        frames.reverse()
        return frames, newest

    def follow(self, frames):
        """Updates what each frame has executed, for the step that FRAMES show. A frame is the one of
        the step before when it and every frame outside it are; a new call at the same depth is new."""
        kept = []
        for index, frame in enumerate(frames):
            if index < len(self.frames) and self.frames[index].gdb_frame == frame:
                kept.append(self.frames[index])
            else:
                break
        for frame in frames[len(kept):]:
            kept.append(Frame(gdb_frame=frame, id=self.next_id))
            self.next_id += 1
        innermost = kept[-1]
        line = frames[-1].find_sal().line
        if innermost.line is not None and innermost.line != line:
            innermost.left.add(innermost.line)
        innermost.line = line
        if len(kept) != len(self.frames) or any(a is not b for a, b in zip(kept, self.frames)):
            self.library_ids = []
        self.frames = kept

    def same(self, frames):
        """Whether FRAMES are the frames the step before left."""
        return [entry.gdb_frame for entry in self.frames] == frames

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

    # -- stepping --------------------------------------------------------------------------------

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
        """Whether FRAME is of the program's own code."""
        sal = frame.find_sal()
        return sal.symtab is not None and sal.symtab.fullname() == self.source

    def in_own_code(self):
        return self.is_own(gdb.newest_frame())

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

    def advance(self, halted):
        """Steps to the next line of the program's own code, unless HALTED() says the recording is over.
        Code with line information that is not the program's (libc's, where its debug information is
        installed) is run to its return."""
        self.execute("step")
        while not halted() and self.replaced_by is None and self.running() and not self.stopped_by_signal() and \
                not self.in_own_code():
            frames, _ = self.program_frames()
            if not frames:
                return  # main has returned
            try:
                self.execute("finish")
            except gdb.error:
                return
            if self.replaced_by is None and self.running() and not self.stopped_by_signal() and self.in_own_code():
                self.execute("step")
