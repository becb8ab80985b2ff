# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The recorder's commands, over the package's API:

    python3 stepper record SOURCE --name NAME --trace FILE
    python3 stepper record SOURCE --name NAME --into DIR [--else-into DIR] [--graph DOT] [--about JSON] [--origin LABEL]
    python3 stepper record ... --sandbox          (the same, each command of the run in bubblewrap: recording/sandbox.py)
    python3 stepper record ... --input FILE       (the same, the program reading FILE as its standard input)
    python3 stepper page TRACE PAGE [--graph DOT] [--about JSON] [--stills PREFIX] [--origin LABEL]
    python3 stepper text TRACE
    python3 stepper names NAME...

record writes the trace alone, or NAME.json, its page NAME.html and its
stills into DIR (NAME-step.svg, and for a run that asks a question
NAME-question.svg and NAME-verdict.svg), or, for a run that faults or is
cut, into the --else-into DIR (default: DIR); each file whole or not at
all, all replaced together. page makes a page (and its stills) from a
trace; text prints a trace's steps, one a line; names checks that each NAME
is a run's name. --about is what the page says of the program's other runs
(the file cmake/what-ifs.cmake writes); --origin the label of the source
(by default the program's file, and for a what-if its edit beside it);
--input what the program reads (at most 64 KiB; by default nothing, as
from /dev/null).
The limits come from the environment (limits.py: DEMOS_TRACE_MAX_STEPS, ...).
record keeps the standard headers a program includes first precompiled, for
its next runs, in ~/.cache/containerdemos/precompiled (XDG_CACHE_HOME's), or
in the folder DEMOS_HEADER_CACHE names; DEMOS_HEADER_CACHE set empty keeps
none (recording/precompiled.py). The folder may be removed at any time.

The exit status says how the run ended, with one sentence on standard error
for any but a normal end:
    0  the program ended              3  the program faulted (the trace ends at the fault)
    1  the recording failed           4  a limit cut the run (the trace ends where it was cut)
    2  a usage error                  5  the program does not compile (nothing written)
"""

import contextlib
import json
import os
import sys

if __package__ in (None, ""):
    # Run as `python3 stepper`: the package is this folder, imported from its parent.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "stepper"  # noqa: A001

from stepper import (INPUT_BYTES, NAME_PATTERN, NAME_RULE, CompileError, Dot, Draft, Limits, MemoryGuard, Picture,  # noqa: E402
                     PrecompiledHeaders, RecordingError, Sandbox, analyse, collector_held, load, record, render,
                     sandbox_available, steps_text, write_together)

EXIT_ENDED, EXIT_FAILED, EXIT_USAGE, EXIT_FAULT, EXIT_CUT, EXIT_COMPILE = 0, 1, 2, 3, 4, 5
STATUS = {"ended": EXIT_ENDED, "fault": EXIT_FAULT, "cut": EXIT_CUT}
FLAGS = ("--sandbox",)  # the options that take no value
STILL_ENDS = ("-step.svg", "-question.svg", "-verdict.svg")


class Usage(Exception):
    """A command line that is not one of the forms above."""


def options(args, known, positional_count):
    """The options KNOWN (each taking a value) and the POSITIONAL_COUNT other arguments of ARGS."""
    found, positional = dict.fromkeys(known), []
    args = list(args)
    while args:
        arg = args.pop(0)
        if arg in FLAGS and arg in known:
            found[arg] = True
        elif arg in found and args:
            found[arg] = args.pop(0)
        elif arg.startswith("-"):
            raise Usage(f"unknown option {arg}")
        else:
            positional.append(arg)
    if len(positional) != positional_count:
        raise Usage(f"give {positional_count} argument{'s' if positional_count != 1 else ''}")
    return found, positional


def read_text(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def picture_of(path):
    """The Picture in the DOT file PATH, labelled as pictures/NAME.dot, or None."""
    if not path or not os.path.exists(path):
        return None
    return Picture(text=read_text(path), label=f"{os.path.basename(os.path.dirname(os.path.abspath(path)))}/"
                                               f"{os.path.basename(path)}")


def origin_of(name, about, given=None):
    """The label of a run's source: the program's file, or for a what-if its program's file with its
    edit applied."""
    if given:
        return given
    if about and "program" in about:
        return f"programs/{about['program']}/main.cpp + what-if/{name[len(about['program']) + 1:]}.edit"
    return f"programs/{name}/main.cpp"


@collector_held()
def page_files(folder, name, recording, draft, picture, about, origin):
    """The files of a RECORDING: its trace, its page (from the DRAFT its steps were given to) and its
    stills, by their paths in FOLDER."""
    page = render(analyse(recording.trace, picture), origin, links=about, again=f"scripts/step {name}", draft=draft)
    files = [(os.path.join(folder, name + ".json"), recording.text), (os.path.join(folder, name + ".html"), page.html)]
    return files + [(os.path.join(folder, name + end), svg) for end, svg in page.stills.items()]


def command_record(args):
    found, (source,) = options(args, ("--name", "--trace", "--into", "--else-into", "--graph", "--about", "--origin",
                                      "--sandbox", "--input"), 1)
    if bool(found["--trace"]) == bool(found["--into"]):
        raise Usage("give --trace or --into")
    name = found["--name"] or os.path.basename(os.path.dirname(os.path.abspath(source)))
    if not NAME_PATTERN.fullmatch(name):
        raise Usage(f"{name!r} is not a program's name: {NAME_RULE}")
    about = json.loads(read_text(found["--about"])) if found["--about"] else None
    origin = origin_of(name, about, found["--origin"])
    with open(source, "rb") as original:
        source_bytes = original.read()  # taken once: a save during the recording changes nothing
    given = b""
    if found["--input"]:
        with open(found["--input"], "rb") as text:
            given = text.read(INPUT_BYTES + 1)
        if len(given) > INPUT_BYTES:
            raise Usage(f"{found['--input']} holds more than the {INPUT_BYTES} bytes a run may read")
    limits = Limits.from_environment(os.environ)
    with contextlib.ExitStack() as ending:
        # The page's drawings made and laid out as the steps are read, where there is a page to make.
        draft = Draft(source_bytes, dot=Dot()) if found["--into"] else None
        if draft:
            ending.callback(draft.close)
        box = None
        if found["--sandbox"]:
            if not sandbox_available():
                raise Usage("--sandbox needs bubblewrap (Debian: bubblewrap)")
            box = Sandbox(memory_bytes=limits.memory << 20)
            ending.callback(box.close)
        # The standard headers precompiled in the user's cache, as an earlier run left them (read in the
        # sandbox, by its own user where it was started as root); those this run starts are finished
        # once its files are written, for the next run.
        headers = PrecompiledHeaders.cached(os.environ, launcher=box.launcher if box else None,
                                            for_others=bool(box and box.root))
        if headers:
            if box:
                box.readable.append(headers.folder)
            ending.callback(headers.finish)
        try:
            recording = record(source_bytes, name, origin, limits, launcher=box.launcher if box else None,
                               precompiled=headers, stdin=given, each_step=draft.add if draft else None)
        except CompileError as error:
            sys.stderr.write(f"record: {error.sentence}\n")
            return EXIT_COMPILE
        except RecordingError as error:
            sys.stderr.write(f"record: {error}\n")
            return EXIT_FAILED
        return written(recording, found, name, draft, about, origin, limits)


def written(recording, found, name, draft, about, origin, limits):
    """Writes what record's options FOUND ask of RECORDING, within LIMITS; its exit status."""
    status = STATUS[recording.outcome]
    if recording.unchecked:
        sys.stderr.write(f"record: {name}: the library's checks did not run: {recording.unchecked}\n")
    if found["--trace"]:
        write_together([(found["--trace"], recording.text)])
    else:
        folder = found["--into"] if status == EXIT_ENDED else (found["--else-into"] or found["--into"])
        try:
            with MemoryGuard(limits.memory << 20) as guard:
                files = page_files(folder, name, recording, draft, picture_of(found["--graph"]), about, origin)
        except (Exception, KeyboardInterrupt) as problem:  # pylint: disable=broad-except
            if isinstance(problem, KeyboardInterrupt) and not guard.exceeded:
                raise
            if guard.exceeded:
                problem = MemoryError(f"making it needs more than the limit of {limits.memory} MiB; "
                                      "DEMOS_TRACE_MAX_MEMORY raises it")
            # No page of an earlier run may stand where this run's would: its trace alone is written.
            for end in (".html",) + STILL_ENDS:
                if os.path.exists(os.path.join(folder, name + end)):
                    os.unlink(os.path.join(folder, name + end))
            write_together([(os.path.join(folder, name + ".json"), recording.text)])
            sys.stderr.write(f"record: {name}: the page could not be made ({type(problem).__name__}: {problem}); "
                             f"the trace is {os.path.join(folder, name + '.json')}\n")
            return EXIT_FAILED
        write_together(files)
        # A run that no longer asks a question loses its old question stills.
        for end in STILL_ENDS:
            stale = os.path.join(folder, name + end)
            if stale not in dict(files) and os.path.exists(stale):
                os.unlink(stale)
        if status != EXIT_ENDED:
            print(f"the page of this run is {os.path.join(folder, name + '.html')}")
    if recording.sentence:
        sys.stderr.write(f"record: {name}: {recording.sentence}\n")
    return status


def command_page(args):
    found, (trace_path, page_path) = options(args, ("--graph", "--about", "--stills", "--origin"), 2)
    about = json.loads(read_text(found["--about"])) if found["--about"] else None
    write_together(trace_page_files(read_text(trace_path), page_path, found, about))
    return EXIT_ENDED


@collector_held()
def trace_page_files(text, page_path, found, about):
    """The files of the page of the trace TEXT (page's options FOUND): the page at PAGE_PATH, and its
    stills where asked for. The trace is gone once they are made, before full collections start again."""
    trace = load(text)
    page = render(analyse(trace, picture_of(found["--graph"])), origin_of(trace["program"], about, found["--origin"]),
                  stills=bool(found["--stills"]), links=about, again=f"scripts/step {trace['program']}")
    return [(page_path, page.html)] + [(found["--stills"] + end, svg) for end, svg in page.stills.items()]


def command_text(args):
    _, (trace_path,) = options(args, (), 1)
    run = analyse(load(read_text(trace_path)))
    for line in steps_text(run.trace, run.skips):
        print(line)
    return EXIT_ENDED


def command_names(args):
    for name in args:
        if not NAME_PATTERN.fullmatch(name):
            sys.stderr.write(f"'{name}' is not a program's name: {NAME_RULE}\n")
            return EXIT_USAGE
    return EXIT_ENDED


COMMANDS = {"record": command_record, "page": command_page, "text": command_text, "names": command_names}


def main(argv):
    if len(argv) < 2 or argv[1] not in COMMANDS:
        sys.stderr.write(__doc__)
        return EXIT_USAGE
    try:
        return COMMANDS[argv[1]](argv[2:])
    except Usage as problem:
        sys.stderr.write(f"{argv[1]}: {problem}\n{__doc__}")
        return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main(sys.argv))
