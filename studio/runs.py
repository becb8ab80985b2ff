# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The runs a learner edits: the programs and their what-ifs with their own
sources, a program of the learner's own from a template, and each edit kept
in the state folder, written whole or not at all.
"""

import json
import os
import subprocess
import tempfile

from stepper.files import write_together
from stepper.text import NAME_PATTERN

# A source larger than this (its UTF-8 bytes) is not kept: a program of a first course is far smaller.
MAX_SOURCE = 64 * 1024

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


class Refused(Exception):
    """A request that names no run, or brings a source that cannot be kept: said to the learner."""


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
        """The learner's own programs, by the files kept for them."""
        folder = os.path.join(self.state, "own")
        return sorted(name for name in os.listdir(folder)) if os.path.isdir(folder) else []

    def path(self, name):
        return os.path.join(self.state, "sources", f"{name}.cpp")

    def check(self, name):
        if not isinstance(name, str) or name not in self.original:
            raise Refused("no run of that name")
        return name

    def source(self, name):
        """The learner's source of NAME: as last saved, else its original."""
        self.check(name)
        if os.path.exists(self.path(name)):
            with open(self.path(name), encoding="utf-8", errors="surrogateescape") as text:
                return text.read()
        return self.original[name]

    def listing(self):
        """Every run, with whether the learner has edited it."""
        return [{"name": name, "program": self.program_of[name] or name,
                 "kind": "what-if" if "+" in name else "program" if self.program_of[name] else "own",
                 "edited": self.source(name) != self.original[name]} for name in self.original]

    def save(self, name, source):
        """Keeps SOURCE as NAME's, whole or not at all."""
        self.check(name)
        if not isinstance(source, str):
            raise Refused("the source is not text")
        if len(source.encode("utf-8", "surrogateescape")) > MAX_SOURCE:
            raise Refused(f"the source is larger than {MAX_SOURCE // 1024} KiB: it is not kept, the one saved "
                          "before stays")
        write_together([(self.path(name), source)])

    def new(self, name):
        """A program of the learner's own, NAME, from the template."""
        if not isinstance(name, str) or not NAME_PATTERN.fullmatch(name) or "+" in name:
            raise Refused("a program's name is one word of letters, digits, '-' and '_'")
        if name in self.original:
            raise Refused(f"{name} is a run already")
        write_together([(os.path.join(self.state, "own", name), ""), (self.path(name), TEMPLATE)])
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
