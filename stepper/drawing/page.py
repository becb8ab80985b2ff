# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The page of a run: one HTML file, with its script, styles and drawings
inside, that needs nothing beyond itself, and the data its script reads,
which the stills are drawn from too. Nothing here knows where the run's
source or its other runs are kept: the caller says.
"""

import base64
import bisect
import contextlib
import gzip
import hashlib
import html
import json
import functools
import operator
import re
import zlib
from dataclasses import dataclass, field

from ..collector import collector_held
from ..explaining import graph, questions
from . import still
from ..explaining.analysis import indexed_names
from ..explaining.describe import SKIP_WORDS, LineRuns, call_words, describe, frame_call, own_calls, shared_frames
from .figures import container_key, figures, graph_drawing, graph_paint, local_holders
from .graphviz import Ahead, Dot, lay_out, serialise, tidy
from .panels import PANEL_FIELDS, QUESTION_FIELDS, SHARED_FIELDS, STEP_FIELDS, asset, drawing_css, library_numbers, row, value_html
from ..text import (NAME_PATTERN, byte_escapes, decode_bytes, json_escapes, lines_words, loop_ranges, path_words, place_words, show, source_lines,
                    statement_spans, strip_templates)


# A tag of the stack's HTML, passed over whole, or a whole number in its texts as its digits stand:
# no leading zero, and small enough to be a number the browser holds in place.
TAG_OR_NUMBER = re.compile(r"<[^>]*>|(?<![0-9])(0|[1-9][0-9]{0,8})(?![0-9])")


def stack_numbers(text):
    """The stack's HTML TEXT as its pieces around the whole numbers its texts show, and those numbers:
    the pieces are alike from step to step (a page keeps each such list once) where the numbers are
    not. The pieces joined with the numbers' digits between them are TEXT."""
    pieces, numbers, start = [], [], 0
    for found in TAG_OR_NUMBER.finditer(text):
        if found.group(1) is not None:
            pieces.append(text[start:found.start()])
            numbers.append(int(found.group(1)))
            start = found.end()
    pieces.append(text[start:])
    return pieces, numbers


def stack_html(step, spans=None, skip=None, drawn=None):
    """The stack panel of STEP: each frame, outermost first, with its values; SPANS are the source's
    statements over several lines, SKIP the neighbour the innermost frame passes over (graph.skips),
    DRAWN the keys of the containers drawn with the containers (by default, as figures draws)."""
    if drawn is None:
        drawn = {key for key, _, _, _ in figures(step)}
    out, holders = [], local_holders(step)
    for depth, frame in enumerate(step["stack"]):
        if frame.get("library"):
            on = frame.get("on") or {}
            current = ' current" aria-current="true' if depth == len(step["stack"]) - 1 else ""
            calls = " → ".join(html.escape(name) for name in frame.get("calls") or [frame["function"]])
            numbers = "".join(f"<dt>{html.escape(words)}</dt><dd>{html.escape(str(value))}</dd>"
                              for words, value in library_numbers(frame, step))
            out.append(f'<li class="frame library{current}" data-function="{html.escape(frame["function"])}">'
                       f'<span class="fn">{calls}</span> '
                       f'<span class="note">in the library, working on {html.escape(path_words(str(on.get("path", "?"))))}</span>'
                       + (f"<dl>{numbers}</dl>" if numbers else "") + "</li>")
            continue
        # An argument by reference refers to a value of the frame's caller.
        args = ", ".join(f'<span class="arg" data-name="{html.escape(k)}">{html.escape(k)}=' + (
            value_html(v) if not isinstance(v, dict) else
            f'<span class="of">→ the caller\'s {html.escape(place_words(v["to"]))}</span>') + "</span>"
                         for k, v in frame["args"].items()
                         if k != "this" and not isinstance(v, dict) or k != "this" and v.get("kind") == "reference")
        if not args and isinstance(frame.get("parameters"), str):
            args = html.escape(frame["parameters"])  # a function the compiler made: its parameters' types
        rows = []
        for name, value in frame["args"].items():
            if isinstance(value, dict) and value.get("kind") != "reference":
                key = container_key(step, depth, name, holders)
                shown = name != "this" and key in drawn
                rows.append(f"<dt>{html.escape(name)}</dt><dd>{value_html(value, step['stack'], shown, key, drawn)}"
                            "</dd>")
        for name, value in frame["locals"].items():
            key = container_key(step, depth, name, holders)
            rows.append(f"<dt>{html.escape(name)}</dt><dd>{value_html(value, step['stack'], key in drawn, key, drawn)}</dd>")
        if "loop" in frame:
            rows.append(f"<dt>loop</dt><dd>{html.escape(show(frame['loop']))}</dd>")
        if skip and depth == len(step["stack"]) - 1:
            rows.append(f'<dt>skips</dt><dd class="skip">{skip["vertex"]}: {SKIP_WORDS[skip["reason"]][1]}</dd>')
        current = ' current" aria-current="true' if depth == len(step["stack"]) - 1 else ""
        out.append(f'<li class="frame{current}" data-function="{html.escape(frame["function"])}">'
                   + (f'<span class="by">{html.escape(frame["by"])} → </span>' if frame.get("by") else "")
                   + f'<span class="fn">{html.escape(strip_templates(frame["function"]))}</span>'
                   f'(<span class="args">{args}</span>) <span class="at">{lines_words(frame["line"], spans)}</span>'
                   + (f"<dl>{''.join(rows)}</dl>" if rows else "") + "</li>")
    # A stack of a hundred frames or more numbers them in three digits, for which its list leaves room.
    return ('<ol class="deep">' if len(out) >= 100 else "<ol>") + "".join(out) + "</ol>"


def status_text(number, total, step, before, more=(), spans=None, skip=None):
    """The step's status line: "Step NUMBER of TOTAL, " and its status_words."""
    return f"Step {number} of {total}, " + status_words(step, before, more, spans, skip)


def status_words(step, before, more=(), spans=None, skip=None):
    """The words of a step's status line: where it is and what changed (describe), then the notes
    MORE. SPANS are the source's statements over several lines, SKIP the neighbour it passes over."""
    notes = describe(before, step, skip) + list(more)
    lines = lines_words(step["line"], spans)
    if not step["stack"]:
        # After main, or where no line was recorded (a run cut before its first step, or ended before main).
        where = f"after {lines}" if step["line"] else "before any line was recorded"
        return f"{where}: " + "; ".join(notes) + "."
    frame = step["stack"][-1]
    where = strip_templates(frame["function"]) if frame.get("library") else frame_call(frame)
    return f"{lines}, in {where}" + (": " + "; ".join(notes) if notes else "") + "."


def beside_words(note):
    """A note of what a line wrote, as it stands beside the line: a pointer's change as an arrow."""
    return note.replace(" now points to ", " → ")


def innermost_call(step):
    """The call of STEP's innermost frame of the program's own code (describe.call_key), or None."""
    own = own_calls(step)
    return own[-1][0] if own else None


def said_beside(before, step, skip):
    """What STEP says beside a line of the source, [line, words] or None: the neighbour a visit skips,
    beside the step's line, or the call the step begins, beside the line of its caller."""
    if skip:
        return [step["line"], f"skips {skip['vertex']}: {SKIP_WORDS[skip['reason']][1]}"]
    if before is None:
        return None
    stack = step["stack"]
    own = [depth for _, depth in own_calls(step)]
    if len(own) < 2 or own[-1] < shared_frames(before["stack"], stack):
        return None
    return [stack[own[-2]]["line"], call_words(stack[own[-1]])]


def step_texts(step, before, spans, drawn, skip=None, more=()):
    """What a step says in words: its stack's HTML split by stack_numbers (stack_html, with the
    containers DRAWN), its status_words with the notes MORE, and what it says beside a line
    (said_beside); SKIP, the neighbour it passes over."""
    return (stack_numbers(stack_html(step, spans, skip, drawn)), status_words(step, before, more, spans, skip),
            said_beside(before, step, skip))


def stack_entry(stacks, text, split=None):
    """A step's stack as its row holds it: the index in STACKS of the pieces of its HTML TEXT, and
    after it the numbers between them (stack_numbers; SPLIT, where worked out already), if any."""
    pieces, numbers = split or stack_numbers(text)
    index = stacks.add(pieces)
    return [index, *numbers] if numbers else index


class Table:
    """Distinct values, stored once; a step names each by its index."""

    # Made once: json.dumps makes an encoder at each call, a third of the time of a small item's key.
    KEY = json.JSONEncoder(ensure_ascii=False, sort_keys=True)

    def __init__(self):
        self.items, self.index = [], {}

    def add(self, item):
        # A text by itself (the most common), any other item by its JSON, in a tuple: never a text's key.
        key = item if isinstance(item, str) else (self.KEY.encode(item),)
        index = self.index.get(key)
        if index is None:
            index = self.index[key] = len(self.items)
            self.items.append(item)
        return index


class Paints:
    """The paints of a page's drawings, each once, its elements' ids and classes by their numbers in
    IDS and CLASSES; a paint that differs from the last one of the same drawing in a few elements is
    kept as those elements ({"b": that paint's index, "d": [[place, element], ...]}, panels.paint_at),
    so that a long run's page grows with what its steps change. A chain of such changes is at most
    CHAIN long: the page puts a paint together in a few steps of work."""

    CHAIN = 32

    def __init__(self, ids, classes):
        self.ids, self.classes = ids, classes
        self.items, self.index, self.depth = [], {}, []
        # A drawing's name -> (the index, the elements, the paint, the elements' JSON) of its last paint.
        self.last = {}

    def add(self, name, paint):
        """The index of PAINT, the paint of the drawing NAME at a step."""
        last = self.last.get(name)
        if last is not None and last[2] is paint:
            return last[0]  # the very paint of the step before (figures' memo)
        # An element as it was in the drawing's last paint is packed as it was then (a paint holds
        # texts alone: equal, two elements are written the same).
        same = last[2] if last is not None and len(last[2]) == len(paint) else ()
        packed, texts = [], []
        for place, raw in enumerate(paint):
            if same and same[place] == raw:
                packed.append(last[1][place])
                texts.append(last[3][place])
            else:
                packed.append([self.ids.add(raw[0]), self.classes.add(raw[1]), *raw[2:]])
                texts.append(json.dumps(packed[-1], ensure_ascii=False))
        # Known by its elements' JSON, one a line (JSON holds no raw line break): each element's is
        # worked out once, the paint's only from those.
        key = hashlib.blake2b("\n".join(texts).encode("utf-8", "surrogatepass"), digest_size=16).digest()
        index = self.index.get(key)
        if index is None:
            index = self.index[key] = len(self.items)
            item, depth = packed, 0
            if last is not None and len(last[1]) == len(packed) and self.depth[last[0]] < self.CHAIN:
                changes = [[place, element] for place, (element, before) in enumerate(zip(packed, last[1]))
                           if element != before]
                if 4 * len(changes) <= len(packed):
                    item, depth = {"b": last[0], "d": changes}, self.depth[last[0]] + 1
            self.items.append(item)
            self.depth.append(depth)
        self.last[name] = (index, packed, paint, texts)
        return index


def escape_json(text):
    """JSON text made safe inside a script element: no "</" (an end tag) or "<!" (a comment's start,
    which can hide the end tag) appears raw, nor a line separator, and a lone surrogate (a byte that
    is not UTF-8) is written as its escape. Both "\\/" and "\\u003c" are JSON's own escapes."""
    text = json_escapes(text)
    for char, escape in (("</", "<\\/"), ("<!", "\\u003c!"), ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(char, escape)
    return text


# A page whose data is longer than this carries it compressed: a long run's steps repeat themselves.
COMPRESS_FROM = 256 << 10


BATCH = 1000  # the elements of a long list of the page's data written as one piece of its JSON


def json_pieces(value):
    """VALUE's JSON (compact, not ASCII-escaped) in pieces, joined its whole text: a dict's fields and a
    long list's elements a few at a time, so that a long run's data is never one text in memory."""
    if isinstance(value, dict) and all(isinstance(key, str) for key in value):
        yield "{"
        for index, (key, part) in enumerate(value.items()):
            yield ("," if index else "") + json.dumps(key, ensure_ascii=False) + ":"
            yield from json_pieces(part)
        yield "}"
    elif isinstance(value, list) and len(value) > BATCH:
        yield "["
        for start in range(0, len(value), BATCH):
            yield ("," if start else "") + json.dumps(value[start:start + BATCH], ensure_ascii=False,
                                                      separators=(",", ":"))[1:-1]
        yield "]"
    else:
        yield json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def data_element(data):
    """The script element that holds the page's DATA: its JSON, or past COMPRESS_FROM bytes, that JSON
    compressed by gzip, in base64 (page.js opens it with the browser's DecompressionStream). The JSON
    is compressed as it is written: a long run's is tens of megabytes."""
    pieces = (json_escapes(piece) for piece in json_pieces(data))
    head, size = [], 0
    for piece in pieces:
        head.append(piece)
        size += len(piece)
        if size > COMPRESS_FROM:
            break
    else:
        return f'<script type="application/json" id="trace-data">{escape_json("".join(head))}</script>'
    # In base64, which holds no markup: the JSON as it is, but for its lone surrogates (not UTF-8).
    gzip_stream = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    packed = [gzip_stream.compress("".join(head).encode("utf-8"))]
    packed += [gzip_stream.compress(piece.encode("utf-8")) for piece in pieces]
    packed.append(gzip_stream.flush())
    return ('<script type="application/octet-stream" id="trace-data-gzip">'
            f'{base64.b64encode(b"".join(packed)).decode("ascii")}</script>')


def page_data(page):
    """The data in the page PAGE (its HTML), as its script reads it."""
    plain = re.search(r'<script type="application/json" id="trace-data">(.*?)</script>', page, re.S)
    if plain:
        return json.loads(plain.group(1))
    packed = re.search(r'<script type="application/octet-stream" id="trace-data-gzip">([^<]*)</script>', page)
    return json.loads(gzip.decompress(base64.b64decode(packed.group(1))).decode("utf-8", "surrogatepass"))


def source_html(source, changed=()):
    """The source, a span per line; a byte that is not UTF-8 is shown as \\xNN; the lines CHANGED (a
    what-if's, against its program) are marked."""
    changed = set(changed)
    out = []
    for n, line in enumerate(source_lines(source), start=1):
        text = html.escape(line)
        text = byte_escapes(text, '<span class="byte">\\x{:02x}</span>')
        cls = "ln edited" if n in changed else "ln"
        out.append(f'<span class="{cls}" data-line="{n}">{text}\n</span>')
    return "".join(out)


def input_html(given):
    """The output panel's last lines: what the run was given to read, where it was GIVEN some (its
    read part, its unread part), and how the marks are read."""
    marks = "· is a space, ↵ a line end (one LF byte; CR LF on Windows)."
    if not given:
        return (f'<p class="hint">{marks} Standard input is empty (<code>/dev/null</code>): a program that reads it meets '
                "its end at once.</p>")
    return (f'<h2 class="input">Standard input <span class="aside" id="input-words"></span></h2><pre id="input-read"></pre>'
            f'<p class="hint">{marks} Of the standard input, what the program has read is in black, the rest in grey.</p>')


def input_read(text, steps):
    """The characters of the input TEXT each of STEPS has read: a step's "read" counts bytes, a
    character counted once all its bytes are read (a byte that is not UTF-8 is one character)."""
    ends, total = [], 0
    for char in text:
        total += len(char.encode("utf-8", "surrogateescape"))
        ends.append(total)
    return [bisect.bisect_right(ends, step.get("read", 0)) for step in steps]


def run_link(name):
    """A link to the page of the run NAME, beside this one."""
    if not NAME_PATTERN.fullmatch(name):
        raise ValueError(f"{name!r} is not the name of a run")
    return f'<a href="{html.escape(name)}.html"><code>{html.escape(name)}</code></a>'


def about_html(about):
    """What a page says of the other runs of its program: a program's what-ifs, or a what-if's program,
    what it shows and the runs it is to be seen beside. ABOUT is as cmake/what-ifs.cmake writes it."""
    if not about:
        return ""
    if "program" not in about:
        if not about.get("what_ifs"):
            return ""
        items = "".join(f"<li>{run_link(item['name'])}: {html.escape(item['shows'])}</li>"
                        for item in about["what_ifs"])
        count = len(about["what_ifs"])
        # A disclosure, so that on one screen it takes one line until the learner opens it.
        return (f'<nav aria-label="what if"><details class="about" id="what-ifs"><summary><strong>What if…</strong> '
                f'{count} run{"s" if count != 1 else ""} of the same program with one small edit, recorded in '
                f'the same way</summary><ul>{items}</ul></details></nav>')
    see = "".join(f"<p>Beside it: {run_link(item['name'])}: {html.escape(item['says'])}</p>"
                  for item in about.get("see", []))
    return (f'<aside aria-label="what if"><details class="about" id="what-if"><summary><strong>What if:</strong> '
            f'{html.escape(about["shows"])}</summary><p>This is {run_link(about["program"])} with one small edit: '
            f'<span class="edited-mark">the lines it changes</span> are marked in the source.</p>{see}</details></aside>')


def fill(template, values):
    """TEMPLATE with each {{NAME}} replaced by VALUES[NAME], in one pass: what a value holds is never
    read as a placeholder."""
    return re.sub(r"\{\{(\w+)\}\}", lambda m: values[m.group(1)], template)


HIDDEN = ("absent", "unused")  # the classes of an element not shown


@functools.lru_cache(maxsize=4096)
def hidden(cls):
    """Whether an element of the classes CLS is not shown."""
    return any(word in HIDDEN for word in cls.split())


def changed_elements(old, new):
    """The elements of the paint NEW that changed since the paint OLD of the same container: its text
    differs, it was hidden and is shown now, or it is new (a node the container's last drawing did not
    have)."""
    before = {element[0]: element for element in old}
    changed = []
    for element in new:
        was = before.get(element[0])
        if was is element or hidden(element[1]):
            continue
        if was is None or was[2] != element[2] or hidden(was[1]):
            changed.append(element[0])
    return changed


@dataclass
class Page:
    """A run's page: its HTML, and its stills by the end of their file names (still.make)."""

    html: str
    stills: dict = field(default_factory=dict)


class Draft:
    """What a run's page draws of each step from the steps up to it alone, made a step at a time (add),
    so that a recording's steps can be drawn as they come, and little of the page is left to make once
    the run is over: each step's containers drawn (figures) as (key, its DOT source's number, its
    paint's, its caption's, the ids of the elements it changed), each distinct DOT source numbered in
    the order first drawn, each paint, element id and class, and caption once, what each line wrote
    (LineRuns), and each step's stack, status words and what it says beside a line. Of a run's SOURCE
    (bytes or text, as record takes it: the names it indexes, analysis.indexed_names, and its
    statements over several lines), or of the names INDEXED and the statements SPANS. Given DOT (a
    graphviz.Dot), it lays out each new source as it comes, in the background. A draft is used up by
    the page it is given to (or closed, where there is none)."""

    def __init__(self, source=None, indexed=None, spans=None, dot=None):
        if indexed is None:
            source = decode_bytes(source) if isinstance(source, bytes) else source
            indexed, spans = indexed_names(source), statement_spans(source)
        self.indexed, self.spans = indexed, spans
        self.ahead = Ahead(dot) if dot is not None else None
        # Each paint's element ids and classes by their index in a table of their own: a page repeats
        # the same few hundred of each thousands of times.
        self.ids, self.classes, self.captions = Table(), Table(), Table()
        self.paints = Paints(self.ids, self.classes)
        self.sources, self.figures, self.runs = {}, [], []
        self.memo, self.last_paint = {}, {}
        self.lines = LineRuns()
        # Per step, its stack's HTML (split by stack_numbers), its status_words and what it says beside a
        # line (said_beside), as a step says them that passes over no neighbour (graph.skips).
        self.texts, self.pieces = [], {}

    def add(self, step):
        """Draws STEP, the step after the last one added. A container the step before held as it is is
        drawn as it was (figures' memo)."""
        before = self.lines.steps[-1] if self.lines.steps else None
        drawn, painted = [], {}
        for key, source, paint, caption in figures(step, self.indexed, self.memo):
            old = self.last_paint.get(key)  # its paint at the step before, where that step drew it
            changed = [self.ids.add(element) for element in changed_elements(old, paint)] \
                if old is not None and old is not paint else []
            painted[key] = paint
            number = self.sources.get(source)
            if number is None:
                number = self.sources[source] = len(self.sources)
                if self.ahead is not None:
                    self.ahead.add(source)
            drawn.append((key, number, self.paints.add(key, paint), self.captions.add(caption), changed))
        self.last_paint = painted
        self.figures.append(drawn)
        self.runs.append(self.lines.add(step))
        (pieces, numbers), words, said = step_texts(step, before, self.spans, {key for key, *_ in drawn})
        pieces = tuple(pieces)
        pieces = self.pieces.setdefault(pieces, pieces)  # kept once: most steps' stacks are alike
        self.texts.append(((pieces, numbers), words, said))

    def laid_out(self):
        """Each source laid out as it came, by itself: its tidy SVG text (none without a dot). Raises
        DrawingError."""
        return self.ahead.texts() if self.ahead is not None else {}

    def close(self):
        """Lays out no more, its page not to be made."""
        if self.ahead is not None:
            self.ahead.close()

    def holds(self, run):
        """Whether the draft was given the steps of RUN (an analysis.Run), these very steps, in order,
        of a source that indexes the same names and has the same statements over several lines."""
        given, steps = self.lines.steps, run.trace["steps"]
        return run.indexed == self.indexed and run.spans == self.spans and len(given) == len(steps) and \
            all(map(operator.is_, given, steps))


@collector_held()
def render(run, origin, stills=True, links=None, again=None, dot=None, draft=None):
    """The Page of RUN (analysis.Run); ORIGIN is the label its source is known by, shown over the
    source; LINKS, what it says of the program's other runs (about_html); AGAIN, the command that
    records it again, said in the page's first lines; STILLS, whether to draw the stills too; DOT, the
    graphviz.Dot that lays its drawings out (a plain one by default); DRAFT, the Draft that RUN's steps
    were given to as the recording read them, if any (used up). Raises DrawingError."""
    with Dot() if dot is None else contextlib.nullcontext(dot) as layouts:
        html_text, data = page_html(run, origin, links, again, layouts, draft)
    made = still.make(run, data, origin) if stills else {}
    return Page(html=html_text, stills=made)


def unchecked_words(trace):
    """What the page says where the library's checks did not run beside the run, or None."""
    why = trace.get("unchecked")
    return (f"The library's checks did not run: {why}. A fault that only they find (a read past an array, "
            "end() dereferenced) would not be said.") if why else None


def page_html(run, origin, links=None, again=None, dot=None, draft=None):
    """The page's HTML and the data its script reads, its drawings laid out by DOT; DRAFT, the Draft
    its steps were given to as they came, if any (used up)."""
    trace = run.trace
    name = trace["program"]
    layouts, stacks, notes, lists = Table(), Table(), Table(), Table()
    # The words beside the source's lines: what each line wrote, what a step does there.
    beside = Table()
    drawing = graph_drawing(run, dot)
    # Every drawing's figures and what each line wrote: a draft's, made as the recording's steps came,
    # where it was given these very steps and no graph's drawing comes before them; else made now.
    made = draft is None or bool(drawing) or not draft.holds(run)
    if made:
        if draft is not None:
            draft.close()
        draft = Draft(indexed=run.indexed, spans=run.spans)
    captions, ids, paints = draft.captions, draft.ids, draft.paints
    rows = []
    total = len(trace["steps"])
    spans = run.spans
    before = None
    previous_graph = None
    notice = None
    if drawing:
        graph_svg, labels, notice = drawing
        adjacency_path = run.graph[0]
        graph_name = adjacency_path.split(".")[0]  # the graph's object, the drawing's name
        graph_index = layouts.add(graph_svg)
        graph_caption = captions.add(f"{graph_name}: the graph its containers hold at this step")
        no_graph_caption = captions.add(f"{graph_name}: no graph at this step: not made yet, "
                                        "or released")
    passes = run.passed_over

    def passing_words(index):
        if index not in passes:
            return []
        return [f"the loop passes over {passes[index]}: an earlier traversal visited it"]

    if made:
        for step in trace["steps"]:
            draft.add(step)
    sources, step_figures, runs = draft.sources, draft.figures, draft.runs
    reads = input_read(trace["input"], trace["steps"]) if "input" in trace else None
    # Each distinct DOT source among the drawings laid out once: as the draft was given it, else now.
    laid = draft.laid_out()
    fresh = iter([serialise(tidy(root)) for root in lay_out([source for source in sources if source not in laid], dot)])
    svg_of = [laid[source] if source in laid else next(fresh) for source in sources]
    for number, step in enumerate(trace["steps"], start=1):
        skip = run.skips.get(number - 1)
        panels = []
        if drawing:
            paint = graph_paint(step, labels, run.undirected, adjacency_path, run.followed[number - 1],
                                passes.get(number - 1), skip is not None, run.visit_functions)
            old = previous_graph
            previous_graph = paint
            panels.append({"layout": graph_index, "paint": paints.add(graph_name, paint), "name": graph_name,
                           "caption": graph_caption if graph.graph_in(step) else no_graph_caption})
            # What this step changed in each drawing, by the ids of its elements, kept beside the paint
            # so that a paint stays shared by every step that draws the container the same.
            changed = changed_elements(old, paint) if old is not None and old != paint else []
            if changed:
                panels[-1]["changed"] = [ids.add(element) for element in changed]
        drawn = set()
        for key, source, paint, caption, changed in step_figures[number - 1]:
            drawn.add(key)
            # The container's name is what the page's jumps to a container's next change follow.
            panels.append({"layout": layouts.add(svg_of[source]), "paint": paint, "caption": caption, "name": key})
            if changed:
                panels[-1]["changed"] = changed
        callers = [frame["line"] for frame in step["stack"] if not frame.get("library")][:-1]
        # The line that ran to make this step: the line of the step before.
        ran = before["line"] if before is not None and before.get("stack") else None
        # What each line that ran wrote, by its call: [call, line, words...], the words by their index.
        wrote = [[call, line, *(beside.add(beside_words(note)) for note in said)]
                 for call, line, said in runs[number - 1]]
        if skip is None and number - 1 not in passes:
            split, words, said = draft.texts[number - 1]
        else:  # what the draft could not know: the neighbour it passes over, a vertex a loop passes
            split, words, said = step_texts(step, before, spans, drawn, skip, passing_words(number - 1))
        # Used: a long run's page is made in less memory.
        step_figures[number - 1] = runs[number - 1] = draft.texts[number - 1] = None
        rows.append(row(STEP_FIELDS, line=step["line"], callers=lists.add(callers),
                        stack=stack_entry(stacks, None, split), upto=step["upto"],
                        panels=lists.add([row(PANEL_FIELDS, **panel) for panel in panels]),
                        event=step.get("event", "line"), ran=ran, call=innermost_call(step), wrote=lists.add(wrote),
                        said=[said[0], beside.add(said[1])] if said else None,
                        **({"read": reads[number - 1]} if reads else {}),
                        note=notes.add(f"Step {number} of {total}, {words}")))
        before = step
    ending = trace.get("outcome", "ended")
    last = trace["steps"][-1] if trace["steps"] else {}
    # An element's paint: its id's and class's numbers, its texts, and the attributes it stands for, if any.
    data = {"layouts": layouts.items, "paints": paints.items, "ids": ids.items, "classes": draft.classes.items,
            "captions": captions.items, "stacks": stacks.items,
            "notes": notes.items, "beside": beside.items, "lists": lists.items, "steps": rows, "output": trace["output"],
            # A statement over several lines is marked whole: each of its lines -> [first, last].
            "spans": {line: list(span) for line, span in spans.items()},
            # The loops, [head, last line], by which the page moves a pass at a time.
            "loops": loop_ranges(trace["source"]),
            "questions": [row(QUESTION_FIELDS, **dict(q, choices=q.get("choices"), values=q.get("values"), on=q.get("on"),
                                                      answer=q["answer"] if "choices" in q else q["text"]))
                          for q in run.questions],
            "fields": {"step": STEP_FIELDS, "panel": PANEL_FIELDS, "question": QUESTION_FIELDS, "shared": SHARED_FIELDS},
            "kinds": questions.KINDS,
            "rule": questions.RULE,
            "ending": (last.get(ending) or {}).get("sentence", "") if ending != "ended" else ""}
    if "input" in trace:
        data["input"] = trace["input"]
    code = asset("page.js")
    if "</script" in code.lower() or "<!--" in code:
        raise ValueError("page.js must not hold </script or <!--: it stands inside a script element")
    script_text = "\n" + code + "\n"
    digest = base64.b64encode(hashlib.sha256(script_text.encode("utf-8")).digest()).decode("ascii")
    page = fill(asset("page.html.in"), {
        "name": html.escape(name), "total": str(total),
        "again": html.escape(f"; to make it again: {again}").replace("--", "&#45;&#45;") if again else "",
        "source": source_html(trace["source"], (links or {}).get("changed", ())),
        "source_title": html.escape(origin), "about": about_html(links),
        "notice": "".join(f'<p class="notice" id="{key}">{html.escape(words)}</p>'
                          for key, words in (("notice", notice), ("unchecked", unchecked_words(trace))) if words),
        "data": data_element(data),
        "script": script_text, "script_hash": f"'sha256-{digest}'", "drawings": drawing_css(),
        "input": input_html("input" in trace),
    })
    return page, data
