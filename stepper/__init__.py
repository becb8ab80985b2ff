# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Records a C++ program's run step by step under gdb and draws it as a page.

    recording = stepper.record(source_text, name, origin, stepper.Limits())
    run = stepper.analyse(stepper.load(recording.text), picture)
    page = stepper.render(run, origin, links=about)

record builds and runs the program (CompileError, RecordingError), lint
gives the compiler's diagnostics alone, PrecompiledHeaders keeps the
standard headers that record's builds may share (a server's), load
reads a trace's text (FORMAT.md), analyse works out what the trace shows
(pure), render makes the page's HTML and its stills (its drawings laid out by a
Dot, which may run dot in a sandbox, and raises DrawingError). The command line is
`python3 stepper COMMAND ...` (__main__.py).
"""

from . import kinds  # noqa: F401  (fills the table of the kinds of value that the rest reads)
from .analysis import Picture, Run, analyse
from .graphviz import Dot, DrawingError
from .limits import Limits
from .page import Page, render
from .precompiled import PrecompiledHeaders
from .recording import CompileError, Recording, RecordingError, lint, record
from .trace import Trace, load

__all__ = ["CompileError", "Dot", "DrawingError", "Limits", "Page", "Picture", "PrecompiledHeaders", "Recording", "RecordingError", "Run",
           "Trace", "analyse", "lint", "load", "record", "render"]
