# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Records one program's run as a trace: every line its own code executes,
with the call stack, the output so far and its containers as libstdc++ holds
them, and how the run ended. The format is described in FORMAT.md beside
this file.

    python3 stepper/record.py SOURCE --name NAME --trace FILE
    python3 stepper/record.py SOURCE --name NAME --into DIR [--else-into DIR] [--graph DOT] [--about JSON]

The first form writes the trace alone; the second writes NAME.json, its page
NAME.html and its stills into DIR (NAME-step.svg, and for a run that asks a
question NAME-question.svg and NAME-verdict.svg), or, for a run that faults or
is cut, into the --else-into DIR (default: DIR). Each file is written whole
or not at all, and all are replaced together. --about is what the
page says of the program's other runs (page.py's --about).

It takes the source once, builds that copy alone (g++ -std=c++17 -O0 -g
-D_GLIBCXX_ASSERTIONS, libstdc++), and runs gdb in batch mode with this same
file as gdb's script, which steps through main. Beside it, a checked build
of the same copy (-D_GLIBCXX_DEBUG, AddressSanitizer, UndefinedBehavior-
Sanitizer) runs once outside gdb: a fault it reports that the recorded build
runs through cuts the trace where the program reaches it.

The exit status says how the run ended, with one sentence on standard error
for any but a normal end:
    0  the program ended              3  the program faulted (the trace ends at the fault)
    1  the recording failed           4  a limit cut the run (the trace ends where it was cut)
    2  a usage error                  5  the program does not compile (nothing written)
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

EXIT_ENDED, EXIT_FAILED, EXIT_USAGE, EXIT_FAULT, EXIT_CUT, EXIT_COMPILE = 0, 1, 2, 3, 4, 5

# The limits of one recording, each raised or lowered by its environment variable.
LIMITS = {
    # name: (environment variable, default, unit, what it bounds)
    "steps": ("DEMOS_TRACE_MAX_STEPS", 10000, "steps", "the steps recorded"),
    "seconds": ("DEMOS_TRACE_MAX_SECONDS", 30, "s", "the time of the recording"),
    "output": ("DEMOS_TRACE_MAX_OUTPUT", 1 << 20, "bytes", "the output kept"),
    "memory": ("DEMOS_TRACE_MAX_MEMORY", 768, "MiB", "the resident memory of the program, gdb and the recorder"),
}
# The stack the program runs on, so that recursion without end exhausts it (about 190 calls of a
# traversal deep) long before the time limit.
STACK_BYTES = int(os.environ.get("DEMOS_TRACE_STACK_KIB", "16")) * 1024
# Of a deeper stack, the locals of these outermost and innermost frames are read at each step.
OUTER_FRAMES_READ, INNER_FRAMES_READ = 4, 28
# Where libstdc++'s tree returns from an insert that found its key there already (insert, and emplace).
REFUSALS = ("return _Res(iterator(__res.first), false);", "return {iterator(__res.first), false};")
# A program's name, or a what-if's: its program's name, "+" and its own.
NAME_PATTERN = re.compile(r"[A-Za-z0-9_-]+(\+[A-Za-z0-9_-]+)?")
STDERR_KEPT = 8192  # bytes of the program's standard error that a fault's report keeps


def limit(name):
    """The value of the limit NAME, from its environment variable or its default."""
    variable, default, _, _ = LIMITS[name]
    return int(os.environ.get(variable, default))


def cut_sentence(name, line):
    """The sentence that a run cut by the limit NAME at LINE ends with."""
    variable, _, unit, what = LIMITS[name]
    return (f"the run was cut at line {line}: it reached the limit of {limit(name)} {unit} on {what}; "
            f"{variable} raises it")


def decode_bytes(data):
    """Bytes as text: UTF-8, and each byte that is not as a lone surrogate (U+DC80 to U+DCFF)."""
    return data.decode("utf-8", errors="surrogateescape")


def json_text(value, **options):
    """VALUE as JSON text that is valid UTF-8: a lone surrogate is written as its escape."""
    text = json.dumps(value, ensure_ascii=False, **options)
    return re.sub(r"[\ud800-\udfff]", lambda m: f"\\u{ord(m.group()):04x}", text)


# ---------------------------------------------------------------------------
# The driver: runs outside gdb.


def first_line(command):
    """Returns the first line that COMMAND prints."""
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()[0]


class Outcome(Exception):
    """Ends the recording with STATUS and, unless it is 0, SENTENCE on standard error."""

    def __init__(self, status, sentence=""):
        super().__init__(sentence)
        self.status = status
        self.sentence = sentence


def compile_error(source_label, diagnostics):
    """The compiler's first error, with its line and the source line under it."""
    lines = diagnostics.splitlines()
    for index, line in enumerate(lines):
        match = re.match(r"^[^:]*main\.cpp:(\d+):(\d+): (?:fatal )?error: (.*)", line)
        if match:
            shown = [f"{source_label}:{match.group(1)}:{match.group(2)}: error: {match.group(3)}"]
            shown += [text for text in lines[index + 1:index + 3] if re.match(r"^\s*\d* *\|", text)]
            return "\n".join(shown)
    return "\n".join(lines[:5]) or "the compiler failed with no message"


def session_processes(session):
    """The processes of the session SESSION (gdb's, which the program and whatever it starts are in)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="latin-1") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session:  # the session id, the 6th field of stat
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


def resident_bytes(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/statm", encoding="ascii") as statm:
                total += int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, IndexError, ValueError):
            continue
    return total


def end_session(session):
    """Ends every process of SESSION: gdb, the program and whatever the program started."""
    for _ in range(3):
        pids = session_processes(session)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)


class CheckedRun(threading.Thread):
    """Builds and runs the checked build of the program once, outside gdb, beside the recording."""

    def __init__(self, work, source_path):
        super().__init__(daemon=True)
        self.work, self.source_path = work, source_path
        self.report = None  # the report of a fault it found: its text, the program's frames, the output length

    def run(self):
        binary = os.path.join(self.work, "checked")
        build = subprocess.run(["g++", "-std=c++17", "-O0", "-g", "-D_GLIBCXX_DEBUG", "-fsanitize=address,undefined",
                                "-fno-omit-frame-pointer", self.source_path, "-o", binary],
                               capture_output=True, text=True, check=False)
        if build.returncode != 0:
            return  # a checked build is a help, not a need: the libraries may lack a sanitizer
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:handle_abort=1:verify_asan_link_order=0:symbolize=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        stdbuf = shutil.which("stdbuf")
        command = ([stdbuf, "-o0"] if stdbuf else []) + [binary]
        out_path, err_path = os.path.join(self.work, "checked.out"), os.path.join(self.work, "checked.err")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            run = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                   start_new_session=True)
        try:
            run.wait(timeout=limit("seconds"))
        except subprocess.TimeoutExpired:
            return
        finally:
            end_session(run.pid)  # and whatever it started
        with open(err_path, "rb") as err:
            report = decode_bytes(err.read(1 << 16))
        if run.returncode == 0 or not re.search(r"AddressSanitizer|runtime error|UndefinedBehaviorSanitizer|"
                                                r"Error: attempt|_GLIBCXX_DEBUG|Assertion|terminate called", report):
            return
        frames = [(function, int(line)) for function, line in
                  re.findall(r"#\d+ 0x[0-9a-f]+ in (.+?) " + re.escape(self.source_path) + r":(\d+)", report)]
        ub = re.search(re.escape(self.source_path) + r":(\d+):\d+: runtime error: (.*)", report)
        if ub and not frames:
            frames = [("", int(ub.group(1)))]
        self.report = {"text": report, "frames": frames, "written": os.path.getsize(out_path)}


def checked_sentence(report, line, function):
    """The sentence for a fault that the checked build found at LINE in FUNCTION."""
    text = report["text"]
    where = f"at line {line} in {function}"
    debug = re.search(r"Error: (.*?)\.?\n", text)
    if debug:
        return (f"stopped by a failed check of the library {where}: {debug.group(1).strip()}; what the "
                f"program does there is undefined, and only the checked build caught it")
    summary = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", text)
    kind = summary.group(1) if summary else ""
    if kind == "ABRT":
        return signal_sentence("SIGABRT", line, function, text, 0, False)
    if kind == "SEGV":
        return signal_sentence("SIGSEGV", line, function, text, 0, False)
    if kind == "stack-overflow":
        return f"stopped: the stack is exhausted {where}; recursion without end"
    if kind:
        access = re.search(r"\b(READ|WRITE) of size (\d+)", text)
        what = {"heap-buffer-overflow": "outside an array made with new",
                "stack-buffer-overflow": "outside an array on the stack",
                "global-buffer-overflow": "outside a global array",
                "heap-use-after-free": "in memory already freed"}.get(kind, f"where it may not ({kind})")
        verb = {"READ": "read", "WRITE": "wrote"}[access.group(1)] if access else "touched"
        return (f"stopped {where}: the program {verb} memory {what}; the checked build found it, where the "
                f"recorded build would have gone on as if nothing had happened")
    ub = re.search(r"runtime error: (.*)", text)
    if ub:
        return f"stopped by undefined behaviour {where}: {ub.group(1).strip()}"
    return f"stopped {where}: the checked build found a fault"


def memory_error(report):
    """Whether the checked build's REPORT is of a fault that the recorded build may run through."""
    summary = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", report["text"])
    return bool(re.search(r"Error: |runtime error:", report["text"])) or \
        bool(summary and summary.group(1) not in ("ABRT", "SEGV", "stack-overflow"))


def attach_checked(steps, report):
    """Cuts STEPS at the step where the checked build's fault happened: the same line, within the same
    calls of the program, with the same output so far. Returns the index of that step, or None."""
    if not report or not report["frames"]:
        return None
    line = report["frames"][0][1]

    def short(function):
        """A function's last name, without its template arguments and parameters."""
        return re.sub(r"[<(].*", "", function).split("::")[-1]

    wanted = [short(function) for function, _ in report["frames"]]
    candidates = [i for i, step in enumerate(steps) if step["line"] == line and step.get("event") != "sub-step"]
    for exact in (True, False):
        for i in candidates:
            step = steps[i]
            names = [short(frame["function"]) for frame in reversed(step["stack"]) if not frame.get("library")]
            same_calls = not wanted[0] or names == wanted[:len(names)]
            if same_calls and (not exact or step["written"] == report["written"]):
                return i
    return None


def load_steps(path):
    """The steps the recorder wrote so far, one JSON object a line; a line cut short by a kill is dropped."""
    steps = []
    if not os.path.exists(path):
        return steps
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            try:
                steps.append(json.loads(line))
            except json.JSONDecodeError:
                break
    return steps


def final_step(steps, event, sentence, **more):
    """The step that ends a faulty or cut run: the last state recorded, with EVENT and its sentence."""
    last = dict(steps[-1]) if steps else {"line": 0, "out": "", "stack": []}
    last.update(event=event, out="", **more)
    last[event] = {"sentence": sentence}
    return last


def write_whole(path, text):
    """Writes TEXT to PATH whole or not at all: a temporary file beside it, then a rename."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".writing-")
    try:
        with os.fdopen(handle, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)  # as an ordinary file, not mkstemp's private one
        return temporary
    except BaseException:
        os.unlink(temporary)
        raise


def trace_text(header, steps):
    """The trace: the header's fields, then the steps, one a line."""
    lines = ["{"]
    for key, value in header.items():
        lines.append(f"{json.dumps(key)}: {json_text(value)},")
    lines.append('"steps": [')
    for index, step in enumerate(steps):
        comma = "," if index + 1 < len(steps) else ""
        lines.append(json_text(step, separators=(",", ":")) + comma)
    lines.append("]")
    lines.append("}")
    return "\n".join(lines) + "\n"


def record(source, name, source_label=None):
    """Builds SOURCE, records its run under gdb and returns (status, sentence, trace text)."""
    with open(source, "rb") as original:
        source_bytes = original.read()  # taken once: a save during the recording changes nothing
    source_label = source_label or source
    with tempfile.TemporaryDirectory(prefix="trace-") as work:
        copy = os.path.join(work, "main.cpp")
        with open(copy, "wb") as out:
            out.write(source_bytes)
        binary = os.path.join(work, name)
        build = subprocess.run(["g++", "-std=c++17", "-O0", "-g", "-D_GLIBCXX_ASSERTIONS", copy, "-o", binary],
                               capture_output=True, text=True, check=False)
        if build.returncode != 0:
            raise Outcome(EXIT_COMPILE, f"{name} does not compile:\n{compile_error(source_label, build.stderr)}")
        checked = CheckedRun(work, copy)
        checked.start()
        env = dict(os.environ, DEMOS_TRACE_SOURCE=copy, DEMOS_TRACE_BINARY=binary, DEMOS_TRACE_WORK=work,
                   PYTHONDONTWRITEBYTECODE="1")
        steps_path, result_path = os.path.join(work, "steps.jsonl"), os.path.join(work, "result.json")
        stdout_path = os.path.join(work, "stdout")
        with open(os.path.join(work, "gdb.log"), "wb") as log:
            gdb = subprocess.Popen(["gdb", "-batch", "-nx", "-x", os.path.abspath(__file__)], env=env,
                                   stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        cut = watch(gdb, stdout_path)
        end_session(gdb.pid)
        gdb.wait()
        checked.join(timeout=limit("seconds") + 30)
        steps = load_steps(steps_path)
        result = None
        if os.path.exists(result_path):
            with open(result_path, encoding="utf-8") as result_file:
                result = json.load(result_file)
        if cut is None and result is None:
            with open(os.path.join(work, "gdb.log"), "rb") as log:
                tail = decode_bytes(log.read()[-3000:])
            raise Outcome(EXIT_FAILED, f"the recording of {name} failed:\n{tail}")
        if result is not None and result["outcome"] == "unreadable":
            raise Outcome(EXIT_FAILED, result["sentence"])
        if cut is not None:
            result = {"outcome": "cut", "limit": cut}
        if result["outcome"] == "cut":
            result["sentence"] = cut_sentence(result["limit"], steps[-1]["line"] if steps else 0)
        status, sentence = EXIT_ENDED, ""
        index = attach_checked(steps, checked.report)
        if checked.report and index is None and result["outcome"] == "ended":
            # Found, but not at a line the trace reached in the same calls: said at the end.
            index = len(steps) - 1
        if result["outcome"] == "fault" and index is not None:
            # The recorded run's own fault, with its own message, stands unless the checked build found
            # one that the recorded build ran through before it.
            origin = len(steps) - 1
            while origin > 0 and steps[origin - 1]["line"] == steps[-1]["line"]:
                origin -= 1
            if index >= origin or not memory_error(checked.report):
                index = None
        if index is not None and result["outcome"] == "cut" and index == len(steps) - 1:
            index = None
        if index is not None:
            step = steps[index]
            frames = [frame for frame in step["stack"] if not frame.get("library")]
            function = re.sub(r"\(.*", "", frames[-1]["function"]) if frames else "?"
            sentence = checked_sentence(checked.report, step["line"], function)
            steps = steps[:index] + [final_step(steps[:index + 1], "fault", sentence,
                                                report=checked.report["text"][:STDERR_KEPT])]
            result = {"outcome": "fault", "sentence": sentence}
        elif result["outcome"] == "fault":
            sentence = result["sentence"]
        elif result["outcome"] == "cut":
            steps.append(final_step(steps, "cut", result["sentence"], limit=result["limit"]))
            sentence = result["sentence"]
        status = {"ended": EXIT_ENDED, "fault": EXIT_FAULT, "cut": EXIT_CUT}[result["outcome"]]
        header = {
            "program": name,
            "recorded_with": {"gdb": first_line(["gdb", "--version"]), "gcc": first_line(["g++", "--version"])},
            "outcome": result["outcome"],
            "source": decode_bytes(source_bytes),
        }
        return status, sentence, trace_text(header, steps)


def watch(gdb, stdout_path):
    """Waits for gdb to end, and cuts the run at its limits of time, output and memory: returns the
    limit that cut it, or None."""
    start = time.monotonic()
    memory = limit("memory") << 20
    while gdb.poll() is None:
        time.sleep(0.05)
        if time.monotonic() - start > limit("seconds"):
            return "seconds"
        try:
            if os.path.getsize(stdout_path) > limit("output"):
                return "output"
        except OSError:
            pass
        if resident_bytes(session_processes(gdb.pid)) > memory:
            return "memory"
    return None


def driver(argv):
    """Parses the command line (see the module's text) and records."""
    args = argv[1:]
    options = {"--name": None, "--trace": None, "--into": None, "--else-into": None, "--graph": None,
               "--label": None, "--about": None}
    positional = []
    while args:
        arg = args.pop(0)
        if arg in options and args:
            options[arg] = args.pop(0)
        elif arg.startswith("-"):
            return usage(f"unknown option {arg}")
        else:
            positional.append(arg)
    if len(positional) != 1 or bool(options["--trace"]) == bool(options["--into"]):
        return usage("give one SOURCE, and --trace or --into")
    source = positional[0]
    name = options["--name"] or os.path.basename(os.path.dirname(os.path.abspath(source)))
    if not NAME_PATTERN.fullmatch(name):
        return usage(f"{name!r} is not a program's name: one word of letters, digits, '-' and '_' "
                     "(a what-if's: its program's, '+' and its own)")
    try:
        status, sentence, text = record(source, name, options["--label"])
    except Outcome as outcome:
        sys.stderr.write(f"record: {outcome.sentence}\n")
        return outcome.status
    if options["--trace"]:
        os.replace(write_whole(options["--trace"], text), options["--trace"])
    else:
        folder = options["--into"] if status == EXIT_ENDED else (options["--else-into"] or options["--into"])
        write_all(folder, name, text, options["--graph"], options["--about"])
        if status != EXIT_ENDED:
            print(f"the page of this run is {os.path.join(folder, name + '.html')}")
    if sentence:
        sys.stderr.write(f"record: {name}: {sentence}\n")
    return status


def write_all(folder, name, text, graph, about_path=None):
    """Writes the trace, its page and its stills into FOLDER together: each made whole first, then all
    renamed into place. A run that no longer asks a question loses its old question stills."""
    import page as page_maker  # noqa: E402  (not needed inside gdb)
    import steps as trace_steps  # noqa: E402,F811
    trace = trace_steps.parse(text)
    picture = None
    if graph and os.path.exists(graph):
        with open(graph, encoding="utf-8") as dot:
            picture = dot.read()
    about = None
    if about_path:
        with open(about_path, encoding="utf-8") as about_file:
            about = json.load(about_file)
    page, stills = page_maker.make(trace, picture, os.path.basename(graph) if graph else None, about)
    made = []
    try:
        for suffix, content in [(".json", text), (".html", page)] + list(stills.items()):
            made.append((write_whole(os.path.join(folder, name + suffix), content), name + suffix))
    except BaseException:
        for temporary, _ in made:
            os.unlink(temporary)
        raise
    for temporary, file_name in made:
        os.replace(temporary, os.path.join(folder, file_name))
    for end in ("-question.svg", "-verdict.svg"):
        if end not in stills and os.path.exists(os.path.join(folder, name + end)):
            os.unlink(os.path.join(folder, name + end))


def usage(problem):
    sys.stderr.write(f"record: {problem}\nusage: record.py SOURCE [--name NAME] (--trace FILE | --into DIR "
                     f"[--else-into DIR] [--graph DOT] [--about JSON])\n")
    return EXIT_USAGE


# ---------------------------------------------------------------------------
# The recorder: runs inside gdb.


def strip_templates(name):
    """Returns NAME without its template arguments and parameters: std::__push_heap<...>(...) is
    std::__push_heap."""
    out, depth = "", 0
    for char in name:
        if char == "(" and depth == 0:
            break
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        elif depth == 0:
            out += char
    return out


class Snapshot:
    """Reads the state of the stopped program: its frames, values and containers."""

    def __init__(self, gdb):
        self.gdb = gdb
        self.places = {}  # address of a variable or container -> its place
        self.nodes = {}  # address of a list or tree node -> (place, position, element)
        self.ends = {}  # address of a container's sentinel node -> place
        self.ranges = []  # (first address, element size, count, place, elements) of arrays and vectors
        self.containers = {}  # (frame, path) -> the container's JSON, to annotate during sub-steps
        self.arrays = {}  # first address of an array that a pointer designates -> (its place, its JSON)
        self.max_string = limit("output")

    def register(self, address, frame, path):
        """Notes that ADDRESS holds the variable or container PATH of FRAME (the outermost wins)."""
        if address is None:
            return {"frame": frame, "path": path}
        return self.places.setdefault(int(address), {"frame": frame, "path": path})

    def decode(self, value, frame, path, count=None):
        """Returns VALUE as JSON; COUNT is the length of an array that VALUE points to."""
        gdb = self.gdb
        vtype = value.type.strip_typedefs()
        code = vtype.code
        if code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
            target = value.referenced_value()
            place = self.places.get(int(target.address))
            if place is not None:
                return {"kind": "reference", "to": place}
            return self.decode(target, frame, path, count)
        if code == gdb.TYPE_CODE_BOOL:
            return bool(value)
        if code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_ENUM, gdb.TYPE_CODE_CHAR):
            if vtype.sizeof == 1 and str(vtype.unqualified()) == "char":
                return decode_bytes(bytes([int(value) & 0xFF]))
            return int(value)
        if code == gdb.TYPE_CODE_FLT:
            return float(value)
        if code == gdb.TYPE_CODE_PTR:
            return self.decode_pointer(value, vtype, frame, path, count)
        if code == gdb.TYPE_CODE_ARRAY:
            low, high = vtype.range()
            kept = min(high - low + 1, readers.MAX_ELEMENTS)
            result = {"kind": "array", "elements": [self.decode(value[low + i], frame, f"{path}[{i}]") for i in range(kept)]}
            return readers.with_rest(result, high - low + 1, kept)
        name = str(vtype.unqualified())
        self.register(value.address, frame, path)
        found = readers.find_reader(name)
        if found is not None:
            return found(self, value, frame, path, count)
        if code == gdb.TYPE_CODE_STRUCT and re.match(r"^(std|__gnu_cxx)::", name):
            return readers.read_printed(self, value, frame, path, count)
        if code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            return self.decode_object(value, frame, path)
        raise readers.Unreadable(f"{name}: a kind of value that the recorder does not read")

    def decode_pointer(self, value, vtype, frame, path, count):
        target = vtype.target().strip_typedefs()
        if int(value) == 0:
            return None
        if str(target.unqualified()) == "char":
            text = value.string(encoding="latin-1")[:self.max_string]
            return decode_bytes(text.encode("latin-1"))
        if count is not None:
            # An array of COUNT elements; one that an outer frame holds already is named as its.
            known = self.arrays.get(int(value))
            if known is not None:
                # Read once in this step, where the outermost frame that holds it has it.
                return dict(known[1], of=known[0])
            place = {"frame": frame, "path": path}
            kept = min(count, readers.MAX_ELEMENTS)
            elements = [self.decode(value[i], frame, f"{path}[{i}]") for i in range(kept)]
            result = readers.with_rest({"kind": "array", "elements": elements}, count, kept)
            self.arrays[int(value)] = (place, result)
            self.ranges.append((int(value), target.sizeof, count, place, elements))
            return result
        if target.code == self.gdb.TYPE_CODE_STRUCT:
            place = self.places.get(int(value))
            if place is not None:
                return {"kind": "object", "of": place}  # read once, where an outer frame holds it
            return self.decode_object(value.dereference(), frame, path)
        # A pointer into an array: an iterator over it.
        return readers.Pending(int(value), element_size=target.sizeof or 1)

    def decode_object(self, value, frame, path):
        """A plain object: its members. A class that keeps the length of its per-vertex arrays in V has
        them read as arrays of V elements."""
        vtype = value.type.strip_typedefs()
        # A static member (no bitpos) belongs to the class, not to this object.
        fields = [f for f in vtype.fields() if not f.is_base_class and not f.artificial and f.name
                  and hasattr(f, "bitpos")]
        count = None
        if any(f.name == "V" for f in fields):
            count = int(value["V"])
        members = {}
        for field in fields:
            members[field.name] = self.decode(value[field.name], frame, f"{path}.{field.name}", count)
        return {"kind": "object", "members": members}

    def resolve(self, item):
        """Replaces each Pending iterator in ITEM by what it designates."""
        if isinstance(item, readers.Pending):
            return self.iterator(item)
        if isinstance(item, dict):
            return {key: self.resolve(value) for key, value in item.items()}
        if isinstance(item, list):
            return [self.resolve(value) for value in item]
        return item

    def iterator(self, pending):
        address = pending.address
        if pending.element_size is None:
            if address in self.nodes:
                place, position, element = self.nodes[address]
                return {"kind": "iterator", "of": place, "position": position, "element": element}
            if address in self.ends:
                return {"kind": "iterator", "of": self.ends[address], "end": True}
            return {"kind": "iterator", "unknown": True}
        for first, size, count, place, elements in self.ranges:
            if size == pending.element_size and first <= address <= first + size * count and (address - first) % size == 0:
                position = (address - first) // size
                if position == count:
                    return {"kind": "iterator", "of": place, "end": True}
                if position >= len(elements):
                    return {"kind": "iterator", "of": place, "position": position}
                return {"kind": "iterator", "of": place, "position": position, "element": elements[position]}
        return {"kind": "iterator", "unknown": True}


def signal_sentence(signal_name, line, function, stderr_text, depth, stack_exhausted):
    """The sentence for a run that a signal stopped at LINE in FUNCTION."""
    where = f"at line {line} in {function}"
    if stack_exhausted and depth >= 32:
        return (f"stopped: the stack is exhausted {where}, {depth} calls deep (the program runs on a stack "
                f"of {STACK_BYTES // 1024} KiB); recursion without end")
    if stack_exhausted:
        return (f"stopped: the stack is exhausted {where}, only {depth} calls deep: the program's locals need "
                f"more than the stack of {STACK_BYTES // 1024} KiB it runs on here; DEMOS_TRACE_STACK_KIB raises it")
    if signal_name == "SIGSEGV":
        return f"stopped by a segmentation fault {where}: the program read or wrote memory it does not own"
    if signal_name == "SIGFPE":
        return f"stopped by an arithmetic fault {where}: an integer divided by zero, or an overflow of a division"
    if signal_name == "SIGABRT":
        thrown = re.search(r"terminate called after throwing an instance of '(.*?)'\n(?:\s*what\(\):\s*(.*))?",
                           stderr_text)
        if thrown:
            what = f": what() says {json.dumps(thrown.group(2).strip())}" if thrown.group(2) else ""
            return f"stopped by an uncaught exception {where}: {thrown.group(1)} was thrown and never caught{what}"
        library = re.search(r"(/[^:\s]*/c\+\+/[^:\s]*):\d+: (.*?): Assertion '(.*)' failed", stderr_text)
        if library:
            return (f"stopped by a failed check of the library {where}: {library.group(2)} requires "
                    f"{library.group(3)}, and it did not hold; past that point what the program does is undefined")
        own = re.search(r"main\.cpp:\d+: (.*?): Assertion [`'](.*)' failed", stderr_text)
        if own:
            return f"stopped by a failed assertion of the program {where}: {own.group(2)}, in {own.group(1)}"
        return f"stopped by abort() {where}"
    return f"stopped by the signal {signal_name} {where}"


class Recorder:
    """Steps through main, one line of the program's own code at a time."""

    def __init__(self, gdb):
        self.gdb = gdb
        self.source = os.environ["DEMOS_TRACE_SOURCE"]
        self.work = os.environ["DEMOS_TRACE_WORK"]
        self.stdout_path = os.path.join(self.work, "stdout")
        self.stderr_path = os.path.join(self.work, "stderr")
        self.steps_file = open(os.path.join(self.work, "steps.jsonl"), "w", encoding="utf-8")
        self.count = 0
        self.written = 0  # bytes of output so far
        self.previous_ids = []
        self.last_stop = None
        # Per program frame, outermost first: [gdb frame, the line it was last on, lines it has left, id].
        self.frames = []
        self.next_id = 1
        self.library_ids = []  # (gdb frame, id) of the library frames of the current line's sub-steps
        self.stopping = False
        self.middle_read = {}  # frame id -> the JSON of a frame deep in a recursion, read once
        self.packer = trace_steps.Packer()  # each value is written once; again, by its number
        self.refusal_lines = set()  # the lines of stl_tree.h where an insert finds its key there already
        self.find_lines = set()  # where find has the lower bound of the key it seeks
        self.erase_lines = set()  # where erase is about to unlink a node
        with open(self.source, encoding="utf-8", errors="surrogateescape") as src:
            self.spans = trace_steps.statement_spans(src.read())  # the statements over several lines
        self.statement = None  # (frame ids, span) of the last step's statement, if over several lines

    def program_frames(self):
        """The frames of the program's own code, outermost first, and the newest frame."""
        frames = []
        frame = self.gdb.newest_frame()
        newest = frame
        while frame is not None:
            sal = frame.find_sal()
            if sal.symtab is not None and sal.symtab.fullname() == self.source:
                frames.append(frame)
            frame = frame.older()
        frames.reverse()
        return frames, newest

    def follow(self, frames):
        """Updates what each frame has executed, for the step that FRAMES show. A frame is the one of
        the step before when it and every frame outside it are; a new call at the same depth is new."""
        kept = []
        for index, frame in enumerate(frames):
            if index < len(self.frames) and self.frames[index][0] == frame:
                kept.append(self.frames[index])
            else:
                break
        for frame in frames[len(kept):]:
            kept.append([frame, None, set(), self.next_id])
            self.next_id += 1
        innermost = kept[-1]
        line = frames[-1].find_sal().line
        if innermost[1] is not None and innermost[1] != line:
            innermost[2].add(innermost[1])
        innermost[1] = line
        if len(kept) != len(self.frames) or any(a is not b for a, b in zip(kept, self.frames)):
            self.library_ids = []
        self.frames = kept

    def frame_symbols(self, frame):
        """The arguments and the locals of FRAME that are in scope, innermost block first, and for
        each range-for's hidden iterator the line of its loop (the line of the loop's variable,
        which the compiler puts in a block inside the iterator's)."""
        block = frame.block()
        seen, args, locals_, loops = set(), [], [], {}
        last_named_line = None
        while block is not None and not block.is_global and not block.is_static:
            for symbol in block:
                if symbol.name in seen or not (symbol.is_variable or symbol.is_argument):
                    continue
                seen.add(symbol.name)
                if symbol.is_argument:
                    args.append(symbol)
                elif symbol.addr_class == self.gdb.SYMBOL_LOC_STATIC:
                    continue
                elif symbol.name in ("__for_range", "__for_begin"):
                    if last_named_line is not None:
                        loops[symbol.name] = (symbol, last_named_line)
                elif not symbol.name.startswith("__"):
                    locals_.append(symbol)
                    last_named_line = symbol.line
            if block.function is not None:
                break
            block = block.superblock
        return args, sorted(locals_, key=lambda symbol: (symbol.line, symbol.name)), loops

    def read(self, snap, symbol, frame, index, count):
        """The value of SYMBOL in FRAME, or an Unreadable naming the variable and its line."""
        try:
            return snap.decode(symbol.value(frame), index, symbol.name, count)
        except readers.Unreadable as problem:
            raise readers.Unreadable(f"cannot read {symbol.name} at line {frame.find_sal().line}: {problem}") from None
        except (self.gdb.error, self.gdb.MemoryError, ValueError, RuntimeError) as problem:
            raise readers.Unreadable(f"cannot read {symbol.name} ({symbol.type}) at line "
                                     f"{frame.find_sal().line}: {problem}") from None

    def snapshot(self, library=None):
        """Returns the step that the program is at; LIBRARY is the library frame of a sub-step."""
        gdb = self.gdb
        snap = Snapshot(self.gdb)
        stack = []
        range_fors = []
        middle_read = {}
        for index, (frame, _, left, frame_id) in enumerate(self.frames):
            if OUTER_FRAMES_READ <= index < len(self.frames) - INNER_FRAMES_READ and frame_id in self.middle_read:
                # A frame waiting deep in a recursion: its numbers as they were read when it was last
                # among the innermost ones.
                stack.append(self.middle_read[frame_id])
                middle_read[frame_id] = self.middle_read[frame_id]
                continue
            args_symbols, local_symbols, loops = self.frame_symbols(frame)
            this = None
            for symbol in args_symbols:
                if symbol.name == "this":
                    this = symbol.value(frame).dereference()
            function = frame.name()
            # A constructor's object holds whatever was there until its first line, the members'
            # initialisers, has run.
            constructing = this is not None and is_constructor(function) and not left
            count = int(this["V"]) if this is not None and not constructing and readers.has_field(this, "V") else None
            args = {}
            middle = OUTER_FRAMES_READ <= index < len(self.frames) - INNER_FRAMES_READ
            for symbol in args_symbols:
                if symbol.name.startswith("__"):
                    continue  # made by the compiler (__in_chrg)
                if middle and symbol.type.strip_typedefs().code not in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_BOOL):
                    continue
                if symbol.name == "this" and constructing:
                    args["this"] = {"kind": "object", "constructing": True, "members": {}}
                    continue
                args[symbol.name] = self.read(snap, symbol, frame, index, None if symbol.name == "this" else count)
            locals_ = {}
            if middle:
                # Deep in a recursion, a frame between the outermost and the innermost ones shows its
                # arguments of plain numbers only, so that a step costs about the same at any depth.
                entry = {"function": function, "id": frame_id, "line": frame.find_sal().line, "args": args,
                         "locals": {}, "locals_unread": True}
                middle_read[frame_id] = entry
                stack.append(entry)
                continue
            for symbol in local_symbols:
                if symbol.line not in left:
                    continue  # its declaration has not run yet: its memory holds whatever was there
                locals_[symbol.name] = self.read(snap, symbol, frame, index, count)
            entry = {"function": function, "id": frame_id, "line": frame.find_sal().line, "args": args,
                     "locals": locals_}
            if "__for_begin" in loops and loops["__for_begin"][1] in left:
                range_fors.append((entry, index, frame, loops))
            stack.append(entry)
        self.middle_read = middle_read
        loop_lines = {}
        for entry, index, frame, loops in range_fors:
            # The range-for's hidden iterator: the loop's place in its range.
            symbol, line = loops["__for_begin"]
            begin = symbol.value(frame)
            begin_type = begin.type.strip_typedefs()
            if begin_type.code == gdb.TYPE_CODE_PTR:
                entry["loop"] = readers.Pending(int(begin), element_size=begin_type.target().strip_typedefs().sizeof or 1)
            else:
                found = readers.find_reader(str(begin_type.unqualified()))
                entry["loop"] = found(snap, begin, index, "__for_begin", None) if found else {"kind": "iterator",
                                                                                             "unknown": True}
            loop_lines[entry["id"]] = line
            if "__for_range" in loops:
                target = loops["__for_range"][0].value(frame)
                if target.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    target = target.referenced_value()
                if int(target.address) not in snap.places:
                    snap.decode(target, index, self.range_text(line))
        if library is not None:
            stack.append(self.library_frame(snap, library))
        stack = snap.resolve(stack)
        if library is None and stack:
            innermost = stack[-1]
            found = graph.graph_in({"stack": stack})
            skip = graph.skip_reason(innermost, stack, found[0] if found else None,
                                     innermost["line"] == loop_lines.get(innermost.get("id")))
            if skip:
                innermost["skip"] = skip
        out = self.take_output()
        ids = [frame["id"] for frame in stack if "id" in frame]
        if library is not None:
            event = "sub-step"
        elif ids and ids[-1] not in self.previous_ids:
            event = "call"
        elif len(ids) < len(self.previous_ids):
            event = "return"
        else:
            event = "line"
        self.previous_ids = ids
        return {"event": event, "line": self.frames[-1][0].find_sal().line, "out": out,
                "written": self.written, "stack": stack}

    def take_output(self):
        """What the program wrote since the last step, up to the output limit in all, as text."""
        kept = min(os.path.getsize(self.stdout_path), limit("output"))
        out = b""
        if kept > self.written:
            with open(self.stdout_path, "rb") as stdout:
                stdout.seek(self.written)
                out = stdout.read(kept - self.written)
        self.written += len(out)
        return decode_bytes(out)

    def range_text(self, line):
        """The range of the range-for on LINE as the source writes it: {"a", "b"} in for (x : {"a", "b"})."""
        with open(self.source, encoding="utf-8", errors="surrogateescape") as src:
            lines = src.read().splitlines()
        text = lines[line - 1] if 0 < line <= len(lines) else ""
        match = re.search(r"for \(.* : (.*)\) \{", text)
        return match.group(1) if match else f"the range of the loop at line {line}"

    def library_id(self, frame):
        for known, frame_id in self.library_ids:
            if known == frame:
                return frame_id
        self.library_ids.append((frame, self.next_id))
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def frame_names(frame):
        """The symbols of FRAME's function, by name, innermost block first."""
        block = frame.block()
        names = {}
        while block is not None and not block.is_global and not block.is_static:
            for symbol in block:
                names.setdefault(symbol.name, symbol)
            if block.function is not None:
                break
            block = block.superblock
        return names

    def library_calls(self, frame):
        """The library's frames from the one the program called to FRAME, outermost first: (name, gdb
        frame)."""
        calls = []
        while frame is not None and frame != self.frames[-1][0]:
            function = frame.function()
            calls.append((strip_templates(function.name if function else frame.name() or "?"), frame))
            frame = frame.older()
        calls.reverse()
        return calls

    def library_frame(self, snap, frame):
        """A sub-step's library frame: its function, the calls of the library that led to it, the
        container it works on, its own numbers (a sift's indices), and what it holds aside."""
        calls = self.library_calls(frame)
        entry = {"function": strip_templates(frame.function().name), "id": self.library_id(frame), "library": True,
                 "calls": [name for name, _ in calls]}
        names = self.frame_names(frame)
        numbers = {}
        for name, symbol in names.items():
            if name.startswith("__") and symbol.is_variable or symbol.is_argument:
                kind = symbol.type.strip_typedefs().code
                if kind == self.gdb.TYPE_CODE_INT and name != "__value":  # the value held aside: "held"
                    numbers[name.lstrip("_")] = int(symbol.value(frame))
        if numbers:
            entry["numbers"] = numbers
        if "__holeIndex" in names:
            first = names["__first"].value(frame)["_M_current"]
            place = snap.places.get(int(first)) or next(
                (p for start, _, _, p, _ in snap.ranges if start == int(first)), None)
            entry["on"] = place
            heap = snap.containers.get((place["frame"], place["path"])) if place else None
            if heap is not None:
                heap["hole"] = int(names["__holeIndex"].value(frame))
                heap["held"] = snap.decode(names["__value"].value(frame), len(self.frames), "__value")
                # In a pop, the sift works on the heap without its last element: the old top, moved
                # there, which pop is about to remove.
                for _, outer in calls:
                    outer_names = self.frame_names(outer)
                    if "__len" in outer_names:
                        heap["length"] = int(outer_names["__len"].value(outer))
        elif "this" in names:
            tree = names["this"].value(frame)
            place = snap.places.get(int(tree))
            entry["on"] = place
            container = snap.containers.get((place["frame"], place["path"])) if place else None
            line = frame.find_sal().line
            if container is not None and "__j" in names and "__k" in names and line in self.find_lines:
                # find has its lower bound, the first node whose key is not less than the key sought;
                # it returns that node if its key is the one sought, else end().
                sought = names["__k"].value(frame)
                if sought.type.strip_typedefs().code == self.gdb.TYPE_CODE_REF:
                    sought = sought.referenced_value()
                container["seeking"] = snap.decode(sought, len(self.frames), "__k")
                bound = snap.nodes.get(int(names["__j"].value(frame)["_M_node"]))
                container["bound"] = self.node_key(bound)
            elif container is not None and "__position" in names and line in self.erase_lines:
                # erase is about to unlink this node, rebalance the tree and release the node.
                erasing = snap.nodes.get(int(names["__position"].value(frame)["_M_node"]))
                if erasing is not None:
                    container["erasing"] = self.node_key(erasing)
            elif container is not None and "__res" in names and line in self.refusal_lines:
                # The insert found a node with the key: __res.first, which it returns, adding nothing.
                found = snap.nodes.get(int(names["__res"].value(frame)["first"]))
                if found is not None:
                    container["refused"] = self.node_key(found)
            elif container is not None and "__z" in names and "__p" in names:
                node = names["__z"].value(frame)
                header = tree.dereference()["_M_impl"]["_M_header"]
                parent = names["__p"].value(frame)
                if not any(int(node) == address for address in snap.nodes):
                    link = node.type.strip_typedefs()
                    value_type = link.target().strip_typedefs().template_argument(0)
                    content = readers.storage(node.dereference(), value_type)
                    if readers.is_pair(value_type):
                        held = {"key": snap.decode(content["first"], len(self.frames), "__z.first"),
                                "value": snap.decode(content["second"], len(self.frames), "__z.second")}
                    else:
                        held = {"key": snap.decode(content, len(self.frames), "__z")}
                    # Its colour is whatever the memory held: the library sets it in the rebalance.
                    container["held"] = held
                    if int(parent) == int(header.address):
                        container["parent"] = None
                    else:
                        container["parent"] = snap.nodes[int(parent)][2]
                        if isinstance(container["parent"], dict):
                            container["parent"] = container["parent"]["key"]
                    container["side"] = "left" if bool(names["__insert_left"].value(frame)) else "right"
        return entry

    @staticmethod
    def node_key(found):
        """The key of a tree node as the snapshot read it (a map's node holds its key and value), or
        None for no node: the header, which is end()."""
        if found is None:
            return None
        key = found[2]
        return key["key"] if isinstance(key, dict) else key

    def set_substep_breakpoints(self):
        """Breaks, without stopping the step, where libstdc++'s heap sift moves its hole, where a
        tree links a new node (before and after its rebalancing), and where a tree's insert finds its
        key there already and adds nothing."""
        gdb = self.gdb
        recorder = self
        sources = gdb.execute("info sources", to_string=True)
        headers = {}
        for path in re.findall(r"(/[^\s,]+/bits/stl_(?:heap|tree)\.h)", sources):
            headers[os.path.basename(path)] = path

        class SubStep(gdb.Breakpoint):
            """A breakpoint on LINE of a header; gdb moves one set on a line without code to the next
            line that has some, perhaps in another function, so it records only where it was set."""

            def __init__(self, path, line):
                super().__init__(f"{path}:{line}", internal=True)
                self.line = line

            def stop(self):
                if gdb.newest_frame().find_sal().line == self.line:
                    recorder.substep()
                return False

        lines = []
        if "stl_heap.h" in headers:
            path = headers["stl_heap.h"]
            for number, text in enumerate(open(path, encoding="utf-8"), start=1):
                if text.strip().startswith("*(__first + __holeIndex) ="):
                    lines.append((path, number))
        if "stl_tree.h" in headers:
            path = headers["stl_tree.h"]
            text = open(path, encoding="utf-8").read().splitlines()
            for number, line in enumerate(text, start=1):
                if line.strip() in REFUSALS:
                    lines.append((path, number))
                    self.refusal_lines.add(number)
                if line.strip() == "return (__j == end()" and "find(const _Key& __k)" in "".join(text[number - 4:number]):
                    lines.append((path, number))
                    self.find_lines.add(number)
                if line.strip().startswith("(const_cast<_Base_ptr>(__position._M_node),") and \
                        "_M_erase_aux(const_iterator __position)" in text[number - 5]:
                    # The first line of the unlinking call that has code of its own.
                    lines.append((path, number))
                    self.erase_lines.add(number)
                if line.strip().startswith("_Rb_tree_insert_and_rebalance(__insert_left, __z, __p,"):
                    lines.append((path, number))
                    for after in range(number, min(number + 3, len(text))):
                        if text[after].strip() == "return iterator(__z);":
                            lines.append((path, after + 1))
                            break
        gdb.execute("set breakpoint pending off")
        for path, line in lines:
            try:
                SubStep(path, line)
            except gdb.error:
                pass  # a function of the header that this program does not instantiate

    def substep(self):
        if self.stopping:
            return
        frames, newest = self.program_frames()
        if [entry[0] for entry in self.frames] != frames:
            return  # not called from a line the trace is on
        if self.within_limits():
            self.write(self.snapshot(library=newest))

    def within_limits(self):
        """Whether another step may be recorded; at the step limit, ends the recording as cut."""
        if self.count < limit("steps"):
            return True
        self.finish({"outcome": "cut", "limit": "steps"})
        return False

    def write(self, step):
        self.steps_file.write(json_text(self.packer.pack_step(step), separators=(",", ":")) + "\n")
        self.steps_file.flush()
        self.count += 1
        if self.written >= limit("output") and os.path.getsize(self.stdout_path) > limit("output"):
            self.finish({"outcome": "cut", "limit": "output"})

    def finish(self, result):
        """Writes how the run ended and leaves gdb, ending the program."""
        self.stopping = True
        self.steps_file.close()
        path = os.path.join(self.work, "result.json")
        with open(path + ".part", "w", encoding="utf-8") as out:
            json.dump(result, out)
        os.replace(path + ".part", path)
        os._exit(0)  # the driver ends the program and whatever it started

    def on_stop(self, event):
        self.last_stop = event

    def stopped_by_signal(self):
        """The name of the signal that stopped the program at its last stop, or None."""
        event = self.last_stop
        if isinstance(event, self.gdb.SignalEvent):
            return event.stop_signal
        return None

    def running(self):
        return bool(self.gdb.selected_inferior().pid)

    def in_own_code(self):
        sal = self.gdb.newest_frame().find_sal()
        return sal.symtab is not None and sal.symtab.fullname() == self.source

    def advance(self):
        """Steps to the next line of the program's own code. Code with line information that is not the
        program's (libc's, where its debug information is installed) is run to its return."""
        gdb = self.gdb
        gdb.execute("step", to_string=True)
        while self.running() and not self.stopped_by_signal() and not self.in_own_code():
            frames, _ = self.program_frames()
            if not frames:
                return  # main has returned
            try:
                gdb.execute("finish", to_string=True)
            except gdb.error:
                return
            if self.running() and not self.stopped_by_signal() and self.in_own_code():
                gdb.execute("step", to_string=True)

    def fault(self, signal_name):
        """Records the step where a signal stopped the program, and ends the recording as a fault."""
        gdb = self.gdb
        frames, _ = self.program_frames()
        stderr_text = ""
        if os.path.exists(self.stderr_path):
            with open(self.stderr_path, "rb") as err:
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
        sentence = signal_sentence(signal_name, line, function, stderr_text, len(frames), stack_exhausted)
        step = {"event": "fault", "line": line, "out": "", "written": self.written, "stack": []}
        if frames and not stack_exhausted:
            self.follow(frames)
            try:
                step = self.snapshot()
            except readers.Unreadable:
                pass  # the state at a fault may be beyond reading: the stack of names still tells
        if not step["stack"] and frames:
            step["stack"] = [{"function": f.name(), "id": 0, "line": f.find_sal().line, "args": {}, "locals": {}}
                             for f in (frames if len(frames) <= 12 else frames[:6] + frames[-6:])]
        step["event"] = "fault"
        step["fault"] = {"signal": signal_name, "sentence": sentence, "depth": len(frames)}
        if stderr_text:
            step["fault"]["stderr"] = stderr_text
        self.write(step)
        self.finish({"outcome": "fault", "sentence": sentence})

    def run(self):
        gdb = self.gdb
        self.stopping = False
        # C++ always, so that a type is named the same when the program stops in C code (abort, a signal
        # in libc) as in its own: in C, gdb names a class "struct std::map<...>", which no reader knows.
        for setting in ("language c++", "pagination off", "confirm off", "width 0", "print pretty off",
                        "startup-with-shell on",
                        "follow-fork-mode parent", "detach-on-fork on", "print thread-events off",
                        "print inferior-events off"):
            gdb.execute(f"set {setting}", to_string=True)
        gdb.execute(f"file {self.gdb_quote(os.environ['DEMOS_TRACE_BINARY'])}", to_string=True)
        # The program runs on a small stack, with a plain environment.
        gdb.execute(f"set exec-wrapper prlimit --stack={STACK_BYTES} --", to_string=True)
        gdb.execute("unset environment", to_string=True)
        gdb.execute("set environment PATH=/usr/local/bin:/usr/bin:/bin", to_string=True)
        gdb.execute("set environment LC_ALL=C.UTF-8", to_string=True)
        gdb.events.stop.connect(self.on_stop)
        # The library's headers are stepped over; the glob's * does not cross a slash.
        for depth in range(1, 8):
            gdb.execute("skip -gfi /usr/include/" + "/".join(["*"] * depth), to_string=True)
        gdb.execute("break main", to_string=True)
        gdb.execute(f"run > {self.gdb_quote(self.stdout_path)} 2> {self.gdb_quote(self.stderr_path)} < /dev/null",
                    to_string=True)
        gdb.execute("delete", to_string=True)
        # Unbuffered, so that each byte std::cout writes is in the file at once.
        gdb.execute("call (int)setvbuf(*(void **)&stdout, (char *)0, 2, 0)", to_string=True)
        self.set_substep_breakpoints()
        while True:
            frames, _ = self.program_frames()
            if not frames:
                break  # main has returned
            self.follow(frames)
            if not self.within_limits():
                return
            # A statement over several lines is one step each time it runs, whatever order the
            # compiler's line table visits its lines in: its other lines run on without a step.
            ids = tuple(entry[3] for entry in self.frames)
            span = self.spans.get(self.frames[-1][1])
            if span is None or self.statement != (ids, span):
                self.statement = (ids, span) if span else None
                try:
                    self.write(self.snapshot())
                except readers.Unreadable as problem:
                    self.finish({"outcome": "unreadable", "sentence": str(problem)})
            self.advance()
            if not self.running():
                break
            if self.stopped_by_signal():
                self.fault(self.stopped_by_signal())
        self.end()

    def end(self):
        """After main: lets the program end, and records its last step."""
        gdb = self.gdb
        self.stopping = True
        if self.running():
            gdb.execute("delete", to_string=True)
            self.last_stop = None
            gdb.execute("continue", to_string=True)
            if self.running() and self.stopped_by_signal():
                self.frames = []
                self.fault(self.stopped_by_signal())
        status = None
        try:
            status = int(gdb.parse_and_eval("$_exitcode"))
        except (gdb.error, ValueError):
            pass
        out = self.take_output()
        # The end is after main's last line, where main returned (not in a destructor it ran last).
        self.steps_file.write(json_text({"event": "end", "line": self.frames[0][1] if self.frames else 0,
                                         "out": out, "written": self.written, "stack": [],
                                         "end": {"status": status}}, separators=(",", ":")) + "\n")
        self.finish({"outcome": "ended", "status": status})

    @staticmethod
    def gdb_quote(path):
        return "'" + path.replace("'", "'\\''") + "'"


def is_constructor(function):
    parts = strip_templates(function or "").split("::")
    return len(parts) >= 2 and parts[-1] == parts[-2]


if __name__ == "__main__":
    try:
        import gdb  # noqa: F401  (present only when gdb runs this file)
    except ImportError:
        sys.exit(driver(sys.argv))
    else:
        import graph  # noqa: E402
        import readers  # noqa: E402
        import steps as trace_steps  # noqa: E402
        Recorder(gdb).run()
