# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Records one program's run as a trace: every line its own code executes,
with the call stack, the output so far and its containers as libstdc++ holds
them. The format is described in FORMAT.md beside this file.

Run it with python3:

    python3 traces/record.py programs/listtrail/main.cpp traces/listtrail.json

It builds the program alone (g++ -std=c++17 -O0 -g, libstdc++, no other
flag), then runs gdb in batch mode with this same file as gdb's script,
which steps through main and writes the trace. Nothing is written when the
run does not end within the limits below.
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

# A run that takes more steps or seconds than this does not end: no trace is
# written. The environment may lower them (the test of an endless program does).
MAX_STEPS = int(os.environ.get("DEMOS_TRACE_MAX_STEPS", "10000"))
MAX_SECONDS = int(os.environ.get("DEMOS_TRACE_MAX_SECONDS", "30"))

# ---------------------------------------------------------------------------
# The driver: runs outside gdb.


def first_line(command):
    """Returns the first line that COMMAND prints."""
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.splitlines()[0]


def record(source, output, name):
    """Builds SOURCE, records its run under gdb and writes the trace to OUTPUT."""
    with tempfile.TemporaryDirectory(prefix="trace-") as work:
        binary = os.path.join(work, name)
        subprocess.run(["g++", "-std=c++17", "-O0", "-g", os.path.abspath(source), "-o", binary], check=True)
        env = dict(os.environ)
        env.update(
            DEMOS_TRACE_NAME=name,
            DEMOS_TRACE_SOURCE=os.path.abspath(source),
            DEMOS_TRACE_BINARY=binary,
            DEMOS_TRACE_WORK=work,
            DEMOS_TRACE_GDB=first_line(["gdb", "--version"]),
            DEMOS_TRACE_GCC=first_line(["g++", "--version"]),
        )
        trace = os.path.join(work, "trace.json")
        try:
            run = subprocess.run(["gdb", "-batch", "-nx", "-x", os.path.abspath(__file__)], env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=MAX_SECONDS + 15)
        except subprocess.TimeoutExpired:
            last = open(os.path.join(work, "last-line")).read() if os.path.exists(os.path.join(work, "last-line")) else "?"
            sys.exit(f"record: {name} did not end within {MAX_SECONDS} s; its last line was {last}; no trace written")
        if run.returncode != 0 or not os.path.exists(trace):
            sys.stderr.write(run.stdout[-2000:] + run.stderr[-2000:])
            sys.exit(f"record: recording {name} failed; no trace written")
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
        with open(trace, "rb") as src, open(output, "wb") as dst:
            dst.write(src.read())


def driver():
    """Parses the command line: SOURCE OUTPUT [NAME]."""
    if len(sys.argv) not in (3, 4):
        sys.exit(f"usage: {sys.argv[0]} SOURCE OUTPUT [NAME]")
    source, output = sys.argv[1], sys.argv[2]
    name = sys.argv[3] if len(sys.argv) == 4 else os.path.basename(os.path.dirname(os.path.abspath(source)))
    record(source, output, name)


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


def write_trace(path, header, steps):
    """Writes the trace: the header's fields, then the steps, one a line."""
    lines = ["{"]
    for key, value in header.items():
        lines.append(f"{json.dumps(key)}: {json.dumps(value, ensure_ascii=False)},")
    lines.append('"steps": [')
    for index, step in enumerate(steps):
        comma = "," if index + 1 < len(steps) else ""
        lines.append(json.dumps(step, ensure_ascii=False, separators=(",", ":")) + comma)
    lines.append("]")
    lines.append("}")
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


class Pending:
    """An iterator whose target is looked up once every container of the step is known."""

    def __init__(self, address, range_of=None):
        self.address = address
        self.range_of = range_of  # a pointer into an array: its element size


class Snapshot:
    """Reads the state of the stopped program: its frames, values and containers."""

    def __init__(self, gdb):
        self.gdb = gdb
        self.places = {}  # address of a variable or container -> its place
        self.nodes = {}  # address of a list or tree node -> (place, position, element)
        self.ends = {}  # address of a container's sentinel node -> place
        self.ranges = []  # (first address, element size, count, place, elements) of arrays and vectors
        self.containers = {}  # (frame, path) -> the container's JSON, to annotate during sub-steps
        self.arrays = {}  # first address of an array that a pointer designates -> its place

    # -- places --------------------------------------------------------------

    def register(self, address, frame, path):
        """Notes that ADDRESS holds the variable or container PATH of FRAME (the outermost wins)."""
        if address is None:
            return {"frame": frame, "path": path}
        return self.places.setdefault(int(address), {"frame": frame, "path": path})

    # -- values --------------------------------------------------------------

    def decode(self, value, frame, path, count=None):
        """Returns VALUE as JSON; COUNT is the length of an array that VALUE points to."""
        gdb = self.gdb
        vtype = value.type.strip_typedefs()
        code = vtype.code
        if code == gdb.TYPE_CODE_REF or code == gdb.TYPE_CODE_RVALUE_REF:
            target = value.referenced_value()
            place = self.places.get(int(target.address))
            if place is not None:
                return {"kind": "reference", "to": place}
            return self.decode(target, frame, path, count)
        if code == gdb.TYPE_CODE_BOOL:
            return bool(value)
        if code == gdb.TYPE_CODE_INT or code == gdb.TYPE_CODE_ENUM:
            if vtype.sizeof == 1 and str(vtype.unqualified()) == "char":
                return chr(int(value))
            return int(value)
        if code == gdb.TYPE_CODE_PTR:
            return self.decode_pointer(value, vtype, frame, path, count)
        if code == gdb.TYPE_CODE_ARRAY:
            low, high = vtype.range()
            return {"kind": "array", "elements": [self.decode(value[i], frame, f"{path}[{i}]") for i in range(low, high + 1)]}
        name = str(vtype.unqualified())
        self.register(value.address, frame, path)
        for pattern, method in self.CLASSES:
            if re.match(pattern, name):
                return method(self, value, frame, path, count)
        if code == gdb.TYPE_CODE_STRUCT:
            return self.decode_object(value, frame, path)
        return str(value)

    def decode_pointer(self, value, vtype, frame, path, count):
        target = vtype.target().strip_typedefs()
        if int(value) == 0:
            return None
        if str(target.unqualified()) == "char":
            return value.string()
        if count is not None:
            # An array of COUNT elements; one that an outer frame holds already is named as its.
            place = self.arrays.get(int(value))
            if place is None:
                self.arrays[int(value)] = {"frame": frame, "path": path}
            elements = [self.decode(value[i], frame, f"{path}[{i}]") for i in range(count)]
            result = {"kind": "array", "elements": elements}
            if place is not None:
                result["of"] = place
            else:
                self.ranges.append((int(value), target.sizeof, count, self.arrays[int(value)], elements))
            return result
        if target.code == self.gdb.TYPE_CODE_STRUCT:
            place = self.places.get(int(value))
            result = {"kind": "object"}
            if place is not None:
                result["of"] = place
            result["members"] = self.decode_object(value.dereference(), frame, path)["members"]
            return result
        # A pointer into an array: an iterator over it.
        return Pending(int(value), range_of=target.sizeof)

    def decode_object(self, value, frame, path):
        """A plain object: its members. The graph classes keep the length of their per-vertex arrays in V."""
        vtype = value.type.strip_typedefs()
        fields = [f for f in vtype.fields() if not f.is_base_class and not f.artificial and f.name]
        count = None
        if any(f.name == "V" for f in fields):
            count = int(value["V"])
        members = {}
        for field in fields:
            members[field.name] = self.decode(value[field.name], frame, f"{path}.{field.name}", count)
        return {"kind": "object", "members": members}

    def decode_string(self, value, frame, path, count):
        length = int(value["_M_string_length"])
        pointer = value["_M_dataplus"]["_M_p"]
        data = self.gdb.selected_inferior().read_memory(pointer, length).tobytes()
        return data.decode("utf-8", errors="replace")

    def decode_unique_ptr(self, value, frame, path, count):
        pointer = unique_ptr_get(value)
        if int(pointer) == 0:
            return None
        return self.decode_pointer(pointer, pointer.type.strip_typedefs(), frame, path, count)

    def decode_list(self, value, frame, path, count):
        place = self.register(value.address, frame, path)
        header = value["_M_impl"]["_M_node"]
        node_type = self.gdb.lookup_type(f"std::_List_node<{value.type.strip_typedefs().template_argument(0)}>").pointer()
        self.ends.setdefault(int(header.address), place)
        elements = []
        node = header["_M_next"]
        while int(node) != int(header.address):
            typed = node.cast(node_type).dereference()
            element = self.decode(storage(typed, value.type.strip_typedefs().template_argument(0)), frame,
                                  f"{path}[{len(elements)}]")
            self.nodes.setdefault(int(node), (place, len(elements), element))
            elements.append(element)
            node = node["_M_next"]
        result = {"kind": "list", "elements": elements}
        self.containers.setdefault((place["frame"], place["path"]), result)
        return result

    def decode_tree(self, value, frame, path, count):
        place = self.register(value.address, frame, path)
        tree = value["_M_t"]
        self.register(tree.address, frame, path)
        header = tree["_M_impl"]["_M_header"]
        self.ends.setdefault(int(header.address), place)
        link = find_type(self.gdb, tree.type, "_Link_type")
        value_type = link.target().strip_typedefs().template_argument(0)
        is_map = re.match(r"^std::map<", str(value.type.strip_typedefs()))
        position = [0]

        def node_json(node):
            if int(node) == 0:
                return None
            typed = node.cast(link).dereference()
            content = storage(typed, value_type)
            left = node_json(typed["_M_left"])
            here = {}
            if is_map:
                here["key"] = self.decode(content["first"], frame, f"{path}[{position[0]}].first")
                here["value"] = self.decode(content["second"], frame, f"{path}[{position[0]}].second")
                element = {"key": here["key"], "value": here["value"]}
            else:
                here["key"] = self.decode(content, frame, f"{path}[{position[0]}]")
                element = here["key"]
            self.nodes.setdefault(int(node), (place, position[0], element))
            position[0] += 1
            here["colour"] = "red" if int(typed["_M_color"]) == 0 else "black"
            here["left"] = left
            here["right"] = node_json(typed["_M_right"])
            return here

        result = {"kind": "red-black-tree", "size": int(tree["_M_impl"]["_M_node_count"]),
                  "root": node_json(header["_M_parent"])}
        self.containers.setdefault((place["frame"], place["path"]), result)
        return result

    def decode_iterator(self, value, frame, path, count):
        node = value["_M_node"]
        if int(node) == 0:
            return {"kind": "iterator", "singular": True}
        return Pending(int(node))

    def decode_sequence(self, kind, first, count, frame, path, place):
        element_type = first.type.strip_typedefs().target()
        elements = [self.decode(first[i], frame, f"{path}[{i}]") for i in range(count)]
        self.ranges.append((int(first), element_type.sizeof, count, place, elements))
        return {"kind": kind, "elements": elements}

    def decode_vector_elements(self, vector, frame, path, place):
        """The elements of the std::vector VECTOR; a sift finds them by their first's address."""
        start = vector["_M_impl"]["_M_start"]
        size = (int(vector["_M_impl"]["_M_finish"]) - int(start)) // max(1, start.type.strip_typedefs().target().sizeof)
        return self.decode_sequence("vector", start, size, frame, path, place)["elements"]

    def decode_vector(self, value, frame, path, count):
        place = self.register(value.address, frame, path)
        result = {"kind": "vector", "elements": self.decode_vector_elements(value, frame, path, place)}
        self.containers.setdefault((place["frame"], place["path"]), result)
        return result

    def decode_priority_queue(self, value, frame, path, count):
        place = self.register(value.address, frame, path)
        compare = str(value.type.strip_typedefs().template_argument(2))
        result = {"kind": "heap", "order": "greater" if "greater" in compare else "less",
                  "elements": self.decode_vector_elements(value["c"], frame, path, place)}
        self.containers.setdefault((place["frame"], place["path"]), result)
        return result

    def decode_std_array(self, value, frame, path, count):
        place = self.register(value.address, frame, path)
        elements = value["_M_elems"]
        low, high = elements.type.strip_typedefs().range()
        first = elements[0].address
        return self.decode_sequence("array", first, high - low + 1, frame, path, place)

    def decode_initializer_list(self, value, frame, path, count):
        place = self.register(value.address, frame, path)
        return self.decode_sequence("array", value["_M_array"], int(value["_M_len"]), frame, path, place)

    CLASSES = [
        (r"^std::__cxx11::basic_string<char", decode_string),
        (r"^std::unique_ptr<", decode_unique_ptr),
        (r"^std::__cxx11::list<", decode_list),
        (r"^std::(set|map)<", decode_tree),
        (r"^std::_(Rb_tree|List)(_const)?_iterator<", decode_iterator),
        (r"^std::priority_queue<", decode_priority_queue),
        (r"^std::vector<", decode_vector),
        (r"^std::array<", decode_std_array),
        (r"^std::initializer_list<", decode_initializer_list),
    ]

    # -- iterators -----------------------------------------------------------

    def resolve(self, item):
        """Replaces each Pending iterator in ITEM by what it designates."""
        if isinstance(item, Pending):
            return self.iterator(item)
        if isinstance(item, dict):
            return {key: self.resolve(value) for key, value in item.items()}
        if isinstance(item, list):
            return [self.resolve(value) for value in item]
        return item

    def iterator(self, pending):
        address = pending.address
        if pending.range_of is None:
            if address in self.nodes:
                place, position, element = self.nodes[address]
                return {"kind": "iterator", "of": place, "position": position, "element": element}
            if address in self.ends:
                return {"kind": "iterator", "of": self.ends[address], "end": True}
            return {"kind": "iterator", "unknown": True}
        for first, size, count, place, elements in self.ranges:
            if size == pending.range_of and first <= address <= first + size * count and (address - first) % size == 0:
                position = (address - first) // size
                if position == count:
                    return {"kind": "iterator", "of": place, "end": True}
                return {"kind": "iterator", "of": place, "position": position, "element": elements[position]}
        return {"kind": "iterator", "unknown": True}


def storage(node, value_type):
    """Returns the value that a list or tree node holds in its aligned buffer."""
    return node["_M_storage"]["_M_storage"].address.cast(value_type.pointer()).dereference()


def find_type(gdb, orig, name):
    """Returns the member type NAME of ORIG or of its first base class."""
    typ = orig.strip_typedefs()
    while True:
        try:
            return gdb.lookup_type(f"{typ.unqualified()}::{name}").strip_typedefs()
        except gdb.error:
            typ = typ.fields()[0].type.strip_typedefs()


def unique_ptr_get(value):
    """Returns the pointer that a std::unique_ptr holds (libstdc++ 9 and later)."""
    tuple_member = value["_M_t"]["_M_t"]
    head = tuple_member.type.strip_typedefs().fields()[0].type.strip_typedefs().fields()[1].type
    return tuple_member.cast(head)["_M_head_impl"]


class Recorder:
    """Steps through main, one line of the program's own code at a time."""

    def __init__(self, gdb):
        self.gdb = gdb
        self.name = os.environ["DEMOS_TRACE_NAME"]
        self.source = os.environ["DEMOS_TRACE_SOURCE"]
        self.work = os.environ["DEMOS_TRACE_WORK"]
        self.stdout_path = os.path.join(self.work, "stdout")
        self.steps = []
        # Per program frame, outermost first: [gdb frame, the line it was last on, lines it has left].
        self.frames = []

    def program_frames(self):
        """The frames of the program's own code, outermost first, and the newest frame."""
        gdb = self.gdb
        frames = []
        frame = gdb.newest_frame()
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
                kept.append([frame, self.frames[index][1], self.frames[index][2]])
            else:
                break
        for frame in frames[len(kept):]:
            kept.append([frame, None, set()])
        innermost = kept[-1]
        line = frames[-1].find_sal().line
        if innermost[1] is not None and innermost[1] != line:
            innermost[2].add(innermost[1])
        innermost[1] = line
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

    def snapshot(self, library=None):
        """Returns the step that the program is at; LIBRARY is the library frame of a sub-step."""
        gdb = self.gdb
        snap = Snapshot(self.gdb)
        stack = []
        range_fors = []
        for index, (frame, _, left) in enumerate(self.frames):
            args_symbols, local_symbols, loops = self.frame_symbols(frame)
            this = None
            for symbol in args_symbols:
                if symbol.name == "this":
                    this = symbol.value(frame).dereference()
            function = frame.name()
            # A constructor's object holds whatever was there until its first line, the members'
            # initialisers, has run.
            constructing = this is not None and is_constructor(function) and not left
            count = int(this["V"]) if this is not None and not constructing and has_field(this, "V") else None
            args = {}
            for symbol in args_symbols:
                if symbol.name.startswith("__"):
                    continue  # made by the compiler (__in_chrg)
                if symbol.name == "this" and constructing:
                    args["this"] = {"kind": "object", "constructing": True, "members": {}}
                    continue
                args[symbol.name] = snap.decode(symbol.value(frame), index, symbol.name,
                                                None if symbol.name == "this" else count)
            locals_ = {}
            for symbol in local_symbols:
                if symbol.line not in left:
                    continue  # its declaration has not run yet: its memory holds whatever was there
                locals_[symbol.name] = snap.decode(symbol.value(frame), index, symbol.name, count)
            entry = {"function": function, "line": frame.find_sal().line, "args": args, "locals": locals_}
            if "__for_begin" in loops and loops["__for_begin"][1] in left:
                range_fors.append((entry, index, frame, loops))
            stack.append(entry)
        for entry, index, frame, loops in range_fors:
            # The range-for's hidden iterator: the loop's place in its range.
            symbol, line = loops["__for_begin"]
            begin = symbol.value(frame)
            if begin.type.strip_typedefs().code == gdb.TYPE_CODE_PTR:
                entry["loop"] = Pending(int(begin), range_of=begin.type.strip_typedefs().target().sizeof)
            else:
                entry["loop"] = Pending(int(begin["_M_node"]))
            entry["loop_line"] = line
            if "__for_range" in loops:
                target = loops["__for_range"][0].value(frame)
                if target.type.strip_typedefs().code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                    target = target.referenced_value()
                if int(target.address) not in snap.places:
                    snap.decode(target, index, self.range_text(line))
        if library is not None:
            stack.append(self.library_frame(snap, library))
        stack = snap.resolve(stack)
        if library is None:
            self.mark_skip(stack[-1], stack)  # the innermost frame, on the line it is at
        for entry in stack:
            entry.pop("loop_line", None)
        with open(self.stdout_path, "rb") as out:
            written = out.read().decode("utf-8")
        return {"line": self.frames[-1][0].find_sal().line, "stdout": written, "stack": stack}

    def range_text(self, line):
        """The range of the range-for on LINE as the source writes it: {"a", "b"} in for (x : {"a", "b"})."""
        with open(self.source, encoding="utf-8") as src:
            text = src.read().splitlines()[line - 1]
        match = re.search(r"for \(.* : (.*)\) \{", text)
        return match.group(1) if match else f"the range of the loop at line {line}"

    def library_frame(self, snap, frame):
        """A sub-step's library frame: its function, the container it works on, and what it holds aside."""
        entry = {"function": strip_templates(frame.function().name), "library": True}
        block = frame.block()
        names = {}
        while block is not None and not block.is_global and not block.is_static:
            for symbol in block:
                names.setdefault(symbol.name, symbol)
            if block.function is not None:
                break
            block = block.superblock
        if "__holeIndex" in names:
            first = names["__first"].value(frame)["_M_current"]
            place = snap.places.get(int(first)) or next(
                (p for start, _, _, p, _ in snap.ranges if start == int(first)), None)
            entry["on"] = place
            heap = snap.containers.get((place["frame"], place["path"])) if place else None
            if heap is not None:
                heap["hole"] = int(names["__holeIndex"].value(frame))
                heap["held"] = snap.decode(names["__value"].value(frame), len(self.frames), "__value")
        elif "this" in names:
            tree = names["this"].value(frame)
            place = snap.places.get(int(tree))
            entry["on"] = place
            container = snap.containers.get((place["frame"], place["path"])) if place else None
            if container is not None and "__z" in names and "__p" in names:
                node = names["__z"].value(frame)
                header = tree.dereference()["_M_impl"]["_M_header"]
                parent = names["__p"].value(frame)
                linked = any(int(node) == address for address in snap.nodes)
                if not linked:
                    link = node.type.strip_typedefs()
                    value_type = link.target().strip_typedefs().template_argument(0)
                    content = storage(node.dereference(), value_type)
                    if is_pair(value_type):
                        held = {"key": snap.decode(content["first"], len(self.frames), "__z.first"),
                                "value": snap.decode(content["second"], len(self.frames), "__z.second")}
                    else:
                        held = {"key": snap.decode(content, len(self.frames), "__z")}
                    held["colour"] = "red" if int(node.dereference()["_M_color"]) == 0 else "black"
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
    def mark_skip(entry, stack):
        """In DFSUtil's loop, a neighbour whose flag is already set is passed over: says which and why."""
        if entry.get("function") != "Graph::DFSUtil" or "w" not in entry["locals"]:
            return
        if entry["line"] == entry.get("loop_line"):
            return  # on the loop's own line: stepping to the next neighbour
        visited = entry["args"].get("visited", {}).get("elements", [])
        w, v = entry["locals"]["w"], entry["args"]["v"]
        loop = entry.get("loop") or {}
        if loop.get("end") or not visited or not visited[w]:
            return
        if w == v:
            reason = "itself"
        elif any(f.get("function") == "Graph::DFSUtil" and f["args"].get("v") == w for f in stack):
            reason = "on the stack"
        else:
            reason = "finished earlier"
        entry["skip"] = {"vertex": w, "reason": reason}

    def set_substep_breakpoints(self):
        """Breaks, without stopping the step, where libstdc++'s heap sift moves its hole and where a
        tree links a new node (before and after its rebalancing)."""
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
        frames, newest = self.program_frames()
        if [entry[0] for entry in self.frames] != frames:
            return  # not called from a line the trace is on
        self.check_limits()
        self.steps.append(self.snapshot(library=newest))

    def check_limits(self):
        line = self.frames[-1][1] if self.frames else "?"
        if len(self.steps) >= MAX_STEPS or time.monotonic() - self.start > MAX_SECONDS:
            sys.stderr.write(f"record: {self.name} did not end within {MAX_STEPS} steps or {MAX_SECONDS} s; "
                             f"its last line was {line}; no trace written\n")
            self.gdb.execute("kill")
            os._exit(3)
        with open(os.path.join(self.work, "last-line"), "w") as out:
            out.write(str(line))

    def run(self):
        gdb = self.gdb
        self.start = time.monotonic()
        gdb.execute("set pagination off")
        gdb.execute("set confirm off")
        gdb.execute("set width 0")
        gdb.execute("set print pretty off")
        gdb.execute(f"file {os.environ['DEMOS_TRACE_BINARY']}", to_string=True)
        # The library's headers are stepped over; the glob's * does not cross a slash.
        for depth in range(1, 8):
            gdb.execute("skip -gfi /usr/include/" + "/".join(["*"] * depth), to_string=True)
        gdb.execute("break main", to_string=True)
        gdb.execute(f"run > {self.stdout_path} < /dev/null", to_string=True)
        # Unbuffered, so that each byte std::cout writes is in the file at once.
        gdb.execute("call (int)setvbuf(*(void **)&stdout, (char *)0, 2, 0)", to_string=True)
        self.set_substep_breakpoints()
        while True:
            frames, _ = self.program_frames()
            if not frames:
                break  # main has returned
            self.follow(frames)
            self.check_limits()
            self.steps.append(self.snapshot())
            gdb.execute("step", to_string=True)
            if not gdb.selected_inferior().pid:
                break
        if gdb.selected_inferior().pid:
            gdb.execute("kill", to_string=True)
        with open(self.source, encoding="utf-8") as src:
            source_text = src.read()
        header = {
            "program": self.name,
            "recorded_with": {"gdb": os.environ["DEMOS_TRACE_GDB"], "gcc": os.environ["DEMOS_TRACE_GCC"]},
            "source": source_text,
        }
        write_trace(os.path.join(self.work, "trace.json"), header, self.steps)


def has_field(value, name):
    return any(field.name == name for field in value.type.strip_typedefs().fields())


def is_constructor(function):
    parts = strip_templates(function or "").split("::")
    return len(parts) >= 2 and parts[-1] == parts[-2]


def is_pair(value_type):
    return str(value_type.strip_typedefs()).startswith("std::pair<")


if __name__ == "__main__":
    try:
        import gdb  # noqa: F401  (present only when gdb runs this file)
    except ImportError:
        driver()
    else:
        Recorder(gdb).run()
