# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Graphviz's dot, as the drawings use it: a DOT source laid out as SVG and
tidied of what the page does not need, a graph's elements named by what
they stand for (a vertex, the k-th edge from v to w, a box), and the run's
own graph as DOT where no picture draws it.
"""

import collections
import html
import os
import re
import shutil
import subprocess
import tempfile
import threading
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from ..recording.sandbox import confinement

SVG = "http://www.w3.org/2000/svg"
ET.register_namespace("", SVG)
ET.register_namespace("xlink", "http://www.w3.org/1999/xlink")


DOT_SECONDS = 20  # the longest one layout may take


class DrawingError(Exception):
    """dot could not lay a drawing out: it failed, or took longer than its limit."""


class Layouts:
    """The SVG texts dot laid out, by what it was given, kept for this process's later pages: a
    learner's next run draws mostly what the last one did, and dot's start is most of a layout's time.
    At most BYTES of text, the least recently used dropped first; dot gives the same text for the same
    source, so a page is the same bytes with them or without."""

    BYTES = 32 << 20

    def __init__(self):
        self.texts, self.size, self.lock = collections.OrderedDict(), 0, threading.Lock()

    def get(self, key):
        """The text laid out for KEY, or None."""
        with self.lock:
            text = self.texts.get(key)
            if text is not None:
                self.texts.move_to_end(key)
            return text

    def put(self, key, text):
        """Keeps TEXT, laid out for KEY."""
        with self.lock:
            if key in self.texts:
                return
            self.texts[key] = text
            self.size += len(text)
            while self.size > self.BYTES and self.texts:
                _, dropped = self.texts.popitem(last=False)
                self.size -= len(dropped)


LAID = Layouts()


class Dot:
    """How dot runs: within SECONDS a layout, and where LAUNCHER is given (a sandbox's launcher), in
    one work folder of its own, under that launcher (so in the sandbox and a control group); a context
    that ends all it started."""

    def __init__(self, launcher=None, seconds=DOT_SECONDS):
        self.launcher, self.seconds = launcher, seconds
        self.work, self.confined, self.prefix = None, None, []

    def __enter__(self):
        if self.launcher is not None:
            self.work = tempfile.mkdtemp(prefix="dot-")
            self.confined = confinement(self.launcher, self.work)
            self.prefix = self.confined.prefix
        return self

    def __exit__(self, *_):
        if self.confined is not None:
            self.confined.close()
        if self.work is not None:
            shutil.rmtree(self.work, ignore_errors=True)

    def run(self, source, *options):
        """Returns the SVG element that dot lays out from SOURCE."""
        key = ("one", source, options)
        text = LAID.get(key)
        if text is None:
            text = self.svg(source, options)
            LAID.put(key, text)
        return ET.fromstring(text)

    def run_many(self, sources):
        """Returns the SVG element that dot lays out from each of SOURCES, in one run of dot for those
        not laid out before (each alone where that fails), each graph's group named as a run of its own
        names it."""
        texts = [LAID.get(("many", source)) for source in sources]
        missing = [source for source, text in zip(sources, texts) if text is None]
        if missing:
            try:
                laid = [XML_START + part for part in self.svg("\n".join(missing), ()).split(XML_START)[1:]]
            except DrawingError:
                return [self.run(source) for source in sources]
            if len(laid) != len(missing):
                return [self.run(source) for source in sources]
            for source, text in zip(missing, laid):
                LAID.put(("many", source), text)
            fresh = iter(laid)
            texts = [next(fresh) if text is None else text for text in texts]
        roots = [ET.fromstring(text) for text in texts]
        for root in roots:
            root.find(f"{{{SVG}}}g").set("id", "graph0")  # "page0,1_graph0" after the first graph of a run
        return roots

    def svg(self, source, options):
        """The SVG text that dot lays out from SOURCE with OPTIONS."""
        try:
            done = subprocess.run(self.prefix + ["dot", "-Tsvg", *options], input=source, capture_output=True,
                                  text=True, check=False, timeout=self.seconds, stdin=None)
        except subprocess.TimeoutExpired as error:
            raise DrawingError(f"dot took longer than {self.seconds} s to lay a drawing out") from error
        if done.returncode != 0:
            raise DrawingError(f"dot failed with status {done.returncode}: {done.stderr.strip()[:300]}")
        return done.stdout


ROWS_TOGETHER = 100  # the rows of cells laid out by one run of dot


def lay_out(sources, dot=None):
    """Returns the SVG element that DOT (a Dot, by default a plain one) lays out from each of SOURCES,
    in order. A run of dot each, as many at once as the machine has cores (up to 8): most of a run's time
    is its start. One run of dot for many graphs is not the same for every graph (a graph's clusters
    there may come in another order, after the graphs before it), but it is for the rows of cells
    (ROW_GRAPH, every row an array or a vector has been drawn as), which are laid out a hundred to a run;
    and should such a run fail, each row alone."""
    dot = dot or Dot()
    rows = [index for index, source in enumerate(sources) if source.startswith(ROW_HEAD)]
    batches = [rows[start:start + ROWS_TOGETHER] for start in range(0, len(rows), ROWS_TOGETHER)]
    alone = [index for index, source in enumerate(sources) if not source.startswith(ROW_HEAD)]
    laid = [None] * len(sources)
    with ThreadPoolExecutor(max_workers=max(1, min(len(sources), len(os.sched_getaffinity(0)), 8))) as pool:
        jobs = [(batch, pool.submit(dot.run_many, [sources[index] for index in batch])) for batch in batches]
        jobs += [([index], pool.submit(lambda source: [dot.run(source)], sources[index])) for index in alone]
        for batch, job in jobs:
            for index, root in zip(batch, job.result()):
                laid[index] = root
    return laid


class Ahead:
    """Drawings laid out in the background as their sources come (a recording's, while it runs), by
    DOT, one run of dot at a time: the rows of cells together, those given within WAIT seconds of the
    first or ROWS_TOGETHER of them to a run (a row is laid out the same in any run of rows), each other
    source alone; each tidied and serialised there too. `texts` gives them once the sources are all
    given."""

    WAIT = 0.25

    def __init__(self, dot):
        self.dot = dot
        self.rows, self.jobs, self.ending = [], [], False
        self.given = threading.Condition()  # a row given, or the sources' end
        self.pool = ThreadPoolExecutor(max_workers=1)

    def add(self, source):
        """Lays SOURCE out: at once, or with the rows of cells given with it."""
        if not source.startswith(ROW_HEAD):
            self.jobs.append(self.pool.submit(lambda: ([source], self.laid(self.dot.run, source))))
            return
        with self.given:
            self.rows.append(source)
            if len(self.rows) == 1:
                self.jobs.append(self.pool.submit(self.gathered))
            elif len(self.rows) >= ROWS_TOGETHER:
                self.given.notify_all()

    def gathered(self):
        """The rows given within WAIT of the first (fewer where ROWS_TOGETHER come first, or the
        sources end), and their texts."""
        with self.given:
            self.given.wait_for(lambda: self.ending or len(self.rows) >= ROWS_TOGETHER, timeout=self.WAIT)
            rows, self.rows = self.rows, []
        return rows, self.laid(self.dot.run_many, rows)

    @staticmethod
    def laid(lay, sources):
        """The tidy SVG texts of SOURCES (a source alone, or a list of rows) laid out by LAY."""
        roots = lay(sources)
        return [serialise(tidy(root)) for root in (roots if isinstance(roots, list) else [roots])]

    def texts(self):
        """Each source given, by itself: its tidy SVG text, once every run of dot has ended. Raises
        DrawingError where one failed."""
        with self.given:
            self.ending = True
            self.given.notify_all()
        try:
            return {source: text for job in self.jobs for source, text in zip(*job.result())}
        finally:
            self.close()

    def close(self):
        """Lays out no more: the runs not started are dropped."""
        with self.given:
            self.ending = True
            self.given.notify_all()
        self.pool.shutdown(wait=False, cancel_futures=True)


NUMBER = re.compile(r"-?\d+(?:\.\d+)?")


def rounded_box(d):
    """The path of a box with rounded corners (dot's style=rounded: its sides and a Bezier curve at each
    corner, some 30 points) as its four sides and four arcs, a third of the text; None for any other
    path."""
    if not d.startswith("M") or "C" not in d:
        return None
    numbers = [float(n) for n in NUMBER.findall(d)]
    xs, ys = numbers[0::2], numbers[1::2]
    if len(numbers) % 2 or len(xs) < 20:
        return None
    left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
    radius = right - xs[0]
    if ys[0] != top or not 0 < radius <= min(right - left, bottom - top) / 2:
        return None
    # Every point on the box's outline or inside its corners: a rounded box, not a curve of an edge.
    if any(left < x < right and top < y < bottom and min(x - left, right - x) > radius and
           min(y - top, bottom - y) > radius for x, y in zip(xs, ys)):
        return None
    w, h, r = right - left - 2 * radius, bottom - top - 2 * radius, radius

    def n(value):
        return f"{value:.1f}".rstrip("0").rstrip(".")
    arc = f"a{n(r)},{n(r)} 0 0 1 "
    return (f"M{n(left + r)},{n(top)}h{n(w)}{arc}{n(r)},{n(r)}v{n(h)}{arc}-{n(r)},{n(r)}h-{n(w)}{arc}-{n(r)},-{n(r)}"
            f"v-{n(h)}{arc}{n(r)},-{n(r)}z")


def tidy(root):
    """Drops what the page does not need from dot's SVG: titles, comments, the white background."""
    for parent in root.iter():
        for child in list(parent):
            if child.tag == f"{{{SVG}}}title":
                parent.remove(child)
    graph = root.find(f"{{{SVG}}}g")
    for child in list(graph):
        if child.tag == f"{{{SVG}}}polygon" and child.get("fill") == "white":
            graph.remove(child)
    for element in root.iter(f"{{{SVG}}}path"):
        rounded = rounded_box(element.get("d", ""))
        if rounded:
            element.set("d", rounded)
    for element in root.iter():
        for name in ("font-family", "font-size"):
            element.attrib.pop(name, None)
        # What the drawings' styles give every shape and text already (drawing_css).
        if element.get("text-anchor") == "middle":
            element.attrib.pop("text-anchor")
        if element.get("fill") == "none" and element.get("stroke") == "black":
            element.attrib.pop("fill")
            element.attrib.pop("stroke")
        if element.get("fill") == "black" and element.tag == f"{{{SVG}}}text":
            element.attrib.pop("fill")
        for name in ("x", "y", "cx", "cy", "rx", "ry", "points", "d", "transform", "viewBox", "width", "height"):
            if name in element.attrib:
                element.set(name, re.sub(r"(\d+\.\d)\d+", r"\1", element.get(name)))
    return root


def serialise(root):
    text = ET.tostring(root, encoding="unicode")
    return re.sub(r">\s+<", "><", text)


def graph_layout(dot_text, undirected, dot=None):
    """A graph laid out by dot from DOT_TEXT, with ids g-vN for vertices, g-eA-B-K for the K-th edge
    from A to B (from 0; an undirected edge's ends in order) and g-cN for the N-th box (a subgraph
    cluster); returns the SVG, each element's texts, and the vertices inside each box."""
    root = (dot or Dot()).run(dot_text, "-Glabel=")
    labels, counts, boxes, centres = {}, {}, {}, {}
    for group in root.iter(f"{{{SVG}}}g"):
        title = group.find(f"{{{SVG}}}title")
        if title is None or group.get("class") not in ("node", "edge", "cluster"):
            continue
        name = html.unescape(title.text)
        texts = [t.text for t in group.findall(f"{{{SVG}}}text")]
        if group.get("class") == "cluster":
            group.set("id", f"g-c{len(boxes)}")
            outline = group.find(f"{{{SVG}}}path")
            if outline is None:
                outline = group.find(f"{{{SVG}}}polygon")
            numbers = [float(n) for n in re.findall(r"-?\d+(?:\.\d+)?", outline.get("d") or outline.get("points"))]
            xs, ys = numbers[0::2], numbers[1::2]
            boxes[group.get("id")] = (min(xs), min(ys), max(xs), max(ys))
        elif group.get("class") == "node":
            group.set("id", f"g-v{name}")
            ellipse = group.find(f"{{{SVG}}}ellipse")
            if ellipse is not None:
                centres[int(name)] = (float(ellipse.get("cx")), float(ellipse.get("cy")))
        else:
            a, b = (int(end) for end in re.split(r"--|->", name))
            if undirected:
                a, b = sorted((a, b))
            k = counts.get((a, b), 0)
            counts[(a, b)] = k + 1
            group.set("id", f"g-e{a}-{b}-{k}")
        labels[group.get("id")] = texts
    inside = {box: {v for v, (x, y) in centres.items() if x0 <= x <= x1 and y0 <= y <= y1}
              for box, (x0, y0, x1, y1) in boxes.items()}
    root.set("class", "graph-drawing")  # the page may draw it smaller where there is no room
    return serialise(tidy(root)), labels, inside


# Of a run's own graph with more edges than this, the layout's work is bounded: dot's time grows steeply
# with long edges across many ranks (64 vertices with 128 edges of two strides: 2-16 s; 256 edges: over
# 20 s), and a graph so dense is laid out with straight edges and a few passes of dot's ranking and its
# crossing reduction (at most about a second for 256 edges). Up to it, every layout tried took 0.2 s at most.
PLAIN_LAYOUT_EDGES = 64
BOUNDED_LAYOUT = "splines=line, nslimit=2, nslimit1=2, mclimit=0.1, "


def run_graph_dot(vertex_count, edges, undirected):
    """The run's own graph as DOT: VERTEX_COUNT vertices and EDGES (v, w, k), each edge labelled with its
    place in the order the run added it; laid out with bounded work beyond PLAIN_LAYOUT_EDGES edges."""
    joint = "--" if undirected else "->"
    body = [f"{v} [label=\"{v}\\n \"];" for v in range(vertex_count)]
    body += [f'{v} {joint} {w} [label="#{n}"];' for n, (v, w, _) in enumerate(edges, start=1)]
    bounded = BOUNDED_LAYOUT if len(edges) > PLAIN_LAYOUT_EDGES else ""
    return (f'{"graph" if undirected else "digraph"} run {{ graph [{bounded}rankdir=LR, nodesep=0.25, ranksep=0.55]; '
            'node [shape=circle, fontname="DejaVu Sans", fontsize=13, width=0.62, fixedsize=true]; '
            'edge [fontname="DejaVu Sans", fontsize=11]; ' + " ".join(body) + " }")


def node(name, lines, **attributes):
    """A DOT node with LINES as placeholders of its text lines (dot draws one text element each)."""
    attrs = {"id": name, "label": "\\n".join(lines), **attributes}
    return f'"{name}" [' + ", ".join(f'{k}="{v}"' for k, v in attrs.items()) + "];"


# Compact, so that a run's drawings fit one laptop screen with their text at 11 px.
CONTAINER_GRAPH = ('digraph c {{ graph [bgcolor=transparent, nodesep=0.08, ranksep=0.2, {extra}]; '
                   'node [shape=box, fixedsize=true, width=0.62, height=0.4, fontname="DejaVu Sans", fontsize=11]; '
                   'edge [arrowsize=0.5]; {body} }}')
# A row of cells, as a container's graph but by its name (which its tidied SVG does not hold), so that
# lay_out knows it.
ROW_HEAD = "digraph row {"
ROW_GRAPH = CONTAINER_GRAPH.replace("digraph c {{", "digraph row {{", 1)
XML_START = "<?xml"  # what each graph's SVG begins with
