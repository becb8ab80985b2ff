# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""How a recording ends, for the Recorder: the last step after main, with
the exit status and what new made and delete never released; a fault at a
signal, in the program's words; a death the debugger could not stop at; an
exec; an end before main.
"""

import os

import gdb

from ..recording import job as jobs
from ..recording.faults import STDERR_KEPT, signal_sentence
from ..text import decode_bytes, strip_templates
from ..trace import program_frames
from .library import read_libraries
from .stack import checked_words


class Finished(Exception):
    """The recording is over: RESULT (job.py) says how."""

    def __init__(self, result):
        super().__init__(result.get("outcome"))
        self.result = result


class Endings:
    """The ends of a recording (the Recorder's: its frames, output, blocks and steps file, writer.py)."""

    def write_end(self, line, **more):
        """Writes the run's last step, at LINE, with its exit status and MORE; returns how it ended."""
        self.write_held()
        status = self.frames.exit_status()
        if self.blocks.objects:
            # What new made and delete never released, as a leak checker names it: by address and size.
            more["unreleased"] = [{"address": address, "bytes": size} for address, size in self.blocks.objects.items()]
        end = {"event": "end", "line": line, "out": self.output.take(), "written": self.output.written, "stack": [],
               "end": {"status": status, **more}}
        if self.input.path:
            end["read"] = self.input.read  # what it had read when it ended
        self.steps_file.write(end, packed=False)
        return {"outcome": "ended", "status": status}

    def fault(self, signal_name):
        """Records the step where a signal stopped the program, and ends the recording as a fault."""
        self.stopping = True
        read_libraries()  # the frames of the library and the C library it stopped in, named and unwound
        frames, _ = self.frames.program_frames()
        stderr_text = ""
        if os.path.exists(self.job.path(jobs.STDERR)):
            with open(self.job.path(jobs.STDERR), "rb") as err:
                stderr_text = decode_bytes(err.read(STDERR_KEPT))
        stack_exhausted = False
        if signal_name == "SIGSEGV":
            try:
                address = int(gdb.parse_and_eval("$_siginfo._sifields._sigfault.si_addr"))
                pointer = int(gdb.parse_and_eval("$sp"))
                stack_exhausted = abs(address - pointer) < 1 << 16
            except gdb.error:
                pass
        line = frames[-1].find_sal().line if frames else 0
        function = strip_templates(frames[-1].name() or "?") if frames else "?"
        step = {"event": "fault", "line": line, "out": "", "written": self.output.written, "stack": []}
        if frames and not stack_exhausted:
            self.frames.follow(frames)
            try:
                step = self.step()
            except gdb.error:
                pass  # the state at a fault may be beyond reading: the stack of names still tells
        words = checked_words(frames[-1], step) if frames and step["stack"] and signal_name == "SIGABRT" else None
        sentence = signal_sentence(signal_name, line, function, stderr_text, len(frames), stack_exhausted,
                                   self.limits.stack_kib, self.limits.file_bytes, words)
        if not step["stack"] and frames:
            step["stack"] = [{"function": f.name(), "id": 0, "line": f.find_sal().line, "args": {}, "locals": {}}
                             for f in (frames if len(frames) <= 12 else frames[:6] + frames[-6:])]
        step["event"] = "fault"
        step["fault"] = {"signal": signal_name, "sentence": sentence, "depth": len(frames)}
        if stderr_text:
            step["fault"]["stderr"] = stderr_text
        self.finish_with(step, sentence)

    def ending_step(self, event, **fields):
        """The step that ends the recording where the program can no longer be read: the last step's
        state, with what the program wrote since."""
        self.write_held()
        last = self.last_step or {"line": 0, "stack": []}
        return dict(last, event=event, out=self.output.take(), written=self.output.written, **fields)

    def where(self):
        """Where the last step stood: its line, and its innermost frame of the program's own code."""
        self.write_held()
        last = self.last_step or {"line": 0, "stack": []}
        frames = program_frames(last)
        return last["line"], strip_templates(frames[-1]["function"]) if frames else "?"

    def finish_with(self, step, sentence):
        """Writes STEP, the fault that ends the recording, and ends it with SENTENCE."""
        self.write_held()
        self.stopping = True
        self.steps_file.write(step)
        raise Finished({"outcome": "fault", "sentence": sentence})

    def killed(self, signal_name):
        """The program died of a signal it did not stop at (SIGKILL, an alarm's SIGALRM): a fault."""
        line, function = self.where()
        sentence = (f"stopped by the signal {signal_name} after line {line} in {function}, the last line recorded: "
                    "it ended the program where the debugger could not stop it")
        self.finish_with(self.ending_step("fault", fault={"signal": signal_name, "sentence": sentence}), sentence)

    def replaced(self, program):
        """The program ran PROGRAM in its place (an exec): the recording, which follows no other
        program, ends there."""
        line, function = self.where()
        sentence = (f"stopped at line {line} in {function}: the program ran {program} in its own place (an exec), "
                    "which the recording does not follow")
        self.finish_with(self.ending_step("fault", fault={"exec": program, "sentence": sentence}), sentence)

    def before_main(self):
        """The program ended before main, in its global objects' constructors: its last step says so."""
        died = self.frames.exit_signal()
        if died:
            sentence = f"stopped by the signal {died} before main, while the program's global objects were made"
            self.finish_with(self.ending_step("fault", fault={"signal": died, "sentence": sentence}), sentence)
        raise Finished(self.write_end(0, before_main=True))
