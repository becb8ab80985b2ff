# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The runs a learner edits: the programs and their what-ifs with their own
sources, a program of the learner's own from a template, and each edit kept
in the state folder, written whole or not at all, over the version it was
made from alone. Nothing in the state folder is read through a link.
"""

import errno
import hashlib
import json
import os
import subprocess
import tempfile

from stepper import INPUT_BYTES, NAME_PATTERN, open_written, write_together

# A source larger than this (its UTF-8 bytes) is not kept: a program of a first course is far smaller.
MAX_SOURCE = 64 * 1024
MAX_INPUT = INPUT_BYTES  # a run's standard input: what a recording is given at most
# The longest name of a learner's own program: well within a file name, with ".cpp" and more after it.
MAX_NAME = 64

TEMPLATE = """#include <iostream>
#include <vector>

int main() {
  std::vector<int> v{3, 1, 2};
  v.push_back(4);
  for (const int x : v) {
    std::cout << x << " ";
  }
  std::cout << "\\n";
  return 0;
}
"""


# The learner's settings, each with its default: whether a source that compiles is run as it is typed.
SETTINGS = {"live": False}


class Refused(Exception):
    """A request that names no run, or brings a source that cannot be kept: said to the learner, with
    the HTTP status it answers (400 by default; 404 for no such run, 409 for a conflict)."""

    def __init__(self, words, status=400):
        super().__init__(words)
        self.status = status


def version_of(text):
    """The version of a source: what a save says it was made from."""
    return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()[:16]


def read_state_file(path):
    """The text of PATH, a file of the state folder: never through a symbolic link, a regular file of
    the studio's own user alone; None where there is none; Refused (409) for anything else."""
    try:
        with open_written(path, os.getuid()) as kept:
            data = kept.read(MAX_SOURCE + 1)
    except FileNotFoundError:
        return None
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise Refused(f"{path} is a symbolic link, which the studio does not follow: remove it", 409) from error
        if error.errno == errno.EPERM:
            raise Refused(f"{path} is not a file of the studio's own: remove it", 409) from error
        raise
    return data.decode("utf-8", "surrogateescape")


def kept(write, name):
    """Runs WRITE, which keeps NAME's files: a link where they go refused as a conflict (409), a file
    system that cannot take them (full, read-only) as 507."""
    try:
        write()
    except OSError as error:
        status = 409 if error.errno == errno.ELOOP else 507
        raise Refused(f"{name} could not be kept: {error.strerror or error}", status) from error


def checked_text(text, what, most):
    """Refused unless TEXT (WHAT, in words) is text, valid Unicode and of at most MOST bytes."""
    if not isinstance(text, str):
        raise Refused(f"{what} is not text")
    try:
        size = len(text.encode("utf-8"))
    except UnicodeEncodeError as error:
        raise Refused(f"{what} is not valid Unicode text (it holds a lone surrogate): it is not kept, the one saved "
                      "before stays") from error
    if size > most:
        raise Refused(f"{what} is larger than {most // 1024} KiB: it is not kept, the one saved before stays")


def own_name(name):
    """Whether NAME may be the name of a learner's own program."""
    return len(name) <= MAX_NAME and NAME_PATTERN.fullmatch(name) is not None and "+" not in name


class Runs:
    """Every run by its name: its original source, its program, and the learner's edited source."""

    def __init__(self, repository, state):
        self.repository, self.state = repository, state
        os.makedirs(os.path.join(state, "sources"), exist_ok=True)
        self.original = {}  # name -> source, as the repository holds it
        self.about = {}  # name -> what the page says of its other runs (cmake/what-ifs.cmake)
        self.program_of = {}  # name -> the program whose committed run it parts from
        programs = os.path.join(repository, "programs")
        for program in sorted(os.listdir(programs)):
            source = os.path.join(programs, program, "main.cpp")
            if not os.path.isfile(source):
                continue
            with open(source, encoding="utf-8", errors="surrogateescape") as text:
                self.original[program] = text.read()
            self.program_of[program] = program
            folder = os.path.join(programs, program, "what-if")
            for edit in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
                if edit.endswith(".edit"):
                    name = f"{program}+{edit[:-len('.edit')]}"
                    self.original[name] = None  # made below, by the build's own script
                    self.program_of[name] = program
        self.make_what_ifs()
        for name in self.own_names():
            self.original.setdefault(name, TEMPLATE)
            self.program_of.setdefault(name, None)

    def make_what_ifs(self):
        """Each what-if's source and each run's links, as the build's script makes them."""
        with tempfile.TemporaryDirectory(prefix="studio-what-ifs-") as work:
            for name, program in self.program_of.items():
                out = os.path.join(work, name)
                command = ["cmake", f"-DPROGRAM={program}", f"-DOUT_DIR={out}"]
                if "+" in name:
                    command.append(f"-DWHAT_IF={name.split('+', 1)[1]}")
                subprocess.run(command + ["-P", os.path.join(self.repository, "cmake", "what-ifs.cmake")],
                               capture_output=True, check=True)
                if "+" in name:
                    with open(os.path.join(out, "main.cpp"), encoding="utf-8", errors="surrogateescape") as text:
                        self.original[name] = text.read()
                with open(os.path.join(out, "about.json"), encoding="utf-8") as about:
                    self.about[name] = json.load(about)

    def own_names(self):
        """The learner's own programs, by the files kept for them (a name the studio would not make is
        left out)."""
        folder = os.path.join(self.state, "own")
        names = os.listdir(folder) if os.path.isdir(folder) and not os.path.islink(folder) else []
        return sorted(name for name in names if own_name(name))

    def path(self, name):
        return os.path.join(self.state, "sources", f"{name}.cpp")

    def input_path(self, name):
        return os.path.join(self.state, "sources", f"{name}.in")

    def check(self, name):
        if not isinstance(name, str) or name not in self.original:
            raise Refused("no run of that name")
        return name

    def source(self, name):
        """The learner's source of NAME: as last saved, else its original."""
        self.check(name)
        saved = read_state_file(self.path(name))
        return self.original[name] if saved is None else saved

    def input(self, name):
        """What NAME's run is given to read on its standard input, as last saved (none: "")."""
        self.check(name)
        return read_state_file(self.input_path(name)) or ""

    def settings(self):
        """The learner's settings, as last kept (SETTINGS: each known name with its default)."""
        try:
            kept_text = read_state_file(os.path.join(self.state, "settings.json"))
            stored = json.loads(kept_text) if kept_text else {}
        except ValueError:
            stored = {}
        stored = stored if isinstance(stored, dict) else {}
        return {name: stored[name] if type(stored.get(name)) is type(default) else default
                for name, default in SETTINGS.items()}

    def keep_settings(self, changes):
        """Keeps CHANGES (names of SETTINGS, each with a value of its default's type), whole or not at
        all; returns the settings now."""
        if not isinstance(changes, dict) or not changes or any(
                name not in SETTINGS or type(value) is not type(SETTINGS[name]) for name, value in changes.items()):
            known = ", ".join(f"{name} (a {type(value).__name__})" for name, value in SETTINGS.items())
            raise Refused(f"the settings are {known}")
        now = dict(self.settings(), **changes)
        kept(lambda: write_together([(os.path.join(self.state, "settings.json"), json.dumps(now))]), "the settings")
        return now

    def listing(self):
        """Every run, with whether the learner has edited it."""
        out = []
        for name in self.original:
            try:
                edited = self.source(name) != self.original[name]
            except Refused:
                edited = True  # its file is not one to read: said when it is opened
            out.append({"name": name, "program": self.program_of[name] or name,
                        "kind": "what-if" if "+" in name else "program" if self.program_of[name] else "own",
                        "edited": edited})
        return out

    def save(self, name, source, version, given=None):
        """Keeps SOURCE as NAME's, whole or not at all, where VERSION is the version of the source it was
        made from (version_of): one saved since, by another tab, is not written over (409), unless it is
        the same text; with GIVEN, the standard input its run reads, kept with it, under the same rules.
        Returns the version saved."""
        self.check(name)
        checked_text(source, "the source", MAX_SOURCE)
        if given is not None:
            checked_text(given, "the standard input", MAX_INPUT)
        current = self.source(name)
        if source != current and version != version_of(current):
            raise Refused(f"{name} was saved from another tab since this one opened it: this edit is not kept over "
                          "it; reload to see that version (Download keeps this one)", 409)
        files = [(self.path(name), source)] if source != current else []
        if given is not None and given != self.input(name):
            files.append((self.input_path(name), given))
        if files:
            kept(lambda: write_together(files), name)
        return version_of(source)

    def new(self, name):
        """A program of the learner's own, NAME, from the template."""
        if not isinstance(name, str) or not own_name(name):
            raise Refused(f"a program's name is one word of at most {MAX_NAME} letters, digits, '-' and '_'")
        if name in self.original:
            raise Refused(f"{name} is a run already")
        # Its source first: a program is listed by its file in own/, made last.
        kept(lambda: write_together([(self.path(name), TEMPLATE)]), name)
        kept(lambda: write_together([(os.path.join(self.state, "own", name), "")]), name)
        self.original[name] = TEMPLATE
        self.program_of[name] = None
        return name

    def committed_trace(self, name):
        """The trace that NAME's run parts from: a program's committed run, a what-if's program's; None
        for the learner's own."""
        program = self.program_of.get(name)
        path = os.path.join(self.repository, "traces", f"{program}.json") if program else None
        if path and os.path.exists(path):
            with open(path, encoding="utf-8") as trace:
                return trace.read()
        return None
