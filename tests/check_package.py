#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Checks the stepper as a package: no module imports one that imports it
back, the gdb side is imported by itself alone, the sandbox, one core
and the precompiled headers change no trace, the command's cache of them
is shared between runs and renewed when a library header changes, the steps packed apart are
the bytes gdb packs and a writer that ends ends the recording, two recordings at once, off the
main thread, are each cut at their own limits, a run's own dense graph is laid out
well within dot's limit, and runs that attack the
recorder (a planted link, a trace without bound, memory outside the
resident count, a build without end, the checked build's faults in the
sandbox) are each held, and a header build ended where no control group
holds it leaves no process behind.

    check_package.py STEPPER_DIR FIXTURES_DIR [TEST...]
"""

import ast
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

STEPPER, FIXTURES = (sys.argv[1:3] + [None] * 2)[:2]


def modules():
    """Each module of the package by its dotted name (stepper.gdbside.recorder), with its parsed source."""
    found = {}
    for folder, _, files in os.walk(STEPPER):
        for file in files:
            if file.endswith(".py"):
                path = os.path.join(folder, file)
                parts = os.path.relpath(path, os.path.dirname(STEPPER))[:-len(".py")].split(os.sep)
                if parts[-1] == "__init__":
                    parts.pop()
                with open(path, encoding="utf-8") as source:
                    found[".".join(parts)] = (ast.parse(source.read()), file == "__init__.py")
    return found


def imports(name, tree, is_package):
    """The package's own modules that the module NAME imports, and whether it imports gdb."""
    package = name if is_package else name.rsplit(".", 1)[0]
    out, uses_gdb = set(), False
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                uses_gdb |= alias.name == "gdb"
                if alias.name.split(".")[0] == "stepper":
                    out.add(alias.name)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")
                base = base[:len(base) - node.level + 1]
                module = ".".join(base + ([node.module] if node.module else []))
            else:
                module = node.module or ""
                uses_gdb |= module == "gdb"
            if module.split(".")[0] == "stepper":
                # "from . import graph" names a module; "from .text import show" a name in one.
                out.add(module)
                out.update(f"{module}.{alias.name}" for alias in node.names)
    return out, uses_gdb


def process_lives(pid):
    """Whether the process PID runs (not gone, nor ended and waiting to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def needs_debian_python(test):
    """Runs TEST under Debian's Python where this one is another: the sandbox shows a run /usr alone,
    where the reaper and the group's entry then run."""
    def run(self):
        if not os.path.realpath(sys.executable).startswith("/usr/"):
            name = f"{type(self).__name__}.{test.__name__}"
            done = subprocess.run(["/usr/bin/python3", os.path.abspath(__file__), STEPPER, FIXTURES, name],
                                  capture_output=True, text=True, check=False)
            self.assertEqual(done.returncode, 0, done.stderr[-3000:])
            self.assertIn("Ran 1 test", done.stderr)
            return
        test(self)
    run.__name__ = test.__name__
    return run


class Package(unittest.TestCase):
    def setUp(self):
        self.modules = modules()
        self.graph, self.gdb_users = {}, set()
        for name, (tree, is_package) in self.modules.items():
            found, uses_gdb = imports(name, tree, is_package)
            self.graph[name] = {module for module in found if module in self.modules and module != name}
            if uses_gdb:
                self.gdb_users.add(name)

    def test_stepper_no_module_imports_one_that_imports_it_back(self):
        # The package's __init__ names the API: every module may import it in passing, so it is left out.
        graph = {name: {m for m in deps if m != "stepper"} for name, deps in self.graph.items() if name != "stepper"}
        state = {}

        def visit(name, path):
            state[name] = "open"
            for module in sorted(graph.get(name, ())):
                if state.get(module) == "open":
                    self.fail("an import circle: " + " -> ".join(path[path.index(module):] + [module]))
                if module not in state:
                    visit(module, path + [module])
            state[name] = "done"

        for name in sorted(graph):
            if name not in state:
                visit(name, [name])

    def test_stepper_the_gdb_side_is_imported_by_itself_alone(self):
        self.assertIn("stepper.gdbside.recorder", self.modules)
        for name, deps in self.graph.items():
            inside = name.startswith("stepper.gdbside")
            with self.subTest(module=name):
                if not inside:
                    self.assertFalse({m for m in deps if m.startswith("stepper.gdbside")})
                    self.assertNotIn(name, self.gdb_users)

    def test_stepper_a_symbolic_link_where_a_run_is_written_is_not_followed(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.recording.files import write_together  # pylint: disable=import-outside-toplevel
        with tempfile.TemporaryDirectory() as work:
            target = os.path.join(work, "target")
            os.makedirs(target)
            os.symlink(target, os.path.join(work, "step"))
            os.symlink(os.path.join(target, "x.html"), os.path.join(work, "x.html"))
            for path in (os.path.join(work, "step", "x.html"), os.path.join(work, "x.html")):
                with self.subTest(path=path), self.assertRaises(OSError):
                    write_together([(path, "written")])
            self.assertEqual(os.listdir(target), [])

    def test_stepper_gdb_and_its_program_share_a_core_and_are_let_go_in_turn(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.gdbside import cores  # pylint: disable=import-outside-toplevel
        allowed = os.sched_getaffinity(0)
        if len(allowed) < 2:
            self.skipTest("one core: nothing to share")
        program = subprocess.Popen(["sleep", "30"])
        try:
            # Held with all of the core's time, they stay held; with less than their share, let go.
            used = [0.0]
            shared = cores.SharedCore(lambda: program.pid, used=lambda: used[0])
            shared.hold()
            held = os.sched_getaffinity(0)
            self.assertEqual(len(held), 1)
            self.assertLessEqual(held, allowed)
            self.assertEqual(os.sched_getaffinity(program.pid), held)
            start = shared.since
            shared.look(start + cores.HOLD_SECONDS / 2)
            self.assertEqual(os.sched_getaffinity(program.pid), held)  # not yet
            used[0] = cores.HOLD_SECONDS
            shared.look(start + cores.HOLD_SECONDS + 0.01)
            self.assertEqual((os.sched_getaffinity(0), os.sched_getaffinity(program.pid)), (held, held))
            start = shared.since
            used[0] += cores.HOLD_SECONDS * cores.FAIR_SHARE / 2
            shared.look(start + cores.HOLD_SECONDS + 0.01)
            self.assertEqual((os.sched_getaffinity(0), os.sched_getaffinity(program.pid)), (allowed, allowed))
            shared.look(start + cores.HOLD_SECONDS + cores.FREE_SECONDS + 0.02)
            self.assertEqual(len(os.sched_getaffinity(program.pid)), 1)
            program.kill()
            program.wait()
            shared.look(shared.since + cores.HOLD_SECONDS + 0.01)  # a program gone is no error
            self.assertEqual(os.sched_getaffinity(0), allowed)
            shared.hold()
            shared.set({max(allowed) + 4096})  # no such core: refused, and the two let go for good
            self.assertEqual(os.sched_getaffinity(0), allowed)
            shared.hold()
            self.assertEqual(os.sched_getaffinity(0), allowed)
        finally:
            os.sched_setaffinity(0, allowed)
            if program.poll() is None:
                program.kill()
                program.wait()

    def test_stepper_the_page_makers_memory_guard_interrupts_it_past_its_bound(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.recording.processes import MemoryGuard  # pylint: disable=import-outside-toplevel
        with self.assertRaises(KeyboardInterrupt), MemoryGuard(1 << 20) as guard:
            for _ in range(100):
                time.sleep(0.05)  # the driver already holds more than 1 MiB
        self.assertTrue(guard.exceeded)
        with MemoryGuard(1 << 40) as guard:
            time.sleep(0.3)
        self.assertFalse(guard.exceeded)

    @unittest.skipUnless(shutil.which("bwrap") and os.path.exists("/usr/bin/python3"), "needs bubblewrap")
    def test_stepper_a_run_in_the_sandbox_or_on_one_core_gives_the_same_trace(self):
        # Debian's Python, whose reaper the sandbox binds, as scripts/step runs it. On one core gdb packs
        # and writes the steps itself; given more, a process of its own does (gdbside/writer.py).
        one_core = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
        with tempfile.TemporaryDirectory() as work:
            traces = []
            for before, after in (([], []), ([], ["--sandbox"]), (one_core, [])):
                out = os.path.join(work, f"nested{len(traces)}.json")
                subprocess.run(before + ["/usr/bin/python3", STEPPER, "record", os.path.join(FIXTURES, "nested", "main.cpp"),
                                         "--name", "nested", "--trace", out] + after, check=True, capture_output=True)
                with open(out, encoding="utf-8") as trace:
                    traces.append(trace.read())
            self.assertEqual(traces[1], traces[0])
            self.assertEqual(traces[2], traces[0])

    def test_stepper_the_steps_written_apart_are_the_bytes_gdb_writes_itself(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.gdbside import writer  # pylint: disable=import-outside-toplevel
        # Steps as the reader gives them: an object kept from the step before is the very same object,
        # at its place or at another; a changed one is new; the end is written as it is.
        grades = {"kind": "vector", "elements": list(range(100))}
        node = {"kind": "object", "members": {"value": 4, "next": {"kind": "pointer", "to": "heap#1"}}}
        frame = {"function": "main()", "id": 1, "line": 3, "args": {}, "locals": {"grades": grades, "i": 0}}
        changed = dict(grades, elements=[7] + list(range(1, 100)))
        steps = [dict(event="line", line=3, out="", written=0, stack=[frame]),
                 dict(event="line", line=4, out="", written=0, stack=[dict(frame, locals={"grades": grades, "i": 1})],
                      heap=[{"address": 1, "type": "Node", "value": node}]),
                 dict(event="line", line=5, out="a", written=1,
                      stack=[dict(frame, locals={"grades": changed, "old": grades})],
                      heap=[{"address": 1, "type": "Node", "value": node}]),
                 dict(event="line", line=5, out="", written=1, stack=[dict(frame, locals={"grades": changed})]),
                 dict(event="line", line=5, out="", written=1, stack=[dict(frame, locals={"grades": changed})])]
        end = {"event": "end", "line": 6, "out": "", "written": 1, "stack": [], "end": {"status": 0}}
        with tempfile.TemporaryDirectory() as work:
            texts = []
            for kind in (writer.StepsFile, writer.StepsProcess):
                path = os.path.join(work, kind.__name__)
                steps_file = kind(path)
                for step in steps:
                    steps_file.write(step)
                steps_file.write(end, packed=False)
                steps_file.close()
                with open(path, encoding="utf-8") as text:
                    texts.append(text.read())
        self.assertEqual(texts[1], texts[0])
        self.assertEqual(len(texts[0].splitlines()), 6)
        # The last step's vector is the one at its place the step before: handed as its place alone.
        self.assertEqual(writer.shared(steps[4], writer.shared(steps[3], {})[1])[0], [(0, 1, "locals", "grades")])
        self.assertEqual(steps[1]["stack"][0]["locals"]["grades"], grades)  # the steps handed are left as they were

    def test_stepper_a_steps_writer_that_ends_fails_the_recording_and_ends_with_gdb(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        with tempfile.TemporaryDirectory() as work:
            # Its writer killed, gdb ends with the reason in its log, and no result: the recording failed.
            gdb = subprocess.run([sys.executable, "-c", "import os, sys\n"
                                  f"sys.path.insert(0, {os.path.dirname(STEPPER)!r})\n"
                                  "from stepper.gdbside.writer import StepsProcess\n"
                                  f"steps_file = StepsProcess({os.path.join(work, 'steps')!r})\n"
                                  "os.kill(steps_file.pid, 9)\n"
                                  "steps_file.write({'event': 'line', 'line': 1, 'out': '', 'written': 0, 'stack': []})\n"
                                  "steps_file.close()\n"
                                  "print('closed')\n"], capture_output=True, text=True, check=False)
            self.assertEqual((gdb.returncode, gdb.stdout), (1, ""))
            self.assertIn("The process that writes the steps has ended", gdb.stderr)
            # A gdb killed leaves no writer behind to write on after the driver has read the steps.
            gdb = subprocess.run([sys.executable, "-c", "import os, sys\n"
                                  f"sys.path.insert(0, {os.path.dirname(STEPPER)!r})\n"
                                  "from stepper.gdbside.writer import StepsProcess\n"
                                  f"print(StepsProcess({os.path.join(work, 'other')!r}).pid, flush=True)\n"
                                  "os.kill(os.getpid(), 9)\n"], capture_output=True, text=True, check=False)
            pid = int(gdb.stdout)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process_lives(pid):
                time.sleep(0.05)
            self.assertFalse(process_lives(pid))

    def test_stepper_a_program_s_leading_standard_includes_are_its_precompiled_header(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.recording.precompiled import leading_includes  # pylint: disable=import-outside-toplevel
        cases = [  # (the source's first lines, the headers precompiled for it)
            ("// a program\n\n#include <vector>\n#include <map> // its map\nint main() {}\n", ("vector", "map")),
            ("#include <vector>\nint x;\n#include <map>\n", ("vector",)),  # none after the first code
            ("  #  include<set>\n#include <set>\n", ("set",)),
            ("#define _GLIBCXX_DEBUG\n#include <vector>\n", ()),  # a macro first: it may change the headers
            ('#include "graph.h"\n#include <vector>\n', ()),
            ("/* a block */\n#include <vector>\n", ()),
            ("#include <vector> \\\n#include <map>\n", ()),
            ("#include <vector>\n#include <bits/../../x>\n#include <map>\n", ("vector",)),  # no way up
            ("#include <../x>\n#include <map>\n", ()),
            ("#include <vector\n", ()),
            ("", ()),
        ]
        for source, names in cases:
            with self.subTest(source=source):
                self.assertEqual(leading_includes(source.encode()), names)

    @unittest.skipUnless(shutil.which("bwrap") and os.path.exists("/usr/bin/python3"), "needs bubblewrap")
    @needs_debian_python
    def test_stepper_a_precompiled_header_gives_the_same_trace_and_stays_out_of_the_program_s_reach(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        from stepper.recording import sandbox  # pylint: disable=import-outside-toplevel
        with open(os.path.join(FIXTURES, "nested", "main.cpp"), "rb") as source:
            nested = source.read()
        headers = stepper.PrecompiledHeaders()
        box = sandbox.Sandbox(readable=[headers.folder])
        headers.launcher = box.launcher
        try:
            self.assertEqual(headers.flags(nested, ["-std=c++17"]), [])  # its build started, not waited for
            headers.warm([nested, b"#include <no_such_header>\nint main() {}\n"])
            headers.wait()
            self.assertEqual(headers.flags(b"#include <no_such_header>\n", stepper.recording.driver.BUILD_FLAGS), [])
            used = headers.flags(nested, stepper.recording.driver.BUILD_FLAGS)
            self.assertEqual(used[0], "-include")
            self.assertTrue(os.path.isfile(used[1] + ".gch"))
            without = stepper.record(nested, "nested", "nested.cpp", stepper.Limits(), launcher=box.launcher)
            with_it = stepper.record(nested, "nested", "nested.cpp", stepper.Limits(), launcher=box.launcher,
                                     precompiled=headers)
            self.assertEqual(without.text, with_it.text)
            with open(used[1], encoding="utf-8") as header:
                before = header.read()
            # A program that finds the headers' folder can read it, and write neither it nor a header.
            folder = json.dumps(os.path.dirname(used[1]))
            writer = ("#include <cstdio>\n#include <fstream>\n#include <iostream>\nint main() {\n"
                      f"  std::ofstream out({folder} \"/std.h\", std::ios::app);\n"
                      f"  std::ofstream beside({folder} \"/../mine.h\");\n"
                      f"  std::ifstream in({folder} \"/std.h\");\n"
                      '  std::cout << out.good() << beside.good() << in.good() << "\\n";\n}\n')
            written = stepper.record(writer, "writer", "writer.cpp", stepper.Limits(), launcher=box.launcher,
                                     precompiled=headers)
            self.assertEqual(stepper.load(written.text)["output"], "001\n")
            with open(used[1], encoding="utf-8") as header:
                self.assertEqual(header.read(), before)
            self.assertNotIn("mine.h", os.listdir(headers.folder))
        finally:
            headers.close()
            box.close()
        self.assertFalse(os.path.exists(headers.folder))

    def test_stepper_a_cached_header_is_found_by_the_next_run_built_by_one_run_and_renewed_when_its_files_change(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.recording import precompiled  # pylint: disable=import-outside-toplevel
        cases = [  # (the environment, the cache folder it names)
            ({"HOME": "/home/ann"}, "/home/ann/.cache/containerdemos/precompiled"),
            ({"HOME": "/home/ann", "XDG_CACHE_HOME": "/var/ann"}, "/var/ann/containerdemos/precompiled"),
            ({"HOME": "/home/ann", "XDG_CACHE_HOME": "cache"}, "/home/ann/.cache/containerdemos/precompiled"),
            ({"HOME": "/home/ann", "DEMOS_HEADER_CACHE": "/srv/headers"}, "/srv/headers"),
            ({"HOME": "/home/ann", "DEMOS_HEADER_CACHE": ""}, None),
            ({}, None),
        ]
        for environ, folder in cases:
            with self.subTest(environ=environ):
                self.assertEqual(precompiled.cache_folder(environ), folder)
        with tempfile.TemporaryDirectory() as work:
            library, folder = os.path.join(work, "library"), os.path.join(work, "cache")
            os.mkdir(library)
            mine = os.path.join(library, "mine.h")
            with open(mine, "w", encoding="utf-8") as header:
                header.write("#pragma once\ninline int mine() { return 1; }\n")
            flags = ["-std=c++17", "-isystem", library]
            source = b"#include <mine.h>\nint main() { return mine(); }\n"
            other = b"#include <mine.h>\n#include <climits>\nint main() {}\n"
            environ = {"DEMOS_HEADER_CACHE": folder}
            first = precompiled.PrecompiledHeaders.cached(environ)
            other_key = first.key(("mine.h", "climits"), flags)
            # Another run holds the lock of the other's header: this one builds it not, and goes without.
            with precompiled.holding(os.path.join(folder, other_key + ".lock")) as held:
                self.assertTrue(held)
                self.assertEqual(first.flags(other, flags), [])
                self.assertEqual(first.flags(source, flags), [])
                first.finish()
            self.assertEqual(sorted(name for name in os.listdir(folder) if not name.endswith(".lock")),
                             [first.key(("mine.h",), flags)])
            # The next run finds the header at once; and, the lock free, builds the other.
            second = precompiled.PrecompiledHeaders.cached(environ)
            used = second.flags(source, flags)
            self.assertEqual(used, ["-include", os.path.join(folder, first.key(("mine.h",), flags), "std.h")])
            self.assertEqual(second.flags(other, flags), [])
            second.finish()
            self.assertTrue(os.path.isfile(os.path.join(folder, other_key, "std.h.gch")))
            # A file the header was made of has changed: the next run puts it aside and builds it again,
            # and the run after builds with the new one (the old would not know yours()).
            with open(mine, "a", encoding="utf-8") as header:
                header.write("inline int yours() { return 2; }\n")
            third = precompiled.PrecompiledHeaders.cached(environ)
            self.assertEqual(third.flags(source, flags), [])
            third.finish()
            fourth = precompiled.PrecompiledHeaders.cached(environ)
            self.assertEqual(fourth.flags(source, flags), used)
            fourth.close()
            program = os.path.join(work, "yours.cpp")
            with open(program, "w", encoding="utf-8") as out:
                out.write("#include <mine.h>\nint main() { return yours(); }\n")
            built = subprocess.run(["g++", *flags, *used, "-Winvalid-pch", "-Werror", program, "-o",
                                    os.path.join(work, "yours")], capture_output=True, text=True, check=False)
            self.assertEqual((built.returncode, built.stderr), (0, ""))
            self.assertEqual(subprocess.run([os.path.join(work, "yours")], check=False).returncode, 2)
            self.assertFalse([name for name in os.listdir(folder) if ".part-" in name or ".old-" in name])
            # A cache that other users may write is none: a header planted there would change a build.
            os.chmod(folder, 0o777)
            self.assertIsNone(precompiled.PrecompiledHeaders.cached(environ))
            # Nor, for builds run as another user, one below a folder closed to others: it is not even made.
            closed = os.path.join(work, "closed")
            os.mkdir(closed, 0o700)
            inside = {"DEMOS_HEADER_CACHE": os.path.join(closed, "cache", "precompiled")}
            self.assertIsNone(precompiled.PrecompiledHeaders.cached(inside, for_others=True))
            self.assertEqual(os.listdir(closed), [])
            kept = precompiled.PrecompiledHeaders.cached(inside)  # its own builds reach it
            self.assertIsNotNone(kept)
            kept.close()

    def test_stepper_a_full_cache_of_headers_makes_room_by_the_set_least_recently_used(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.recording import precompiled  # pylint: disable=import-outside-toplevel
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "cache")
            headers = precompiled.PrecompiledHeaders.cached({"DEMOS_HEADER_CACHE": folder})
            keys = [f"{number:032x}" for number in range(precompiled.MOST)]
            for age, key in enumerate(keys):  # the first made the longest ago
                os.mkdir(os.path.join(folder, key))
                os.utime(os.path.join(folder, key), (1000 + age, 1000 + age))
            # The oldest is a whole set, used now: a later one is the least recently used.
            with open(os.path.join(folder, keys[0], precompiled.MADE_OF), "w", encoding="utf-8") as listed:
                listed.write("[]")
            with open(os.path.join(folder, keys[0], precompiled.HEADER + ".gch"), "wb"):
                pass
            self.assertEqual(headers.found(keys[0]), "ready")
            headers.wanted[keys[0]] = "ready"
            self.assertTrue(headers.room())
            left = sorted(name for name in os.listdir(folder) if len(name) == 32)
            self.assertEqual(left, [keys[0]] + keys[2:])
            self.assertFalse([name for name in os.listdir(folder) if ".old-" in name])
            headers.close()

    def test_stepper_the_command_keeps_its_headers_for_its_next_run_and_a_vanished_one_is_gone_without(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        source = os.path.join(FIXTURES, "nested", "main.cpp")
        with tempfile.TemporaryDirectory() as work:
            cache = os.path.join(work, "cache")
            traces = []
            for kept in ("", cache, cache):
                out = os.path.join(work, f"nested{len(traces)}.json")
                subprocess.run([sys.executable, STEPPER, "record", source, "--name", "nested", "--trace", out],
                               check=True, capture_output=True, env=dict(os.environ, DEMOS_HEADER_CACHE=kept))
                with open(out, encoding="utf-8") as trace:
                    traces.append(trace.read())
                if kept:  # the header of its build and of its checked build, waited for
                    self.assertEqual(len([name for name in os.listdir(cache) if len(name) == 32]), 2)
            self.assertEqual(traces[1:], traces[:1] * 2)

        class Vanished:  # pylint: disable=too-few-public-methods
            """Headers whose file is gone as the builds begin (a cache's, put aside by another run)."""

            def __init__(self):
                self.given = 0

            def flags(self, source_bytes, flags):  # pylint: disable=unused-argument
                self.given += 1
                return ["-include", "/nonexistent/precompiled/std.h"]

        with open(source, "rb") as text:
            nested = text.read()
        vanished = Vanished()
        recording = stepper.record(nested, "nested", "nested.cpp", stepper.Limits(), precompiled=vanished)
        self.assertEqual(vanished.given, 2)
        self.assertEqual((recording.text, recording.unchecked), (traces[0], None))

    def test_stepper_a_program_writes_in_its_own_folder_alone(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        from stepper.recording.confine import landlock_version  # pylint: disable=import-outside-toplevel
        if not landlock_version():
            self.skipTest("the kernel has no Landlock")
        # Its own file; the recorder's result and the copy of its source above its folder; a device; and
        # the source read. Each copy of the program (under gdb, and the checked build) is held so.
        writer = ("#include <fstream>\n#include <iostream>\nint main() {\n"
                  '  std::ofstream own("own.txt"), result("../result.json"), source("../main.cpp", std::ios::app);\n'
                  '  std::ofstream null("/dev/null");\n  std::ifstream read("../main.cpp");\n'
                  '  std::cout << own.good() << result.good() << source.good() << null.good() << read.good() << "\\n";\n'
                  "  return 0;\n}\n")
        recording = stepper.record(writer, "writer", "writer.cpp", stepper.Limits())
        trace = stepper.load(recording.text)
        self.assertEqual((recording.outcome, trace["output"]), ("ended", "10011\n"))
        self.assertEqual(trace["source"], writer)

    def drafted_recordings(self):
        """Recordings of three runs, each with the Draft its steps were given to: one that ends, one
        cut, and one whose read past a vector's end the checked build finds (the steps after it dropped,
        the fault's step made in their place). Yields (name, recording, draft, outcome, output, whether
        the draft's drawings are the page's)."""
        import stepper  # pylint: disable=import-outside-toplevel
        sort = ("#include <iostream>\n#include <vector>\nint main() {\n  std::vector<int> v{3, 1, 2}, w{4, 5};\n"
                "  for (int i = 1; i < 3; ++i) {\n    for (int j = i; j > 0 && v[j - 1] > v[j]; --j) {\n"
                "      int t = v[j];\n      v[j] = v[j - 1];\n      v[j - 1] = t;\n    }\n    std::cout << i;\n  }\n"
                "  std::cout << v[0] << v[1] << v[2] << \"\\n\";\n}\n")
        past = ("#include <iostream>\n#include <vector>\nint main() {\n  std::vector<int> v{1, 2, 3};\n"
                "  int sum = 0;\n  for (int i = 0; i <= 3; ++i) {\n    sum += v[i];\n  }\n"
                "  std::cout << sum << \"\\n\";\n}\n")
        with open(os.path.join(FIXTURES, "endless", "main.cpp"), encoding="utf-8") as endless:
            cases = [("sort", sort, stepper.Limits(), "ended", "12123\n", True),
                     ("sort-at-once", sort, stepper.Limits(), "ended", "12123\n", True),
                     ("endless", endless.read(), stepper.Limits(steps=30), "cut", "", True),
                     ("past", past, stepper.Limits(), "fault", "", False)]
        for name, source, limits, outcome, output, drawn in cases:
            # Its drawings laid out as they come, where there is dot: the rows of cells of a quarter of a
            # second together (the sort's two vectors' in one run of dot), or each at once.
            draft = stepper.Draft(source, dot=stepper.Dot() if shutil.which("dot") else None)
            if draft.ahead is not None and name == "sort-at-once":
                draft.ahead.WAIT = 0
            yield name, stepper.record(source, name, f"{name}.cpp", limits, each_step=draft.add), draft, outcome, \
                output, drawn

    def test_stepper_a_recordings_trace_is_its_text_read(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        for name, recording, draft, outcome, output, drawn in self.drafted_recordings():
            with self.subTest(name=name):
                self.assertEqual((recording.outcome, recording.trace["output"]), (outcome, output))
                self.assertEqual(recording.trace, stepper.load(recording.text))
                # The draft was given the trace's very steps, but where the end dropped some it had.
                self.assertEqual(draft.holds(stepper.analyse(recording.trace)), drawn)

    @unittest.skipUnless(shutil.which("dot"), "needs Graphviz's dot")
    def test_stepper_a_recordings_draft_draws_the_page_its_trace_would(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        for name, recording, draft, _, _, _ in self.drafted_recordings():
            with self.subTest(name=name), stepper.collector_held():
                page = stepper.render(stepper.analyse(recording.trace), name, stills=False, draft=draft)
                whole = stepper.render(stepper.analyse(stepper.load(recording.text)), name, stills=False)
                self.assertEqual(page.html, whole.html)

    @unittest.skipUnless(shutil.which("dot"), "needs Graphviz's dot")
    def test_stepper_a_dense_graph_of_a_run_s_own_is_laid_out_well_within_dot_s_limit(self):
        # 64 vertices, each with edges to the next 1, 5, 9 and 13 along: 256 edges, the most a run's own
        # graph draws. Laid out as a sparse graph is, dot took 22 s on an idle core; bounded, about 1 s.
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.drawing.graphviz import Dot, graph_layout, run_graph_dot  # pylint: disable=import-outside-toplevel
        edges = [(v, (v + stride) % 64, 0) for stride in (1, 5, 9, 13) for v in range(64)]
        started = time.monotonic()
        _, labels, _ = graph_layout(run_graph_dot(64, edges, False), False, Dot(seconds=10))
        self.assertEqual(sum(1 for name in labels if name.startswith("g-e")), len(edges),
                         f"laid out in {time.monotonic() - started:.1f} s")

    def test_stepper_a_launcher_that_cannot_run_is_no_compile_error(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        failing = ["sh", "-c", "echo 'bwrap: Creating new namespace failed' >&2; exit 1", "--"]
        with self.assertRaisesRegex(stepper.RecordingError, "could not run: bwrap: Creating new namespace failed"):
            stepper.record("int main() { return 0; }\n", "launched", "launched.cpp", stepper.Limits(), launcher=failing)
        with self.assertRaises(stepper.CompileError):
            stepper.record("int main() { return 0 }\n", "launched", "launched.cpp", stepper.Limits())

    def test_stepper_the_checked_copy_runs_its_program_only_once_the_recorded_one_has_started(self):
        # Both share the run's bound on processes: a copy that forked without end first would leave
        # gdb none to start the recorded program with.
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.recording.checked import CheckedRun  # pylint: disable=import-outside-toplevel
        from stepper.recording.job import make_folders  # pylint: disable=import-outside-toplevel
        import stepper  # pylint: disable=import-outside-toplevel
        with tempfile.TemporaryDirectory() as work:
            out, run = make_folders(work)
            source = os.path.join(work, "main.cpp")
            with open(source, "w", encoding="utf-8") as text:
                text.write("int main() { return 3; }\n")
            checked = CheckedRun(work, source, stepper.Limits(seconds=60), folder=run)
            checked.start()
            try:
                built = os.path.join(out, "checked")
                end = time.monotonic() + 60
                while not os.path.exists(built) and time.monotonic() < end:
                    time.sleep(0.05)
                time.sleep(1.5)  # its build ended long before: its program would have started by now
                self.assertTrue(os.path.exists(built))
                self.assertIsNone(checked.pid)
                self.assertIsNone(checked.status)
            finally:
                checked.allow()
                checked.join(timeout=60)
            self.assertEqual(checked.status, 3)

    def test_stepper_two_recordings_at_once_are_cut_each_at_its_own_limit(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        with open(os.path.join(FIXTURES, "endless", "main.cpp"), "rb") as source:
            text = source.read()
        results, took = {}, {}

        def record(steps):
            # The cut ends the checked build of the endless program too, long before its time limit.
            # The one at 60 says how a studio raises it, in the studio's words.
            raised = {"steps": "More steps raises it"} if steps == 60 else {}
            started = time.monotonic()
            results[steps] = stepper.record(text, f"endless-{steps}", "endless.cpp",
                                            stepper.Limits(steps=steps, seconds=30, raised_by=raised))
            took[steps] = time.monotonic() - started

        threads = [threading.Thread(target=record, args=(steps,)) for steps in (25, 60)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for steps in (25, 60):
            with self.subTest(limit=steps):
                recording = results[steps]
                self.assertEqual(recording.outcome, "cut")
                self.assertIn(f"the limit of {steps} steps", recording.sentence)
                self.assertTrue(recording.sentence.endswith(
                    "More steps raises it" if steps == 60 else "DEMOS_TRACE_MAX_STEPS raises it"), recording.sentence)
                trace = stepper.load(recording.text)
                self.assertEqual(len(trace["steps"]), steps + 1)  # and the step that says it was cut
                self.assertEqual(trace["steps"][-1]["event"], "cut")
                self.assertLess(took[steps], 20, "the run waited for its checked copy's time limit")
        # A run cut before it recorded a step (gdb past the memory limit at its start) has no line.
        self.assertIn("cut before its first step:", stepper.Limits().cut_sentence("memory", 0))

    def test_stepper_a_program_that_does_not_build_leaves_no_gdb_behind(self):
        # gdb starts beside the build and waits to be told to go: a build that fails must end it.
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        with tempfile.TemporaryDirectory() as private:
            saved, tempfile.tempdir = tempfile.tempdir, private  # the run's work folder in PRIVATE
            try:
                with self.assertRaises(stepper.CompileError):
                    stepper.record("int main() { return missing; }\n", "broken", "broken.cpp", stepper.Limits())
            finally:
                tempfile.tempdir = saved
            left = subprocess.run(["pgrep", "-f", f"record-run {private}/"], capture_output=True, text=True,
                                  check=False).stdout
            self.assertEqual(left, "", "a gdb of the failed build is still running")
            self.assertEqual(os.listdir(private), [])

    def test_stepper_a_trace_names_the_gdb_that_recorded_it_however_the_run_was_cut(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        import stepper  # pylint: disable=import-outside-toplevel
        from stepper.recording.driver import said_version  # pylint: disable=import-outside-toplevel
        version = subprocess.run(["gdb", "--version"], capture_output=True, text=True, check=True).stdout.splitlines()[0]
        with open(os.path.join(FIXTURES, "endless", "main.cpp"), "rb") as source:
            text = source.read()
        # Cut by gdb's side at its steps, which says its version in its result; cut by the driver at its
        # time, which kills gdb first and must ask.
        for limits in (stepper.Limits(steps=20, seconds=30), stepper.Limits(seconds=2)):
            with self.subTest(steps=limits.steps):
                recording = stepper.record(text, "endless", "endless.cpp", limits)
                self.assertEqual(recording.outcome, "cut")
                self.assertEqual(stepper.load(recording.text)["recorded_with"]["gdb"], version)
        # What the run's user wrote in the result is taken only as one short printable line, and is not
        # left in the result.
        result = {"outcome": "ended", "gdb": version}
        self.assertEqual(said_version(result), version)
        self.assertEqual(result, {"outcome": "ended"})
        for said in ("GNU gdb\n13.1", "", "x" * 201, 13, None):
            self.assertIsNone(said_version({"gdb": said}), said)
        self.assertIsNone(said_version(None))

    def test_stepper_a_cut_run_ends_with_its_cut_step_and_its_checked_copy_with_it(self):
        sys.path.insert(0, os.path.dirname(STEPPER))
        from stepper.recording.driver import Watch, with_checked  # pylint: disable=import-outside-toplevel
        import stepper  # pylint: disable=import-outside-toplevel
        limits = stepper.Limits(seconds=1)
        # The checked copy killed with the run's group: the cut still ends the trace, with or without a
        # step before it (a fork bomb starves gdb before its first), and a trace is never left empty.
        killed = {"text": "", "frames": [], "written": 0, "signal": "SIGKILL"}
        for before in ([], [{"event": "line", "line": 3, "out": "", "written": 0, "stack": []}]):
            with self.subTest(steps=len(before)):
                result = {"outcome": "cut", "limit": "seconds", "sentence": limits.cut_sentence("seconds", 0)}
                steps, ended = with_checked(before, result, killed, limits, dict)
                self.assertEqual(ended["outcome"], "cut")
                self.assertEqual([step["event"] for step in steps], ["line"] * len(before) + ["cut"])
        with self.assertRaisesRegex(ValueError, "no step"):
            stepper.load('{"program": "p", "outcome": "cut", "source": "", "steps": []}')

        class Copy:
            """A checked copy that has not started its program: what the watch lets it do."""
            pid = None
            said = None

            def allow(self):
                self.said = "allowed"

            def cancel(self):
                self.said = "cancelled"

        class Files:
            """A job whose files are still empty."""
            def path(self, name):
                return os.path.join(work, name)

        with tempfile.TemporaryDirectory() as work:
            # Cut: the copy is ended, not let start (it would run its whole time limit after the cut);
            # a run that ended is checked, though its first step was never seen.
            for gdb_seconds, cut, said in (("30", "seconds", "cancelled"), ("0", None, "allowed")):
                with self.subTest(cut=cut):
                    copy = Copy()
                    gdb = subprocess.Popen(["sleep", gdb_seconds])
                    try:
                        self.assertEqual(Watch(limits).cut(gdb, Files(), copy), cut)
                    finally:
                        gdb.kill()
                        gdb.wait()
                    self.assertEqual(copy.said, said)


class Hostile(unittest.TestCase):
    """Runs that attack the recorder, each held; nothing of them left running or on disk."""

    def setUp(self):
        sys.path.insert(0, os.path.dirname(STEPPER))

    def test_stepper_what_a_run_writes_is_read_only_as_a_file_of_its_own(self):
        from stepper.recording.files import open_written  # pylint: disable=import-outside-toplevel
        with tempfile.TemporaryDirectory() as work:
            root_only = os.path.join(work, "root-only")
            with open(root_only, "w", encoding="utf-8") as out:
                out.write("secret")
            os.chmod(root_only, 0o600)
            os.symlink(root_only, os.path.join(work, "link"))
            os.mkfifo(os.path.join(work, "fifo"))
            os.mkdir(os.path.join(work, "folder"))
            with open(os.path.join(work, "steps.jsonl"), "w", encoding="utf-8") as out:
                out.write("{}\n")
            # (the file the run's user left, the owner it must have, whether it is read)
            cases = [("link", os.getuid(), False), ("fifo", os.getuid(), False), ("folder", os.getuid(), False),
                     ("steps.jsonl", os.getuid() + 1, False), ("steps.jsonl", os.getuid(), True)]
            for name, owner, read in cases:
                with self.subTest(file=name, owner=owner):
                    if read:
                        with open_written(os.path.join(work, name), owner) as kept:
                            self.assertEqual(kept.read(), b"{}\n")
                    else:
                        with self.assertRaises(OSError):
                            open_written(os.path.join(work, name), owner)

    def test_stepper_the_steps_are_read_as_they_come_and_kept_as_their_lines(self):
        from stepper.recording.job import StepsReader  # pylint: disable=import-outside-toplevel
        from stepper.trace import Loader, step_line, trace_text  # pylint: disable=import-outside-toplevel

        class Job:
            """A job whose steps file is FILE, with a trace's limit of LIMIT bytes."""
            def __init__(self, file, limit):
                self.file, self.limits = file, types.SimpleNamespace(trace_bytes=limit)

            def path(self, _name):
                return self.file

        def line(number, out=""):
            return b'{"line":%d,"out":"%s","stack":[]}' % (number, out.encode())

        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "steps.jsonl")
            # (what the gdb side writes, look by look; the limit; the steps read)
            cases = [
                # a line split across two looks, and a last one with no line end: all read
                ([line(1) + b"\n" + line(2)[:5], line(2)[5:] + b"\n", line(3)], 1 << 20, [1, 2, 3]),
                # a line that is not JSON: it and every line after it dropped
                ([line(1) + b"\nnot json\n", line(3) + b"\n"], 1 << 20, [1]),
                # the limit cuts the second line short: it is dropped, and nothing past it read
                ([line(1) + b"\n" + line(22) + b"\n" + line(3) + b"\n"], len(line(1)) + 8, [1]),
                # no file yet at the first look
                ([None, line(1) + b"\n"], 1 << 20, [1]),
            ]
            for looks, limit, lines in cases:
                with self.subTest(looks=looks, limit=limit):
                    if os.path.exists(path):
                        os.unlink(path)
                    followed = []
                    reader = StepsReader(Job(path, limit), os.getuid(), Loader(followed.append))
                    for written in looks:
                        if written is not None:
                            with open(path, "ab") as out:
                                out.write(written)
                        reader.take()
                    steps = reader.all()
                    self.assertEqual([step["line"] for step in steps], lines)
                    # Each read as the trace's reader reads it, as it came.
                    self.assertEqual([step["line"] for step in followed], lines)
                    self.assertEqual(reader.loader.steps, followed)
            # Each step given as the trace holds it, the output so far said; a step made after (a fault's)
            # read after the steps it follows, as its text would be.
            with open(path, "wb") as out:
                out.write(line(1, "ab") + b"\n" + line(2, "c") + b"\n")
            reader = StepsReader(Job(path, 1 << 20), os.getuid(), Loader())
            steps = reader.all()
            # Each as the file writes it, read again from its line (what a fault's step is made from).
            self.assertEqual(reader.packed(steps[0]), {"line": 1, "out": "ab", "stack": []})
            reader.loader.keep(1)
            reader.loader.add({"line": 3, "out": "d", "stack": []})
            self.assertEqual([(step["line"], step["upto"]) for step in reader.loader.steps], [(1, 2), (3, 3)])
            self.assertEqual(reader.loader.trace({"program": "p", "source": ""})["output"], "abd")
            # A step read is written into the trace as its line; a step made after (a fault's) is packed.
            steps = steps[:1] + [{"line": 2, "out": "", "stack": []}]
            text = trace_text({"program": "p"}, steps, reader.lines)
            self.assertIn("\n" + line(1, "ab").decode() + ",\n", text)
            self.assertIn("\n" + step_line(steps[1]) + "\n", text)
            # A whole line of JSON that is not a step is refused, as the trace's reader refuses it.
            for written in (b'{"line": 1}\n', b'[1]\n', b'{"line":1,"out":"","stack":[3]}\n'):
                with self.subTest(written=written):
                    with open(path, "wb") as out:
                        out.write(written)
                    with self.assertRaises(ValueError):
                        StepsReader(Job(path, 1 << 20), os.getuid(), Loader()).take()
            # A steps file of another user's is refused.
            reader = StepsReader(Job(path, 1 << 20), os.getuid() + 1, Loader())
            with self.assertRaises(OSError):
                reader.take()

    def test_stepper_a_write_refused_leaves_no_temporary_file(self):
        from stepper.recording.files import write_together  # pylint: disable=import-outside-toplevel
        with tempfile.TemporaryDirectory() as work:
            for name in ("a" * 300, "b" * 5000):
                with self.subTest(length=len(name)), self.assertRaises(OSError):
                    write_together([(os.path.join(work, "kept"), "first"), (os.path.join(work, name), "second")])
            self.assertEqual([name for name in os.listdir(work) if name.startswith(".writing-")], [])

    def test_stepper_a_trace_without_bound_is_cut_at_its_size(self):
        import stepper  # pylint: disable=import-outside-toplevel
        # A string of 4 KiB, changed at every step: as much a step, kept whole.
        source = ("#include <string>\nint main() {\n  std::string s(4096, 'a');\n"
                  "  for (unsigned i = 0; i != 1; i += 2) {\n    s[i % 4096] = 'b' + i % 20;\n  }\n}\n")
        recording = stepper.record(source, "growing", "growing.cpp", stepper.Limits(trace=1, seconds=60))
        self.assertEqual(recording.outcome, "cut")
        self.assertIn("the limit of 1 MiB on the size of the trace", recording.sentence)
        self.assertLess(len(recording.text), 4 << 20)

    @unittest.skipUnless(shutil.which("bwrap") and os.path.exists("/usr/bin/python3"), "needs bubblewrap")
    @needs_debian_python
    def test_stepper_hostile_runs_in_the_sandbox_are_held(self):
        import stepper  # pylint: disable=import-outside-toplevel
        from stepper.recording import sandbox  # pylint: disable=import-outside-toplevel
        head = "#include <iostream>\n#include <set>\n#include <sys/shm.h>\n#include <unistd.h>\nint main() {\n"
        box = sandbox.Sandbox()
        # (what the run does, its main's body, the outcome, words of its sentence, whether it needs a
        # control group of its own)
        cases = [
            ("reads past an array", "  int a[4] = {1, 2, 3, 4};\n  int sum = 0;\n  for (int i = 0; i <= 4; ++i) {\n"
             "    sum += a[i];\n  }\n  std::cout << sum << '\\n';\n", "fault", "index 4 out of bounds", False),
            ("dereferences end()", "  std::set<int> s{1, 2, 3};\n  std::cout << *s.find(45) << '\\n';\n", "fault",
             "dereference a past-the-end iterator", False),
            ("writes past a block from new[]", "  bool *seen = new bool[3];\n  for (int i = 0; i <= 3; ++i) {\n"
             "    seen[i] = true;\n  }\n  std::cout << seen[0] << '\\n';\n  delete[] seen;\n", "fault",
             "wrote memory outside an array made with new", False),
            ("holds shared memory past the limit",
             "  for (int k = 0; k < 40; ++k) {\n    const int id = shmget(IPC_PRIVATE, 32L << 20, IPC_CREAT | 0600);\n"
             "    char *p = static_cast<char *>(shmat(id, nullptr, 0));\n"
             "    for (long i = 0; i < (32L << 20); i += 4096) p[i] = 1;\n  }\n  sleep(20);\n", "cut",
             "on the memory", True),
        ]
        try:
            for words, body, outcome, sentence, needs_group in cases:
                if needs_group and not box.bounded_per_run:
                    continue
                with self.subTest(run=words):
                    limits = stepper.Limits(memory=512, seconds=20)
                    found = stepper.record(head + body + "  return 0;\n}\n", "hostile", "hostile.cpp", limits,
                                           launcher=box.launcher)
                    self.assertEqual(found.outcome, outcome, found.sentence)
                    self.assertIn(sentence, found.sentence)
                    if not needs_group:  # named the same without the sandbox
                        plain = stepper.record(head + body + "  return 0;\n}\n", "hostile", "hostile.cpp", limits)
                        self.assertEqual(plain.sentence, found.sentence)
            # A build without end (the compiler reading a device), and one the assembler refuses.
            started = time.monotonic()
            with self.assertRaises((stepper.RecordingError, stepper.CompileError)):
                stepper.record('#include "/dev/zero"\nint main() {}\n', "zero", "zero.cpp",
                               stepper.Limits(memory=512, seconds=10), launcher=box.launcher)
            self.assertLess(time.monotonic() - started, 60)
            with self.assertRaisesRegex(stepper.CompileError, "the assembler refused it"):
                stepper.record('int main() { asm("no_such_instruction"); }\n', "asm", "asm.cpp", stepper.Limits(),
                               launcher=box.launcher)
        finally:
            box.close()

    @unittest.skipUnless(os.geteuid() == 0, "a control group is made by root")
    def test_stepper_a_run_s_group_ends_all_it_holds(self):
        from stepper.recording.cgroups import Groups  # pylint: disable=import-outside-toplevel
        groups = Groups.find()
        if groups is None:
            self.skipTest("no control group can be made here")
        try:
            group = groups.make(64 << 20, 16)
            # A process of the group that starts another in a session of its own, and ends.
            subprocess.run(group.prefix() + ["sh", "-c", "setsid sleep 300 & exit 0"], check=True)
            self.assertEqual(len(group.processes()), 1)
            self.assertFalse(group.out_of_processes())
            # Past its bound on processes, a fork is refused: the group holds no more than 16.
            subprocess.run(group.prefix() + ["sh", "-c", "for i in $(seq 40); do sleep 300 & done"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
            self.assertGreater(len(group.processes()), 8)
            self.assertLessEqual(len(group.processes()), 16)
            self.assertTrue(group.out_of_processes())
            group.close()
            self.assertEqual(group.processes(), [])
            self.assertFalse(any(os.path.exists(folder) for folder in group.folders))
            # A command whose group is gone is never run outside it.
            with tempfile.TemporaryDirectory() as work:
                marker = os.path.join(work, "ran")
                entered = subprocess.run(group.prefix() + ["touch", marker], capture_output=True, check=False)
                self.assertEqual(entered.returncode, 125)
                self.assertFalse(os.path.exists(marker))
        finally:
            groups.close()

    def test_stepper_a_header_build_ended_without_a_group_leaves_no_process_of_its_run(self):
        # Where no control group holds a run, the sandbox's first process can outlive the outer one that
        # a header build's end kills; what is left names the build's folder, and goes with it. Here the
        # outer process forks, as the sandbox does, and the copy sleeps on past its parent's end.
        sys.path.insert(0, os.path.dirname(STEPPER))
        # pylint: disable=import-outside-toplevel
        from stepper.recording.precompiled import PrecompiledHeaders
        from stepper.recording.processes import end_naming, naming
        from stepper.recording.sandbox import Confined
        # pylint: enable=import-outside-toplevel
        forks = "import os, time; os.fork(); time.sleep(300)"
        works = []

        def launcher(work):
            works.append(work)
            return Confined([sys.executable, "-c", forks, work], work=work)

        headers = PrecompiledHeaders(launcher=launcher)
        with tempfile.TemporaryDirectory() as elsewhere:
            # A process that names another folder, whose name begins as the build's does, is left alone.
            beside = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(300)", elsewhere + "x"])
            try:
                self.assertEqual(headers.flags(b"#include <vector>\nint main() {}\n", ["-O0"]), [])
                deadline = time.monotonic() + 30
                while not (works and len(naming(works[0])) == 2) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(len(naming(works[0])), 2, "the build and the copy it forked")
                headers.close()
                self.assertEqual([pid for pid in naming(works[0]) if process_lives(pid)], [])
                self.assertTrue(process_lives(beside.pid))
            finally:
                beside.kill()
                beside.wait()
                headers.close()
                for work in works:  # what a failed check left behind
                    end_naming(work)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)  # after the folders, the tests to run, if named
