# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Makes a program's step-through page from its trace: one HTML file with
its script, styles and drawings inside, that needs nothing beyond itself.

    python3 traces/page.py TRACE PAGE [--graph DOT] [--still SVG]

Every drawing is laid out here by Graphviz's dot: the graph from its
picture's DOT source (--graph), so that each vertex stands where the picture
has it, and each container from its shape. A drawing is stored once, as its
layout, and each step says only how to paint it: each node's class and
text. --still also writes one telling step as a standalone SVG.
"""

import html
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import steps as trace_steps  # noqa: E402

SVG = "http://www.w3.org/2000/svg"
ET.register_namespace("", SVG)
ET.register_namespace("xlink", "http://www.w3.org/1999/xlink")
HERE = os.path.dirname(os.path.abspath(__file__))

# The step of each program that the still picture shows, found by what it shows.
TELLING = {
    "listtrail": ("DFSUtil(0) skips 2, which is still on the stack",
                  lambda s: skip_of(s) == (0, 2)),
    "orderedtrail": ("DFSUtil(0) skips 2, which is still on the stack",
                     lambda s: skip_of(s) == (0, 2)),
    "islandcount": ("DFSUtil(3) skips the stored entry back to 2, still on the stack",
                    lambda s: skip_of(s) == (3, 2)),
    "keyledger": ("in m[\"f\"] = 6, the subscript has linked \"f\" with 0, and the 6 comes next",
                  lambda s: s["line"] == 38 and tree_has(s, "m", "f") and not held(s, "m")),
    "rankdrain": ("in q.push(9), the hole has risen to the top, with 9 held aside to fill it",
                  lambda s: heap_state(s, "q") == (0, 9)),
    "ordinalwalk": ("++it has stepped from 30 to 40",
                    lambda s: iterator_element(s, "it") == 40 and s["line"] == 42),
}


# -- reading a step ------------------------------------------------------------------------------

def skip_of(step):
    frame = step["stack"][-1]
    skip = frame.get("skip")
    return (frame["args"]["v"], skip["vertex"]) if skip else None


def main_value(step, name):
    return step["stack"][0]["locals"].get(name)


def tree_has(step, name, key):
    tree = main_value(step, name)
    return bool(tree) and json.dumps(key) in {json.dumps(n["key"]) for n in nodes_in_order(tree["root"])}


def held(step, name):
    tree = main_value(step, name)
    return bool(tree) and "held" in tree


def heap_state(step, name):
    heap = main_value(step, name)
    return (heap.get("hole"), heap.get("held")) if heap else None


def iterator_element(step, name):
    value = main_value(step, name)
    return value.get("element") if isinstance(value, dict) and value.get("kind") == "iterator" else None


def nodes_in_order(node):
    if node is None:
        return []
    return nodes_in_order(node["left"]) + [node] + nodes_in_order(node["right"])


def iterators(step):
    """Every iterator of the step that designates a node: (place path, position, label)."""
    marks = []
    for frame in step["stack"]:
        if isinstance(frame.get("loop"), dict) and "position" in frame["loop"]:
            loop = frame["loop"]
            marks.append((loop["of"]["path"], loop["position"], "loop"))
        for name, value in list(frame.get("locals", {}).items()) + list(frame.get("args", {}).items()):
            if isinstance(value, dict) and value.get("kind") == "iterator" and "position" in value:
                marks.append((value["of"]["path"], value["position"], name))
    return marks


def printed_vertices(step):
    text = step["stdout"]
    return {int(word) for word in text.split("\n", 1)[1].split()} if "\n" in text else set()


# -- Graphviz ------------------------------------------------------------------------------------

def run_dot(source, *options):
    """Returns the SVG element that dot lays out from SOURCE."""
    svg = subprocess.run(["dot", "-Tsvg", *options], input=source, capture_output=True, text=True, check=True).stdout
    return ET.fromstring(svg)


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
    for element in root.iter():
        for name in ("font-family", "font-size"):
            element.attrib.pop(name, None)
        if element.get("fill") == "black" and element.tag == f"{{{SVG}}}text":
            element.attrib.pop("fill")
        for name in ("x", "y", "cx", "cy", "rx", "ry", "points", "d", "transform", "viewBox", "width", "height"):
            if name in element.attrib:
                element.set(name, re.sub(r"(\d+\.\d)\d+", r"\1", element.get(name)))
    return root


def serialise(root):
    text = ET.tostring(root, encoding="unicode")
    return re.sub(r">\s+<", "><", text)


def graph_layout(dot_path, undirected):
    """The program's graph as its picture lays it out, with ids g-vN for vertices and g-eA-B for edges."""
    with open(dot_path, encoding="utf-8") as source:
        root = run_dot(source.read(), "-Glabel=")
    labels = {}
    for group in root.iter(f"{{{SVG}}}g"):
        title = group.find(f"{{{SVG}}}title")
        if title is None or group.get("class") not in ("node", "edge"):
            continue
        name = html.unescape(title.text)
        texts = [t.text for t in group.findall(f"{{{SVG}}}text")]
        if group.get("class") == "node":
            group.set("id", f"g-v{name}")
            labels[group.get("id")] = texts
        else:
            a, b = re.split(r"--|->", name)
            if undirected:
                a, b = sorted((a, b), key=int)
            group.set("id", f"g-e{a}-{b}")
            labels[group.get("id")] = texts
    return serialise(tidy(root)), labels


def node(name, lines, **attributes):
    """A DOT node with LINES as placeholders of its text lines (dot draws one text element each)."""
    attrs = {"id": name, "label": "\\n".join(lines), **attributes}
    return f'"{name}" [' + ", ".join(f'{k}="{v}"' for k, v in attrs.items()) + "];"


CONTAINER_GRAPH = ('digraph c {{ graph [bgcolor=transparent, nodesep=0.15, ranksep=0.25, {extra}]; '
                   'node [shape=box, fixedsize=true, width=0.62, height=0.5, fontname="DejaVu Sans", fontsize=11]; '
                   'edge [arrowsize=0.5]; {body} }}')


def tree_dot(prefix, root, lines):
    """A red-black tree's shape, each node's id its path from the root (r, rL, rLR, ...)."""
    body = []

    def walk(item, path):
        body.append(node(f"{prefix}-{path}", ["."] * lines, shape="box", style="rounded"))
        children = [(item["left"], "L"), (item["right"], "R")]
        if all(child is None for child, _ in children):
            return
        for child, side in children:
            if child is None:
                # An invisible stand-in keeps a lone child on its side.
                body.append(f'"{prefix}-{path}{side}" [style=invis, label=""];')
                body.append(f'"{prefix}-{path}" -> "{prefix}-{path}{side}" [style=invis];')
            else:
                walk(child, path + side)
                body.append(f'"{prefix}-{path}" -> "{prefix}-{path}{side}" [arrowhead=none];')
    if root is not None:
        walk(root, "r")
    else:
        body.append(f'"{prefix}-empty" [shape=plaintext, label="(empty)"];')
    return body


def mark_of(marks, place, position):
    """The marks of the iterators (from iterators()) that designate the node POSITION of PLACE."""
    return " ".join(f"◂{label}" for at_place, at, label in marks if at_place == place and at == position)


def tree_paint(prefix, tree, place, marks):
    paint = []

    def walk(item, path, position):
        if item is None:
            return position
        position = walk(item["left"], path + "L", position)
        key = item["key"]
        text = f"{key}: {item['value']}" if "value" in item else str(key)
        mark = mark_of(marks, place, position)
        paint.append([f"{prefix}-{path}", f"node {item['colour']}" + (" marked" if mark else ""),
                      [text, item["colour"], mark]])
        return walk(item["right"], path + "R", position + 1)
    walk(tree["root"], "r", 0)
    return paint


def tree_caption(name, tree):
    words = [f"{name}: a red-black tree of {tree['size']} node{'s' if tree['size'] != 1 else ''}"]
    if "held" in tree:
        new = tree["held"]
        text = f"{new['key']}: {new['value']}" if "value" in new else str(new["key"])
        where = f"the {new['side']} child of {new['parent']}" if new.get("parent") is not None else "the root"
        words.append(f"new node {text} ({new['colour']}), to be linked as {where}")
    return "; ".join(words)


def list_figure(prefix, name, lists, marks):
    """The adjacency lists as chains: a head per vertex, then its nodes front to back."""
    body, paint = [], []
    heads = []
    for v, chain in enumerate(lists):
        head = f"{prefix}-h{v}"
        heads.append(head)
        body.append(f'"{head}" [id="{head}", shape=plaintext, label="{name}[{v}]"];')
        previous = head
        for i, value in enumerate(chain["elements"]):
            cell = f"{prefix}-{v}-{i}"
            body.append(node(cell, [".", "."]))
            body.append(f'"{previous}" -> "{cell}";')
            mark = mark_of(marks, f"{name}[{v}]", i)
            paint.append([cell, "node" + (" marked" if mark else ""), [str(value), mark]])
            previous = cell
    body.append("{rank=same; " + "; ".join(f'"{h}"' for h in heads) + "}")
    for a, b in zip(heads, heads[1:]):
        body.append(f'"{a}" -> "{b}" [style=invis];')
    return CONTAINER_GRAPH.format(extra="rankdir=LR", body=" ".join(body)), paint


def trees_figure(prefix, name, trees, marks):
    """The adjacency sets as red-black trees, one cluster per vertex."""
    body, paint = [], []
    for v, tree in enumerate(trees):
        inner = tree_dot(f"{prefix}-{v}", tree["root"], 3)
        body.append(f'subgraph cluster_{v} {{ label="{name}[{v}]"; color="#999999"; ' + " ".join(inner) + " }")
        paint += tree_paint(f"{prefix}-{v}", tree, f"{name}[{v}]", marks)
    return CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint


def heap_figure(prefix, heap):
    """A heap as the tree its indices make and as its array, with the hole and the value held aside."""
    elements = heap["elements"]
    body = []
    for i in range(len(elements)):
        body.append(node(f"{prefix}-t{i}", [".", "."], shape="circle", width="0.5", height="0.5"))
    for i in range(len(elements)):
        for child in (2 * i + 1, 2 * i + 2):
            if child < len(elements):
                body.append(f'"{prefix}-t{i}" -> "{prefix}-t{child}" [arrowhead=none];')
            elif child == 2 * i + 2 and 2 * i + 1 < len(elements):
                body.append(f'"{prefix}-t{child}" [style=invis, label=""]; '
                            f'"{prefix}-t{i}" -> "{prefix}-t{child}" [style=invis];')
    cells = [f"{prefix}-a{i}" for i in range(len(elements))]
    for i, cell in enumerate(cells):
        body.append(node(cell, [".", f"[{i}]"], height="0.45", width="0.45"))
    body.append(node(f"{prefix}-held", [".", "held"], style="dashed", height="0.45", width="0.62"))
    if cells:
        body.append("{rank=sink; " + "; ".join(f'"{c}"' for c in cells + [f"{prefix}-held"]) + "}")
        for a, b in zip(cells + [f"{prefix}-held"], cells[1:] + [f"{prefix}-held"]):
            body.append(f'"{a}" -> "{b}" [style=invis];')
        if elements:
            body.append(f'"{prefix}-t{len(elements) - 1}" -> "{cells[0]}" [style=invis];')
    paint = []
    hole = heap.get("hole")
    for i, value in enumerate(elements):
        text = "hole" if i == hole else str(value)
        cls = "node hole" if i == hole else "node"
        mark = "top" if i == 0 else ""
        paint.append([f"{prefix}-t{i}", cls, [text, mark]])
        paint.append([f"{prefix}-a{i}", cls, [text, f"[{i}]"]])
    paint.append([f"{prefix}-held", "node held" if "held" in heap else "node unused",
                  [str(heap["held"]) if "held" in heap else "", "held" if "held" in heap else ""]])
    return CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint


def array_figure(prefix, name, array, marks):
    cells = [f"{prefix}-a{i}" for i in range(len(array["elements"]))]
    body = [node(cell, [".", "."], height="0.45", width="0.45") for cell in cells]
    if cells:
        body.append("{rank=same; " + "; ".join(f'"{c}"' for c in cells) + "}")
        body += [f'"{a}" -> "{b}" [style=invis];' for a, b in zip(cells, cells[1:])]
    paint = []
    for i, value in enumerate(array["elements"]):
        mark = mark_of(marks, name, i)
        paint.append([cells[i], "node" + (" marked" if mark else ""), [str(value), mark or f"[{i}]"]])
    return CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint


def figures(step):
    """The containers that main holds, each as (key, title, DOT source, paint, caption)."""
    marks = iterators(step)
    out = []
    for name, value in step["stack"][0]["locals"].items():
        if not isinstance(value, dict):
            continue
        kind = value.get("kind")
        if kind == "object" and isinstance(value["members"].get("adj"), dict):
            lists = value["members"]["adj"]["elements"]
            path = f"{name}.adj"
            if lists and lists[0]["kind"] == "red-black-tree":
                source, paint = trees_figure("c-adj", path, lists, marks)
                caption = f"{path}: one red-black tree (std::set) per vertex"
            else:
                source, paint = list_figure("c-adj", path, lists, marks)
                caption = f"{path}: one std::list per vertex, its nodes front to back"
            out.append((path, source, paint, caption))
        elif kind == "red-black-tree":
            body = tree_dot(f"c-{name}", value["root"], 3)
            paint = tree_paint(f"c-{name}", value, name, marks)
            out.append((name, CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint, tree_caption(name, value)))
        elif kind == "heap":
            source, paint = heap_figure(f"c-{name}", value)
            words = f"{name}: a heap ({value['order']}: the {'largest' if value['order'] == 'less' else 'smallest'} on top)"
            if "hole" in value:
                words += f"; the sift's hole at [{value['hole']}], {value['held']} held aside"
            out.append((name, source, paint, words))
        elif kind == "array" and value["elements"] and not isinstance(value["elements"][0], (dict, bool)):
            source, paint = array_figure(f"c-{name}", name, value, marks)
            out.append((name, source, paint, f"{name}: {len(value['elements'])} elements"))
    # An iterator at the end designates no node to mark: its container's caption says so.
    for name, value in step["stack"][0]["locals"].items():
        if isinstance(value, dict) and value.get("kind") == "iterator" and value.get("end"):
            out = [(key, source, paint, caption + (f"; {name} = end()" if key == value["of"]["path"] else ""))
                   for key, source, paint, caption in out]
    return out


# -- what a step shows as text -------------------------------------------------------------------

def value_html(value):
    """A value of a frame, as the stack panel shows it."""
    if isinstance(value, dict):
        kind = value.get("kind")
        if kind == "array" and all(isinstance(x, bool) for x in value["elements"]):
            flags = " ".join(f'<span class="flag {"on" if x else "off"}">{i}:{"✓" if x else "·"}</span>'
                             for i, x in enumerate(value["elements"]))
            owner = f' <span class="of">({value["of"]["path"]} of frame {value["of"]["frame"]})</span>' if "of" in value else ""
            return flags + owner
        if kind == "object":
            if value.get("constructing"):
                return "<i>being constructed</i>"
            if "of" in value:
                return f'<span class="of">→ {html.escape(value["of"]["path"])}</span>'
            return "{" + ", ".join(f"{html.escape(k)}: {value_html(v)}" for k, v in value["members"].items()) + "}"
        if kind == "reference":
            return f'<span class="of">→ the caller\'s {html.escape(value["to"]["path"])}</span>'
        if kind == "array" and value["elements"] and isinstance(value["elements"][0], dict):
            return f"{len(value['elements'])} containers"
        # A container is drawn below, as the library holds it; here, what it is.
        if kind == "array":
            return f"array {html.escape(trace_steps.show(value['elements']))}"
        if kind in ("list", "heap", "vector", "red-black-tree"):
            words = {"list": "std::list", "heap": "a heap", "vector": "std::vector", "red-black-tree": "a red-black tree"}
            return f"{words[kind]} (drawn below)"
        return html.escape(trace_steps.show(value))
    return html.escape(trace_steps.show(value))


def stack_html(step):
    out = []
    for depth, frame in enumerate(step["stack"]):
        if frame.get("library"):
            on = frame.get("on") or {}
            out.append(f'<li class="frame library" data-function="{html.escape(frame["function"])}">'
                       f'<span class="fn">{html.escape(frame["function"])}</span> '
                       f'<span class="note">in the library, working on {html.escape(on.get("path", "?"))}</span></li>')
            continue
        args = ", ".join(f"{html.escape(k)}={value_html(v)}" for k, v in frame["args"].items()
                         if k != "this" and not isinstance(v, dict) or k != "this" and v.get("kind") == "reference")
        rows = []
        for name, value in frame["args"].items():
            if isinstance(value, dict) and value.get("kind") != "reference":
                rows.append(f"<dt>{html.escape(name)}</dt><dd>{value_html(value)}</dd>")
        for name, value in frame["locals"].items():
            rows.append(f"<dt>{html.escape(name)}</dt><dd>{value_html(value)}</dd>")
        if "loop" in frame:
            rows.append(f"<dt>loop</dt><dd>at {html.escape(trace_steps.show(frame['loop']))}</dd>")
        if "skip" in frame:
            reason = {"on the stack": "still on the stack (the way back)", "itself": "the vertex itself",
                      "finished earlier": "its traversal finished earlier"}[frame["skip"]["reason"]]
            rows.append(f'<dt>skips</dt><dd class="skip">{frame["skip"]["vertex"]}: {reason}</dd>')
        current = " current" if depth == len(step["stack"]) - 1 else ""
        out.append(f'<li class="frame{current}" data-function="{html.escape(frame["function"])}">'
                   f'<span class="fn">{html.escape(trace_steps.short_function(frame["function"]))}</span>'
                   f'(<span class="args">{args}</span>) <span class="at">line {frame["line"]}</span>'
                   + (f"<dl>{''.join(rows)}</dl>" if rows else "") + "</li>")
    return "<ol>" + "".join(out) + "</ol>"


def stdout_html(text):
    """The output with a mark beside each space and line end, and at its end; the marks are CSS, so the
    element's text is exactly the bytes."""
    parts = []
    for char in text:
        if char == " ":
            parts.append('<span class="sp"> </span>')
        elif char == "\n":
            parts.append('<span class="nl">\n</span>')
        else:
            parts.append(html.escape(char))
    end = "ends-with-line-end" if text.endswith("\n") else ("no-line-end" if text else "nothing-yet")
    parts.append(f'<span class="end {end}"></span>')
    return "".join(parts)


def status_text(number, total, step, before):
    frame = step["stack"][-1]
    where = trace_steps.short_function(frame["function"]) if frame.get("library") else trace_steps.frame_call(frame)
    notes = trace_steps.describe(before, step)
    return f"Step {number} of {total}, line {step['line']}, in {where}" + (": " + "; ".join(notes) if notes else "") + "."


# -- the page ------------------------------------------------------------------------------------

class Table:
    """Distinct values, stored once; a step names each by its index."""

    def __init__(self):
        self.items, self.index = [], {}

    def add(self, item):
        key = json.dumps(item, ensure_ascii=False, sort_keys=True)
        if key not in self.index:
            self.index[key] = len(self.items)
            self.items.append(item)
        return self.index[key]


def graph_paint(step, labels, undirected):
    marked = None
    for frame in reversed(step["stack"]):
        flags = frame.get("args", {}).get("visited") or frame.get("locals", {}).get("visited")
        if isinstance(flags, dict):
            marked = {i for i, flag in enumerate(flags["elements"]) if flag}
            break
    if marked is None:
        marked = printed_vertices(step)
    on_stack = [f["args"]["v"] for f in step["stack"] if f["function"] == "Graph::DFSUtil"]
    innermost = step["stack"][-1]
    current = innermost["args"]["v"] if innermost["function"] == "Graph::DFSUtil" else None
    examined = None
    if innermost["function"] == "Graph::DFSUtil" and "w" in innermost["locals"] and "loop" in innermost:
        a, b = innermost["args"]["v"], innermost["locals"]["w"]
        if undirected:
            a, b = sorted((a, b))
        examined = f"g-e{a}-{b}"
    paint = []
    for element_id, texts in labels.items():
        if element_id.startswith("g-v"):
            v = int(element_id[3:])
            state = ("current" if v == current else "onstack" if v in on_stack else
                     "finished" if v in marked else "unvisited")
            word = {"current": "now", "onstack": "on stack", "finished": "done", "unvisited": ""}[state]
            paint.append([element_id, f"node {state}", [texts[0], word]])
        else:
            state = ""
            suffix = ""
            if element_id == examined:
                state = " skipped" if "skip" in innermost else " examined"
                suffix = " ✗" if "skip" in innermost else " ◂"
            paint.append([element_id, "edge" + state, [t + suffix for t in texts] if texts else []])
    return paint


def make_page(trace, graph_dot=None):
    name = trace["program"]
    undirected = name == "islandcount"
    layouts, paints, captions, stacks, outs, notes = Table(), Table(), Table(), Table(), Table(), Table()
    graph_svg, labels = graph_layout(graph_dot, undirected) if graph_dot else (None, {})
    graph_layout_index = layouts.add(graph_svg) if graph_svg else None
    svg_of = {}
    rows = []
    total = len(trace["steps"])
    before = None
    for number, step in enumerate(trace["steps"], start=1):
        panels = []
        if graph_svg:
            panels.append([graph_layout_index, paints.add(graph_paint(step, labels, undirected)),
                           captions.add("the graph, as its picture draws it")])
        for key, source, paint, caption in figures(step):
            if source not in svg_of:
                svg_of[source] = serialise(tidy(run_dot(source)))
            panels.append([layouts.add(svg_of[source]), paints.add(paint), captions.add(caption)])
        callers = [frame["line"] for frame in step["stack"] if not frame.get("library")][:-1]
        rows.append([step["line"], callers, stacks.add(stack_html(step)), outs.add(stdout_html(step["stdout"])),
                     notes.add(status_text(number, total, step, before)), panels])
        before = step
    data = {"layouts": layouts.items, "paints": paints.items, "captions": captions.items, "stacks": stacks.items,
            "outs": outs.items, "notes": notes.items, "steps": rows}
    source_lines = "".join(f'<span class="ln" data-line="{n}">{html.escape(line)}\n</span>'
                           for n, line in enumerate(trace["source"].split("\n")[:-1], start=1))
    with open(os.path.join(HERE, "page.html.in"), encoding="utf-8") as template, \
            open(os.path.join(HERE, "page.js"), encoding="utf-8") as script:
        page = template.read()
        code = script.read()
    data_text = json.dumps(data, ensure_ascii=False, separators=(",", ":")).replace("</", "<\\/")
    for placeholder, value in (("{{name}}", html.escape(name)), ("{{source}}", source_lines), ("{{total}}", str(total)),
                               ("{{data}}", data_text), ("{{script}}", code.replace("</", "<\\/"))):
        page = page.replace(placeholder, value)
    return page, data


def still(trace, data, css):
    """The telling step of the program as one standalone SVG: its drawings side by side, painted."""
    title, wanted = TELLING[trace["program"]]
    number = next(i for i, step in enumerate(trace["steps"]) if wanted(step))
    row = data["steps"][number]
    pieces, x, height = [], 0, 0
    for layout, paint, caption in row[5]:
        root = ET.fromstring(data["layouts"][layout])
        by_id = {element.get("id"): element for element in root.iter() if element.get("id")}
        for element_id, cls, lines in data["paints"][paint]:
            element = by_id[element_id]
            element.set("class", cls)
            for text, line in zip(element.findall(f"{{{SVG}}}text"), lines):
                text.text = line
        width = float(root.get("width").rstrip("pt"))
        h = float(root.get("height").rstrip("pt"))
        root.set("width", f"{width:.0f}")  # in the units of the picture around it, which are points too
        root.set("height", f"{h:.0f}")
        root.set("x", f"{x:.0f}")
        root.set("y", "24")
        caption_text = html.escape(data["captions"][caption])
        pieces.append(serialise(root) + f'<text x="{x:.0f}" y="{24 + h + 14:.0f}" class="caption">{caption_text}</text>')
        x += max(width, 5.5 * len(caption_text)) + 24
        height = max(height, h)
    heading = html.escape(f"{trace['program']}, step {number + 1} of {len(trace['steps'])}, line {row[0]}: {title}")
    x = max(x, 7.2 * len(heading))
    return (f'<svg xmlns="{SVG}" width="{x:.0f}pt" height="{height + 50:.0f}pt" viewBox="0 0 {x:.0f} {height + 50:.0f}">'
            f"<style>{css}</style><rect width=\"100%\" height=\"100%\" fill=\"white\"/>"
            f'<text x="4" y="16" class="heading">{heading}</text>' + "".join(pieces) + "</svg>\n")


def drawing_css():
    """The styles of the drawings, which the page and the still picture share: the part of page.html.in
    between its two marker comments."""
    with open(os.path.join(HERE, "page.html.in"), encoding="utf-8") as template:
        text = template.read()
    return text.split("/* drawings: */", 1)[1].split("/* end of drawings */", 1)[0].strip()


def main(argv):
    args = argv[1:]
    graph = still_path = None
    if "--graph" in args:
        i = args.index("--graph")
        graph = args[i + 1]
        del args[i:i + 2]
    if "--still" in args:
        i = args.index("--still")
        still_path = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    trace = trace_steps.load(args[0])
    page, data = make_page(trace, graph)
    with open(args[1], "w", encoding="utf-8", newline="\n") as out:
        out.write(page)
    if still_path:
        with open(still_path, "w", encoding="utf-8", newline="\n") as out:
            out.write(still(trace, data, drawing_css()))


if __name__ == "__main__":
    main(sys.argv)
