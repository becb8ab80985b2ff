# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The limits of one recording, as a value passed down to everything that
records: the steps, the time, the output kept, the memory, and the stack the
program runs on. Only the command line reads them from the environment.
"""

import dataclasses
from dataclasses import dataclass

# What each limit bounds: its unit, its words, and the environment variable that sets it.
BOUNDS = {
    "steps": ("steps", "the steps recorded", "DEMOS_TRACE_MAX_STEPS"),
    "seconds": ("s", "the time of the recording", "DEMOS_TRACE_MAX_SECONDS"),
    "output": ("bytes", "the output kept", "DEMOS_TRACE_MAX_OUTPUT"),
    "error": ("bytes", "standard error", "DEMOS_TRACE_MAX_OUTPUT"),  # bounded as the output is
    "memory": ("MiB", "the memory of the program, gdb and the recorder", "DEMOS_TRACE_MAX_MEMORY"),
    "trace": ("MiB", "the size of the trace", "DEMOS_TRACE_MAX_TRACE"),
}
STACK_VARIABLE = "DEMOS_TRACE_STACK_KIB"
FIELDS = ("steps", "seconds", "output", "memory", "trace")  # the bounds that are fields of Limits


@dataclass(frozen=True)
class Limits:
    """How far one recording may go. The stack is small, so that recursion without end exhausts it
    (about 190 calls of a traversal deep) long before the time limit."""

    steps: int = 100_000
    seconds: int = 30
    output: int = 1 << 20  # bytes
    memory: int = 768  # MiB
    trace: int = 64  # MiB: the steps as the recorder writes them
    stack_kib: int = 16
    # How a learner raises a limit, by its name, where not by its variable (a studio's own words).
    raised_by: dict = dataclasses.field(default_factory=dict)

    @property
    def stack_bytes(self):
        return self.stack_kib * 1024

    @property
    def trace_bytes(self):
        return self.trace << 20

    @property
    def file_bytes(self):
        """The largest file the program may write (its output included): past it the system stops the
        program with SIGXFSZ, so that a run cannot fill the disk with one file."""
        return max(64 << 20, 4 * self.output)

    @classmethod
    def from_environment(cls, environ):
        """The limits that ENVIRON's variables set (BOUNDS, STACK_VARIABLE), the defaults for the rest."""
        values = {name: int(environ[variable]) for name, (_, _, variable) in BOUNDS.items()
                  if variable in environ and name in FIELDS}
        if STACK_VARIABLE in environ:
            values["stack_kib"] = int(environ[STACK_VARIABLE])
        return cls(**values)

    def to_json(self):
        return dataclasses.asdict(self)

    @classmethod
    def from_json(cls, value):
        return cls(**value)

    def cut_sentence(self, name, line):
        """The sentence that a run cut by the limit NAME at LINE ends with."""
        unit, what, variable = BOUNDS[name]
        value = getattr(self, "output" if name == "error" else name)
        how = self.raised_by.get(name) or f"{variable} raises it"
        where = f"at line {line}" if line else "before its first step"  # no step recorded: no line
        return f"the run was cut {where}: it reached the limit of {value} {unit} on {what}; {how}"
