# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Records a C++ program's run step by step under gdb and draws it as a page.

    draft = stepper.Draft(source_text)
    recording = stepper.record(source_text, name, origin, stepper.Limits(), each_step=draft.add)
    run = stepper.analyse(recording.trace, picture)
    page = stepper.render(run, origin, links=about, draft=draft)

record builds and runs the program (CompileError, RecordingError), and gives
each step to the Draft as it reads it, which draws what the page draws of
each step while the run goes on; its Recording holds the trace's text and the
trace as load reads it; lint
gives the compiler's diagnostics alone, PrecompiledHeaders keeps the
standard headers that record's builds may share (a server's), load
reads a trace's text (FORMAT.md), analyse works out what the trace shows
(pure), render makes the page's HTML and its stills (its drawings laid out by a
Dot, which may run dot in a sandbox, and raises DrawingError); the three hold Python's full
collections back while they work (collector_held, which a caller doing all three holds around them,
so that none walks the trace in between). A Sandbox (where
sandbox_available()) runs each command of a run in bubblewrap; open_written and
write_together read and write the files of a run and of a server's state.
The command line is `python3 stepper COMMAND ...` (__main__.py). This front is
the only way in for the commands and the studio; the package's folders are
recording/, gdbside/, explaining/ and drawing/.
"""

from .drawing import kinds  # noqa: F401  (fills the table of the kinds of value that the rest reads)
from .collector import collector_held
from .drawing.graphviz import Dot, DrawingError
from .drawing.page import Draft, Page, render
from .explaining.analysis import Picture, Run, analyse
from .explaining.describe import text as steps_text
from .recording.driver import INPUT_BYTES, CompileError, Recording, RecordingError, lint, record
from .recording.files import open_written, write_together
from .recording.limits import Limits
from .recording.precompiled import PrecompiledHeaders
from .recording.processes import MemoryGuard
from .recording.sandbox import Confined, Sandbox
from .recording.sandbox import available as sandbox_available
from .text import NAME_PATTERN, NAME_RULE
from .trace import Trace, load

__all__ = ["collector_held", "CompileError", "Confined", "Dot", "Draft", "DrawingError", "Limits", "MemoryGuard", "NAME_PATTERN", "NAME_RULE", "Page",
           "INPUT_BYTES", "Picture", "PrecompiledHeaders", "Recording", "RecordingError", "Run", "Sandbox", "Trace", "analyse", "lint",
           "load", "open_written", "record", "render", "sandbox_available", "steps_text", "write_together"]
