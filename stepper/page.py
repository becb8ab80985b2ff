# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Makes a program's step-through page from its trace: one HTML file with
its script, styles and drawings inside, that needs nothing beyond itself.

    python3 stepper/page.py TRACE PAGE [--graph DOT] [--stills PREFIX] [--about JSON]

Every drawing is laid out here by Graphviz's dot: the graph from its
picture's DOT source (--graph), so that each vertex stands where the picture
has it, and each container from its shape. A drawing is stored once, as its
layout, and each step says only how to paint it: each node's class and
text. --stills also writes, as standalone SVGs, one screen of the page at
a telling step (PREFIX-step.svg) and predict mode's question and verdict
(PREFIX-question.svg, PREFIX-verdict.svg, for a run that asks). --about
gives what the page says of the program's other runs: a program's what-ifs,
or a what-if's program and the lines its edit changes (the file that
cmake/what-ifs.cmake writes).
"""

import base64
import hashlib
import html
import json
import os
import re
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import graph  # noqa: E402
import questions as run_questions  # noqa: E402
import record  # noqa: E402
import steps as trace_steps  # noqa: E402

SVG = "http://www.w3.org/2000/svg"
ET.register_namespace("", SVG)
ET.register_namespace("xlink", "http://www.w3.org/1999/xlink")
HERE = os.path.dirname(os.path.abspath(__file__))

# A drawing shows at most this many of a container's elements, and says how many more it holds.
DRAWN = 64
TREE_LEVELS = 6  # the levels of a tree drawn: 63 nodes at most
RUN_NAME = record.NAME_PATTERN  # a program's name, or a what-if's: NAME+WHAT


# -- reading a step ------------------------------------------------------------------------------

def main_locals(step):
    return step["stack"][0]["locals"] if step["stack"] else {}


def nodes_in_order(node):
    if node is None:
        return []
    return nodes_in_order(node["left"]) + [node] + nodes_in_order(node["right"])


END = "end"  # the position of an iterator at a container's end: its header node


def iterators(step):
    """Every iterator of the step that designates a node or the end: (place path, position or END,
    label)."""
    marks = []
    for item, frame in enumerate(step["stack"], start=1):
        # Each mark names the frame that holds it by its number in the stack panel.
        if isinstance(frame.get("loop"), dict) and "position" in frame["loop"] and "of" in frame["loop"]:
            loop = frame["loop"]
            marks.append((loop["of"]["path"], loop["position"], f"loop of {item}"))
        for name, value in list(frame.get("locals", {}).items()) + list(frame.get("args", {}).items()):
            if isinstance(value, dict) and value.get("kind") == "iterator" and "of" in value and \
                    ("position" in value or value.get("end")):
                # An iterator at the end designates the container's header, which is end().
                at = END if value.get("end") else value["position"]
                marks.append((value["of"]["path"], at, f"{name} of {item}"))
    return marks


# -- the still: a step chosen by what it shows --------------------------------------------------

def telling_step(trace):
    """The step that the still shows, and what it shows, by the first rule that a step meets:
    1. the step where the run faults or is cut;
    2. a neighbour passed over because it is still on the stack, else any neighbour passed over;
    3. a new tree node held before it is linked below another;
    4. a heap's hole risen to the top, with the value held aside;
    5. an iterator that steps to the next element;
    6. else the last step that writes."""
    steps = trace["steps"]
    for step in steps:
        for event in ("fault", "cut"):
            if event in step:
                return steps.index(step), step[event]["sentence"]
    for reason in ("on the stack", None):
        for i, step in enumerate(steps):
            skip = step["stack"][-1].get("skip") if step["stack"] else None
            if skip and (reason is None or skip["reason"] == reason):
                frame = trace_steps.frame_call(step["stack"][-1])
                return i, f"{frame} passes over {skip['vertex']}: {SKIP_WORDS[skip['reason']]}"
    for i, step in enumerate(steps):
        for name, value in main_locals(step).items():
            if isinstance(value, dict) and value.get("kind") == "red-black-tree" and "held" in value and \
                    value.get("parent") is not None:
                return i, (f"{name} holds the new node {trace_steps.show(value['held'])}, to be linked as "
                           f"{trace_steps.tree_place(value)}")
    for i, (before, step) in enumerate(zip(steps, steps[1:]), start=1):
        for name, value in main_locals(step).items():
            old = main_locals(before).get(name)
            if isinstance(value, dict) and value.get("kind") == "heap" and value.get("hole") == 0 and \
                    isinstance(old, dict) and old.get("hole", 0) != 0:
                return i, (f"in {name}'s sift the hole has risen to the top, with "
                           f"{trace_steps.show(value['held'])} held aside to fill it")
    for i, (before, step) in enumerate(zip(steps, steps[1:]), start=1):
        for name, value in main_locals(step).items():
            old = main_locals(before).get(name)
            if isinstance(value, dict) and isinstance(old, dict) and value.get("kind") == old.get("kind") == \
                    "iterator" and "position" in old and "element" in old and "of" in old and \
                    value.get("of") == old["of"] and (value.get("position") == old["position"] + 1 or value.get("end")):
                to = "its end()" if value.get("end") else trace_steps.show(value["element"])
                return i, f"++{name} steps from {trace_steps.show(old['element'])} to {to}"
    writes = [i for i, step in enumerate(steps) if step["out"]]
    i = writes[-1] if writes else len(steps) - 1
    return i, f"writes {trace_steps.show(steps[i]['out'])}" if steps[i]["out"] else "the last step"


SKIP_WORDS = {"on the stack": "it is still on the stack (the way back)", "itself": "it is the vertex itself",
              "finished earlier": "its traversal finished earlier"}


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


def graph_layout(dot_text, undirected):
    """A graph laid out by dot from DOT_TEXT, with ids g-vN for vertices, g-eA-B-K for the K-th edge
    from A to B (from 0; an undirected edge's ends in order) and g-cN for the N-th box (a subgraph
    cluster); returns the SVG, each element's texts, and the vertices inside each box."""
    root = run_dot(dot_text, "-Glabel=")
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


def run_graph_dot(vertex_count, edges, undirected):
    """The run's own graph as DOT: VERTEX_COUNT vertices and EDGES (v, w, k), each edge labelled with its
    place in the order the run added it."""
    joint = "--" if undirected else "->"
    body = [f"{v} [label=\"{v}\\n \"];" for v in range(vertex_count)]
    body += [f'{v} {joint} {w} [label="#{n}"];' for n, (v, w, _) in enumerate(edges, start=1)]
    return (f'{"graph" if undirected else "digraph"} run {{ graph [rankdir=LR, nodesep=0.25, ranksep=0.55]; '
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


def tree_dot(prefix, tree, lines):
    """A red-black tree's shape, each node's id its path from the root (r, rL, rLR, ...); a new node
    held before it is linked (id PREFIX-held) hangs by a dashed line where it is to be linked."""
    body = []
    root = tree["root"]
    held = "held" in tree
    held_node = node(f"{prefix}-held", ["."] * lines, shape="box", style="rounded,dashed", height=str(0.15 * lines),
                     fontsize="9")

    def walk(item, path):
        body.append(node(f"{prefix}-{path}", ["."] * lines, shape="box", style="rounded", height=str(0.15 * lines), fontsize="9"))
        held_side = ("L" if tree.get("side") == "left" else "R") if held and tree.get("parent") == item["key"] else None
        children = [(item["left"], "L"), (item["right"], "R")]
        if (all(child is None for child, _ in children) and not held_side) or len(path) >= TREE_LEVELS:
            return
        for child, side in children:
            if side == held_side and child is None:
                body.append(held_node)
                body.append(f'"{prefix}-{path}" -> "{prefix}-held" [arrowhead=none, style=dashed];')
            elif child is None:
                # An invisible stand-in keeps a lone child on its side.
                body.append(f'"{prefix}-{path}{side}" [style=invis, label=""];')
                body.append(f'"{prefix}-{path}" -> "{prefix}-{path}{side}" [style=invis];')
            else:
                walk(child, path + side)
                body.append(f'"{prefix}-{path}" -> "{prefix}-{path}{side}" [arrowhead=none];')
    # The header stands beside the root, linked to it as its parent: it is end(), where an iterator
    # past the last node stands. Beside rather than above, so that it costs a tree no height.
    body.append(node(f"{prefix}-end", [".", "."], shape="box", height="0.3", width="0.62", fontsize="9"))
    if root is not None:
        walk(root, "r")
        body.append(f'{{rank=same; "{prefix}-end"; "{prefix}-r"}} "{prefix}-end" -> "{prefix}-r" [arrowhead=none, minlen=0.3];')
    elif held:
        # The first node becomes the root: the header's parent.
        body.append(held_node + f' {{rank=same; "{prefix}-end"; "{prefix}-held"}} '
                    f'"{prefix}-end" -> "{prefix}-held" [arrowhead=none, style=dashed, minlen=0.3];')
    else:
        body.append(f'"{prefix}-empty" [shape=plaintext, label="(empty)"]; '
                    f'{{rank=same; "{prefix}-end"; "{prefix}-empty"}} "{prefix}-end" -> "{prefix}-empty" [style=invis];')
    return body


def mark_of(marks, place, position):
    """The marks of the iterators (from iterators()) that designate the node POSITION of PLACE."""
    return " ".join(f"◂{label}" for at_place, at, label in marks if at_place == place and at == position)


def tree_paint(prefix, tree, place, marks):
    paint = []

    def walk(item, path, position):
        if item is None:
            return position
        if len(path) > TREE_LEVELS:
            return position + len(nodes_in_order(item))
        position = walk(item["left"], path + "L", position)
        text = trace_steps.show({"key": item["key"], "value": item["value"]} if "value" in item else item["key"])
        mark = " ".join(filter(None, [mark_of(marks, place, position), library_mark(tree, item["key"])]))
        paint.append([f"{prefix}-{path}", f"node {item['colour']}" + (" marked" if mark else ""),
                      [text, item["colour"], mark]])
        return walk(item["right"], path + "R", position + 1)
    walk(tree["root"], "r", 0)
    if "held" in tree:
        paint.append([f"{prefix}-held", "node held", [trace_steps.show(tree["held"]), "new", ""]])
    mark = " ".join(filter(None, [mark_of(marks, place, END), library_mark(tree, None)]))
    paint.append([f"{prefix}-end", "node header" + (" marked" if mark else ""), ["end()", mark or "header"]])
    return paint


def library_mark(tree, key):
    """The mark of the node with KEY (None: the header) that the library's sub-step works on: the node
    an insert found, the lower bound a find reached, the node an erase unlinks."""
    if "refused" in tree and tree["refused"] == key:
        return "◂found"
    if "seeking" in tree and tree["bound"] == key:
        return "◂lower bound"
    if "erasing" in tree and tree["erasing"] == key:
        return "◂erased"
    return ""


def tree_caption(name, tree):
    words = [f"{name}: a red-black tree of {tree['size']} node{'s' if tree['size'] != 1 else ''}"]
    if "held" in tree:
        new = tree["held"]
        words.append(f"new node {trace_steps.show(new)} (its colour not set yet), to be linked as "
                     f"{trace_steps.tree_place(tree)}")
    if "refused" in tree:
        words.append(f"{trace_steps.show(tree['refused'])} is there already: the insert adds nothing")
    if "seeking" in tree:
        words.append(f"find({trace_steps.show(tree['seeking'])}): {trace_steps.find_words(tree)}")
    if "erasing" in tree:
        words.append(f"erase unlinks {trace_steps.show(tree['erasing'])}, rebalances and releases its node")
    if "more" in tree:
        words.append(f"its top {TREE_LEVELS} levels drawn")
    return "; ".join(words)


def list_figure(prefix, name, lists, marks):
    """The adjacency lists NAME[v] as the library keeps them, one a row (chains_figure)."""
    return chains_figure(prefix, [(f"{name}[{v}]", chain) for v, chain in enumerate(lists)], marks)


def chains_figure(prefix, rows, marks):
    """ROWS of (place, sequence), each a row as the library keeps it. A std::list is a ring of nodes
    linked both ways through its header node, which is end(): next links black, prev links grey. A
    vector's elements stand side by side in one block."""
    body, paint = [], []
    heads = []
    for v, (place, chain) in enumerate(rows):
        head = f"{prefix}-h{v}"
        heads.append(head)
        label = place.replace('\\', '\\\\').replace('"', '\\"')  # a DOT string holds it as written
        body.append(f'"{head}" [id="{head}", shape=plaintext, height=0.3, label="{label}"];')
        linked = chain.get("kind") == "list"
        ring = []
        if linked:
            header = f"{prefix}-{v}-end"
            body.append(node(header, [".", "."], width="0.55", height="0.3"))
            mark = mark_of(marks, place, END)
            # An empty list's header links to itself both ways: said by ↺ rather than drawn as loops.
            words = "header" if chain["elements"] or chain.get("more") else "header ↺"
            paint.append([header, "node header" + (" marked" if mark else ""), ["end()", mark or words]])
            ring.append(header)
        for i, value in enumerate(chain["elements"][:DRAWN]):
            cell = f"{prefix}-{v}-{i}"
            body.append(node(cell, [".", "."], height="0.3"))
            mark = mark_of(marks, place, i)
            paint.append([cell, "node" + (" marked" if mark else ""), [trace_steps.show(value), mark]])
            ring.append(cell)
        rest = len(chain["elements"]) - DRAWN + chain.get("more", 0)
        if rest > 0:
            body.append(f'"{prefix}-{v}-more" [shape=plaintext, label="… {rest} more"];')
            ring.append(f"{prefix}-{v}-more")
        if ring:
            body.append(f'"{head}" -> "{ring[0]}" [style=invis];')
        for a, b in zip(ring, ring[1:]):
            if linked:
                body.append(f'"{a}" -> "{b}" [class="next"]; "{b}" -> "{a}" [class="prev"];')
            else:
                body.append(f'"{a}" -> "{b}" [style=invis];')
        if linked and len(ring) > 1:
            # The last node's next and the header's prev close the ring.
            body.append(f'"{ring[-1]}" -> "{ring[0]}" [class="next", constraint=false]; '
                        f'"{ring[0]}" -> "{ring[-1]}" [class="prev", constraint=false];')
    body.append("{rank=same; " + "; ".join(f'"{h}"' for h in heads) + "}")
    for a, b in zip(heads, heads[1:]):
        body.append(f'"{a}" -> "{b}" [style=invis];')
    return CONTAINER_GRAPH.format(extra="rankdir=LR, ranksep=0.3", body=" ".join(body)), paint


def trees_figure(prefix, name, trees, marks):
    """The adjacency sets as red-black trees, one cluster per vertex."""
    body, paint = [], []
    for v, tree in enumerate(trees):
        inner = tree_dot(f"{prefix}-{v}", tree, 3)
        body.append(f'subgraph cluster_{v} {{ label="{name}[{v}]"; color="#999999"; ' + " ".join(inner) + " }")
        paint += tree_paint(f"{prefix}-{v}", tree, f"{name}[{v}]", marks)
    return CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint


def heap_figure(prefix, heap):
    """A heap as the tree its indices make and as its array, with the hole and the value held aside."""
    elements = heap["elements"][:2 ** TREE_LEVELS - 1]
    body = []
    for i in range(len(elements)):
        body.append(node(f"{prefix}-t{i}", [".", "."], shape="circle", width="0.42", height="0.42"))
    for i in range(len(elements)):
        for child in (2 * i + 1, 2 * i + 2):
            if child < len(elements):
                body.append(f'"{prefix}-t{i}" -> "{prefix}-t{child}" [id="{prefix}-l{child}", arrowhead=none];')
            elif child == 2 * i + 2 and 2 * i + 1 < len(elements):
                body.append(f'"{prefix}-t{child}" [style=invis, label=""]; '
                            f'"{prefix}-t{i}" -> "{prefix}-t{child}" [style=invis];')
    if not elements:
        body.append(f'"{prefix}-empty" [shape=plaintext, label="(empty)"];')
    cells = [f"{prefix}-a{i}" for i in range(len(elements))]
    for i, cell in enumerate(cells):
        body.append(node(cell, [".", f"[{i}]"], height="0.4", width="0.42"))
    body.append(node(f"{prefix}-held", [".", "held"], style="dashed", height="0.4", width="0.62"))
    if cells:
        body.append("{rank=sink; " + "; ".join(f'"{c}"' for c in cells + [f"{prefix}-held"]) + "}")
        for a, b in zip(cells + [f"{prefix}-held"], cells[1:] + [f"{prefix}-held"]):
            body.append(f'"{a}" -> "{b}" [style=invis];')
        if elements:
            body.append(f'"{prefix}-t{len(elements) - 1}" -> "{cells[0]}" [style=invis];')
    paint = []
    hole = heap.get("hole")
    # During a pop's sift the heap is its first LENGTH elements; the rest is the old top, moved out
    # of it, which pop is about to remove: drawn in the array alone, not in the tree.
    length = heap.get("length", len(elements))
    for i, value in enumerate(elements):
        text = "hole" if i == hole else trace_steps.show(value)
        cls = "node hole" if i == hole else "node"
        mark = "top" if i == 0 else ""
        if i >= length:
            paint.append([f"{prefix}-t{i}", "node absent", [text, mark]])
            paint.append([f"{prefix}-l{i}", "edge absent", []])
            paint.append([f"{prefix}-a{i}", "node outside", [text, "removed"]])
            continue
        paint.append([f"{prefix}-t{i}", cls, [text, mark]])
        if i > 0:
            paint.append([f"{prefix}-l{i}", "edge", []])
        paint.append([f"{prefix}-a{i}", cls, [text, f"[{i}]"]])
    paint.append([f"{prefix}-held", "node held" if "held" in heap else "node unused",
                  [trace_steps.show(heap["held"]) if "held" in heap else "", "held" if "held" in heap else ""]])
    return CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint


def array_figure(prefix, name, array, marks):
    """An array or vector as a row of cells, each with its index or the iterators at it."""
    cells = [f"{prefix}-a{i}" for i in range(min(DRAWN, len(array["elements"])))]
    body = [node(cell, [".", "."], height="0.4", width="0.45") for cell in cells]
    if cells:
        body.append("{rank=same; " + "; ".join(f'"{c}"' for c in cells) + "}")
        body += [f'"{a}" -> "{b}" [style=invis];' for a, b in zip(cells, cells[1:])]
    paint = []
    for i, value in enumerate(array["elements"][:DRAWN]):
        mark = mark_of(marks, name, i)
        paint.append([cells[i], "node" + (" marked" if mark else ""), [trace_steps.show(value), mark or f"[{i}]"]])
    return CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint


def figures(step):
    """The containers that main holds, each as (key, title, DOT source, paint, caption)."""
    marks = iterators(step)
    out = []
    for name, value in main_locals(step).items():
        if not isinstance(value, dict):
            continue
        kind = value.get("kind")
        adjacency = graph.adjacency_of(value)
        if adjacency:
            member = adjacency[0]
            lists = value["members"][member]["elements"]
            path = f"{name}.{member}"
            if lists and lists[0]["kind"] == "red-black-tree":
                source, paint = trees_figure("c-adj", path, lists, marks)
                caption = f"{path}: one red-black tree (std::set) per vertex"
            else:
                source, paint = list_figure("c-adj", path, lists, marks)
                caption = (f"{path}: one std::list per vertex, front to back; its header is end()"
                           if lists and lists[0]["kind"] == "list" else
                           f"{path}: one vector per vertex, its elements front to back")
            out.append((path, source, paint, caption))
        elif kind == "red-black-tree":
            body = tree_dot(f"c-{name}", value, 3)
            paint = tree_paint(f"c-{name}", value, name, marks)
            out.append((name, CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint, tree_caption(name, value)))
        elif kind == "list":
            source, paint = chains_figure(f"c-{name}", [(name, value)], marks)
            held = len(value["elements"]) + value.get("more", 0)
            out.append((name, source, paint, f"{name}: a std::list of {held} node{'s' if held != 1 else ''}, "
                                              "front to back; its header is end()"))
        elif kind == "heap":
            source, paint = heap_figure(f"c-{name}", value)
            words = f"{name}: a heap ({value['order']}: {'largest' if value['order'] == 'less' else 'smallest'} on top)"
            if "hole" in value:
                words += f"; the hole at [{value['hole']}], {trace_steps.show(value['held'])} held aside"
            if value.get("length", len(value["elements"])) < len(value["elements"]):
                out_at = value["length"]
                words += f"; [{out_at}]: {trace_steps.show(value['elements'][out_at])}, the old top, which pop removes"
            if len(value["elements"]) + value.get("more", 0) > 2 ** TREE_LEVELS - 1:
                words += f"; its first {2 ** TREE_LEVELS - 1} of {len(value['elements']) + value.get('more', 0)} drawn"
            out.append((name, source, paint, words))
        elif kind in ("array", "vector") and value["elements"] and not isinstance(value["elements"][0], (dict, bool)):
            source, paint = array_figure(f"c-{name}", name, value, marks)
            held = len(value["elements"]) + value.get("more", 0)
            words = f"{name}: {'a std::vector of ' if kind == 'vector' else ''}{held} element{'s' if held != 1 else ''}"
            if held > DRAWN:
                words += f"; the first {DRAWN} drawn"
            out.append((name, source, paint, words))
        elif kind == "printed" and (value.get("elements") or value.get("entries")):
            items = value.get("elements") or value.get("entries")
            shown = {"kind": "array", "elements": [trace_steps.show(item) for item in items]}
            source, paint = array_figure(f"c-{name}", name, shown, [])
            out.append((name, source, paint, f"{name}: a {value['type']} of {len(items)}, as the library lists it"))
    # An iterator at the end is marked on the header; its container's caption says it in words too.
    for name, value in main_locals(step).items():
        if isinstance(value, dict) and value.get("kind") == "iterator" and value.get("end"):
            out = [(key, source, paint, caption + (f"; {name} = end()" if key == value["of"]["path"] else ""))
                   for key, source, paint, caption in out]
    return out


# -- what a step shows as text -------------------------------------------------------------------

def value_html(value, stack=()):
    """A value of a frame, as the stack panel shows it; STACK names the frame that owns a caller's
    array."""
    if isinstance(value, dict):
        kind = value.get("kind")
        if kind == "array" and all(isinstance(x, bool) for x in value["elements"]):
            flags = " ".join(f'<span class="flag {"on" if x else "off"}">{i}:{"✓" if x else "·"}</span>'
                             for i, x in enumerate(value["elements"]))
            owner = ""
            if "of" in value:
                index = value["of"]["frame"]
                function = trace_steps.short_function(stack[index]["function"]) if index < len(stack) else "?"
                # Numbered as the stack panel numbers its frames, from 1.
                owner = (f' <span class="of">({html.escape(value["of"]["path"])} of frame {index + 1}, '
                         f'{html.escape(function)})</span>')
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
            return f"{words[kind]} (drawn with the containers)"
        if kind == "printed":
            return html.escape(f"{value['type']} (drawn with the containers)")
        return html.escape(trace_steps.show(value))
    return html.escape(trace_steps.show(value))


# The numbers of libstdc++'s heap functions, as a learner reads them (the value held aside is drawn).
LIBRARY_NUMBERS = {"holeIndex": "the hole at index", "parent": "its parent compared, at index",
                   "secondChild": "the child compared, at index", "len": "the heap's length, without the old top"}


def library_numbers(frame, step=None):
    """A library frame's own values that a learner reads: [(their words, the value)]: a sift's
    indices, and for a tree the node it works on (the node to link with its parent and side, the key
    sought and the lower bound, the node to unlink, the key found), from the container of STEP it
    works on."""
    known = {name: number for name, number in (frame.get("numbers") or {}).items() if name in LIBRARY_NUMBERS}
    if known.get("holeIndex", 1) <= (frame.get("numbers") or {}).get("topIndex", 0):
        known.pop("parent", None)  # the hole is at the top: it has no parent to compare with
    values = [(LIBRARY_NUMBERS[name], number) for name, number in known.items()]
    on = frame.get("on")
    tree = trace_steps.owned(step).get((on["frame"], on["path"])) if step is not None and on else None
    if isinstance(tree, dict) and tree.get("kind") == "red-black-tree":
        show = trace_steps.show
        if "held" in tree:
            values += [("the node to link", show(tree["held"])),
                       ("its parent", "none: it becomes the root" if tree.get("parent") is None else show(tree["parent"]))]
            if tree.get("parent") is not None:
                values.append(("on the side", tree["side"]))
        if "seeking" in tree:
            values += [("the key sought", show(tree["seeking"])),
                       ("the lower bound", "end()" if tree["bound"] is None else show(tree["bound"]))]
        if "erasing" in tree:
            values.append(("the node to unlink", show(tree["erasing"])))
        if "refused" in tree:
            values.append(("the key found there", show(tree["refused"])))
    return values


def lines_words(line, spans):
    """"line N", or "lines N–M" for a statement over several lines (SPANS: steps.statement_spans)."""
    span = (spans or {}).get(line)
    return f"lines {span[0]}–{span[1]}" if span else f"line {line}"


def stack_html(step, spans=None):
    out = []
    for depth, frame in enumerate(step["stack"]):
        if frame.get("library"):
            on = frame.get("on") or {}
            current = ' current" aria-current="true' if depth == len(step["stack"]) - 1 else ""
            calls = " → ".join(html.escape(name) for name in frame.get("calls") or [frame["function"]])
            numbers = "".join(f"<dt>{html.escape(words)}</dt><dd>{html.escape(str(value))}</dd>"
                              for words, value in library_numbers(frame, step))
            out.append(f'<li class="frame library{current}" data-function="{html.escape(frame["function"])}">'
                       f'<span class="fn">{calls}</span> '
                       f'<span class="note">in the library, working on {html.escape(on.get("path", "?"))}</span>'
                       + (f"<dl>{numbers}</dl>" if numbers else "") + "</li>")
            continue
        args = ", ".join(f"{html.escape(k)}={value_html(v)}" for k, v in frame["args"].items()
                         if k != "this" and not isinstance(v, dict) or k != "this" and v.get("kind") == "reference")
        rows = []
        for name, value in frame["args"].items():
            if isinstance(value, dict) and value.get("kind") != "reference":
                rows.append(f"<dt>{html.escape(name)}</dt><dd>{value_html(value, step['stack'])}</dd>")
        for name, value in frame["locals"].items():
            rows.append(f"<dt>{html.escape(name)}</dt><dd>{value_html(value, step['stack'])}</dd>")
        if "loop" in frame:
            rows.append(f"<dt>loop</dt><dd>{html.escape(trace_steps.show(frame['loop']))}</dd>")
        if "skip" in frame:
            reason = {"on the stack": "still on the stack (the way back)", "itself": "the vertex itself",
                      "finished earlier": "its traversal finished earlier"}[frame["skip"]["reason"]]
            rows.append(f'<dt>skips</dt><dd class="skip">{frame["skip"]["vertex"]}: {reason}</dd>')
        current = ' current" aria-current="true' if depth == len(step["stack"]) - 1 else ""
        out.append(f'<li class="frame{current}" data-function="{html.escape(frame["function"])}">'
                   f'<span class="fn">{html.escape(trace_steps.short_function(frame["function"]))}</span>'
                   f'(<span class="args">{args}</span>) <span class="at">{lines_words(frame["line"], spans)}</span>'
                   + (f"<dl>{''.join(rows)}</dl>" if rows else "") + "</li>")
    return "<ol>" + "".join(out) + "</ol>"


def status_text(number, total, step, before, more=(), spans=None):
    """The step's status line: where it is and what changed (steps.describe), then the notes MORE.
    SPANS are the source's statements over several lines (steps.statement_spans)."""
    notes = trace_steps.describe(before, step) + list(more)
    lines = lines_words(step["line"], spans)
    if not step["stack"]:
        return f"Step {number} of {total}, after {lines}: " + "; ".join(notes) + "."
    frame = step["stack"][-1]
    where = trace_steps.short_function(frame["function"]) if frame.get("library") else trace_steps.frame_call(frame)
    return f"Step {number} of {total}, {lines}, in {where}" + (": " + "; ".join(notes) if notes else "") + "."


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


def graph_paint(step, layout, undirected, adjacency_path, followed, passing=None):
    """How the graph looks at STEP: each vertex by where the traversal is, each edge that the run's
    graph holds then (the others hidden), the neighbour being looked at marked, and each of the
    picture's boxes (a component) once a vertex in it has been visited; the edges FOLLOWED so far
    stay marked; the vertex PASSING, which a loop outside the visits passes over, is marked so."""
    labels, boxes = layout
    present = graph.edges_now(step, undirected)
    visits = [graph.traversal(frame, adjacency_path) for frame in step["stack"]]
    # The flags as the innermost frame that holds them has them: set from the line that sets them.
    flags = next((found for found in (graph.flags_in(frame) for frame in reversed(step["stack"])) if found is not None),
                 None)
    marked = {v for v, flag in enumerate(flags) if flag} if flags else set()
    on_stack = graph.visit_frames(step["stack"], adjacency_path)
    innermost = visits[-1] if visits else None
    # The innermost frame's vertex, while it is a visit: also before its loop begins and after it ends.
    innermost_visits = bool(step["stack"]) and \
        step["stack"][-1]["function"] in graph.visit_functions(step["stack"], adjacency_path)
    current = on_stack[-1] if on_stack and innermost_visits else None
    examined = None
    if innermost and innermost[2] is not None:
        a, b = innermost[0], innermost[2]
        if undirected:
            a, b = sorted((a, b))
        examined = f"g-e{a}-{b}-"
    skipping = bool(step["stack"]) and "skip" in step["stack"][-1]
    paint = []
    for element_id, texts in labels.items():
        if element_id.startswith("g-c"):
            found = bool(boxes[element_id] & marked)
            paint.append([element_id, "cluster" if found else "cluster absent", texts])
        elif element_id.startswith("g-v"):
            v = int(element_id[3:])
            state = ("current" if v == current else "onstack" if v in on_stack else
                     "finished" if v in marked else "unvisited")
            word = {"current": "now", "onstack": "on stack", "finished": "done", "unvisited": ""}[state]
            if v == passing:
                state, word = "finished passed", "passed over"  # the outer loop finds it visited
            shown = "" if present is not None else " absent"
            paint.append([element_id, f"node {state}{shown}", [texts[0] if texts else str(v), word]])
        else:
            a, b, k = (int(part) for part in element_id[3:].split("-"))
            if present is None or (a, b, k) not in present:
                paint.append([element_id, "edge absent", texts])
                continue
            state, suffix = (" followed", "") if (a, b) in followed else ("", "")
            if examined and element_id.startswith(examined):
                state = " skipped" if skipping else " examined"
                suffix = " ✗" if skipping else " ◂"
            paint.append([element_id, "edge" + state, [t + suffix for t in texts] if texts else []])
    return paint


def graph_drawing(trace, picture, picture_name):
    """The graph drawing of a run whose frames hold a graph: (SVG, labels, undirected, adjacency path,
    the line that says the picture no longer matches, or None). None when the run holds no graph."""
    steps = trace["steps"]
    last = next((found for found in (graph.graph_in(step) for step in reversed(steps)) if found), None)
    if last is None:
        return None
    adjacency_path, adjacency = last
    notice = None
    if picture is not None:
        matches, undirected = graph.picture_matches(picture, steps)
        if matches:
            svg, labels, boxes = graph_layout(picture, undirected)
            return svg, (labels, boxes), undirected, adjacency_path, None
        notice = (f"The picture pictures/{picture_name} does not match this run: it draws other edges, or "
                  f"the same added in another order. The graph below is laid out from the run's own edges.")
    undirected = graph.is_undirected(adjacency)
    edges = graph.run_edges(steps, undirected)
    svg, labels, boxes = graph_layout(run_graph_dot(len(adjacency), edges, undirected), undirected)
    return svg, (labels, boxes), undirected, adjacency_path, notice


def escape_json(text):
    """JSON text made safe inside a script element: no "</" (an end tag) or "<!" (a comment's start,
    which can hide the end tag) appears raw, nor a line separator, and a lone surrogate (a byte that
    is not UTF-8) is written as its escape. Both "\\/" and "\\u003c" are JSON's own escapes."""
    text = re.sub(r"[\ud800-\udfff]", lambda m: f"\\u{ord(m.group()):04x}", text)
    for char, escape in (("</", "<\\/"), ("<!", "\\u003c!"), ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(char, escape)
    return text


def source_html(source, changed=()):
    """The source, a span per line; a byte that is not UTF-8 is shown as \\xNN; the lines CHANGED (a
    what-if's, against its program) are marked."""
    lines = source.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    changed = set(changed)
    out = []
    for n, line in enumerate(lines, start=1):
        text = html.escape(line)
        text = re.sub(r"[\udc80-\udcff]", lambda m: f'<span class="byte">\\x{ord(m.group()) - 0xdc00:02x}</span>', text)
        cls = "ln changed" if n in changed else "ln"
        out.append(f'<span class="{cls}" data-line="{n}">{text}\n</span>')
    return "".join(out)


def run_link(name):
    """A link to the page of the run NAME, beside this one."""
    if not RUN_NAME.fullmatch(name):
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
            f'<span class="changed-mark">the lines it changes</span> are marked in the source.</p>{see}</details></aside>')


def fill(template, values):
    """TEMPLATE with each {{NAME}} replaced by VALUES[NAME], in one pass: what a value holds is never
    read as a placeholder."""
    return re.sub(r"\{\{(\w+)\}\}", lambda m: values[m.group(1)], template)


def changed_elements(old, new):
    """The elements of the paint NEW that changed since the paint OLD of the same container: its text
    differs, it was hidden and is shown now, or it is new (a node the container's last drawing did not
    have)."""
    before = {element: (cls, texts) for element, cls, texts in old}
    changed = []
    for element, cls, texts in new:
        shown = not {"absent", "unused"} & set(cls.split())
        was = before.get(element)
        if shown and (was is None or was[1] != texts or {"absent", "unused"} & set(was[0].split())):
            changed.append(element)
    return changed


def make_page(trace, picture=None, picture_name=None, about=None):
    name = trace["program"]
    layouts, paints, captions, stacks, notes = Table(), Table(), Table(), Table(), Table()
    # Each paint's element ids and classes by their index in a table of their own: a page repeats
    # the same few hundred of each thousands of times.
    ids = Table()
    drawing = graph_drawing(trace, picture, picture_name)
    svg_of = {}
    rows = []
    total = len(trace["steps"])
    spans = trace_steps.statement_spans(trace["source"])
    before = None
    previous_paints = {}
    if drawing:
        graph_svg, labels, undirected, adjacency_path, notice = drawing
        followed = graph.followed_edges(trace["steps"], adjacency_path, undirected)
        passes = graph.passed_over(trace["steps"], adjacency_path)
        graph_index = layouts.add(graph_svg)
        graph_caption = captions.add(f"{adjacency_path.split('.')[0]}: the graph its containers hold at this step")
        no_graph_caption = captions.add(f"{adjacency_path.split('.')[0]}: no graph at this step: not made yet, "
                                        "or released")
    else:
        notice = None
        passes = {}

    def passing_words(index):
        if index not in passes:
            return []
        return [f"the loop passes over {passes[index]}: an earlier traversal visited it"]

    for number, step in enumerate(trace["steps"], start=1):
        panels = []
        if drawing:
            panels.append([graph_index, paints.add(graph_paint(step, labels, undirected, adjacency_path,
                                                               followed[number - 1], passes.get(number - 1))),
                           graph_caption if graph.graph_in(step) else no_graph_caption, adjacency_path.split(".")[0]])
        for key, source, paint, caption in figures(step):
            if source not in svg_of:
                svg_of[source] = serialise(tidy(run_dot(source)))
            # Each panel: its layout, its paint, its caption and the container's name, which the page's
            # jumps to a container's next change follow.
            panels.append([layouts.add(svg_of[source]), paints.add(paint), captions.add(caption), key])
        callers = [frame["line"] for frame in step["stack"] if not frame.get("library")][:-1]
        # What this step changed in each drawing, by the ids of its elements, kept beside the paint
        # so that a paint stays shared by every step that draws the container the same.
        for panel in panels:
            old = previous_paints.get(panel[3])
            if old is not None and old != panel[1]:
                changed = changed_elements(paints.items[old], paints.items[panel[1]])
                if changed:
                    panel.append([ids.add(element) for element in changed])
        previous_paints = {panel[3]: panel[1] for panel in panels}
        # The line that ran to make this step: the line of the step before.
        ran = before["line"] if before is not None and before.get("stack") else None
        rows.append([step["line"], callers, stacks.add(stack_html(step, spans)), step["upto"],
                     notes.add(status_text(number, total, step, before, passing_words(number - 1), spans)), panels,
                     step.get("event", "line"), ran])
        before = step
    ending = trace.get("outcome", "ended")
    last = trace["steps"][-1] if trace["steps"] else {}
    classes = Table()
    packed_paints = [[[ids.add(element), classes.add(cls), texts] for element, cls, texts in paint]
                     for paint in paints.items]
    data = {"layouts": layouts.items, "paints": packed_paints, "ids": ids.items, "classes": classes.items,
            "captions": captions.items, "stacks": stacks.items,
            "notes": notes.items, "steps": rows, "output": trace["output"],
            # A statement over several lines is marked whole: each of its lines -> [first, last].
            "spans": {line: list(span) for line, span in spans.items()},
            "questions": [[q["kind"], q["ask"], q["settle"], q["prompt"], q.get("choices"),
                           q["answer"] if "choices" in q else q["text"], q["reason"], q.get("values")]
                          for q in run_questions.questions(trace)],
            "kinds": run_questions.KINDS,
            "rule": run_questions.RULE,
            "ending": (last.get(ending) or {}).get("sentence", "") if ending != "ended" else ""}
    with open(os.path.join(HERE, "page.html.in"), encoding="utf-8") as template, \
            open(os.path.join(HERE, "page.js"), encoding="utf-8") as script:
        page = template.read()
        code = script.read()
    if "</script" in code.lower() or "<!--" in code:
        raise ValueError("page.js must not hold </script or <!--: it stands inside a script element")
    script_text = "\n" + code + "\n"
    digest = base64.b64encode(hashlib.sha256(script_text.encode("utf-8")).digest()).decode("ascii")
    page = fill(page, {
        "name": html.escape(name), "total": str(total),
        "source": source_html(trace["source"], (about or {}).get("changed", ())),
        "source_title": html.escape(source_title(name, about)), "about": about_html(about),
        "notice": f'<p class="notice" id="notice">{html.escape(notice)}</p>' if notice else "",
        "data": escape_json(json.dumps(data, ensure_ascii=False, separators=(",", ":"))),
        "script": script_text, "script_hash": f"'sha256-{digest}'",
    })
    return page, data


# The still: one screen of the page, as a learner sees it at 1366 px wide, drawn as one SVG.
SCREEN_WIDTH = 1366
LEFT_WIDTH = 560  # the source, the stack and the output; the drawings to their right
LINE = 15  # the height of a line of text
SOURCE_LINES = 15  # the lines of the source shown, the marked one among the middle ones
CODE_CHARS = 64  # a source line is cut after this many characters
PANEL_CHARS = 80  # a line of the stack or the output is broken before this many
DRAWING_SCALE = 4 / 3  # dot's points as the page shows them, in pixels


def clean(text):
    """TEXT with what XML cannot hold (a lone surrogate: a byte that is not UTF-8) as U+FFFD."""
    return re.sub(r"[\ud800-\udfff]", "\ufffd", text)


def svg_text(x, y, text, cls=None, **attributes):
    element = ET.Element(f"{{{SVG}}}text", {"x": f"{x:.0f}", "y": f"{y:.0f}", **({"class": cls} if cls else {}),
                                            **attributes})
    element.text = clean(text)
    return serialise(element)


def svg_rect(x, y, width, height, cls):
    return f'<rect x="{x:.0f}" y="{y:.0f}" width="{width:.0f}" height="{height:.0f}" class="{cls}"/>'


def wrapped(text, chars):
    """TEXT in lines of at most CHARS characters, broken at spaces only."""
    return textwrap.wrap(text, chars, break_long_words=False, break_on_hyphens=False)


def still_value(value, stack):
    """A value as the stack panel gives it (value_html), as plain text."""
    return html.unescape(re.sub(r"<[^>]+>", "", value_html(value, stack)))


def output_lines(text, count, last):
    """The last COUNT lines of the output TEXT as the page marks them: · a space, ↵ a line end, and
    its end; LAST: whether this is the run's last step."""
    if not text:
        return ["(nothing written yet)"]
    shown = text.replace(" ", "·").replace("\n", "↵\n").split("\n")
    if not text.endswith("\n"):
        shown[-1] += "  ⊣ no final line end" if last else "  ⊣ no line end yet"
    elif shown[-1] == "":
        shown.pop()
    return shown[-count:]


def still_panel(x, y, title, lines, width):
    """A panel of the left column: its title, then LINES of (text, class), a long one but the source's
    broken at its spaces; returns (svg, its bottom)."""
    broken = []
    for text, cls in lines:
        if cls.startswith("code") or len(text) <= PANEL_CHARS:
            broken.append((text, cls))
            continue
        indent = " " * (len(text) - len(text.lstrip()) + 3)
        pieces = wrapped(text.strip(), PANEL_CHARS - len(indent))
        broken += [((indent[:-3] if i == 0 else indent) + piece, cls) for i, piece in enumerate(pieces)]
    lines = broken
    parts = [svg_rect(x, y, width, LINE * (len(lines) + 1) + 10, "panel"), svg_text(x + 6, y + LINE, title, "title")]
    for i, (text, cls) in enumerate(lines, start=2):
        if cls in ("code current", "code ran"):
            parts.append(svg_rect(x + 3, y + LINE * (i - 1) + 3, width - 6, LINE, cls.replace("code ", "band ")))
        parts.append(svg_text(x + 6, y + LINE * i, text, cls))
    return "".join(parts), y + LINE * (len(lines) + 1) + 10


def drawing_pieces(data, row, left, top, right):
    """The step's drawings, painted, laid out in rows from (LEFT, TOP) to RIGHT as the page flows them;
    returns (svg, the bottom)."""
    pieces, x, y, row_height = [], left, top, 0
    for layout, paint, caption, _, *changed in row[5]:
        root = ET.fromstring(data["layouts"][layout])
        by_id = {element.get("id"): element for element in root.iter() if element.get("id")}
        for element_index, class_index, lines in data["paints"][paint]:
            element = by_id[data["ids"][element_index]]
            element.set("class", data["classes"][class_index])
            for text, line in zip(element.findall(f"{{{SVG}}}text"), lines):
                text.text = line
        for element_index in changed[0] if changed else []:
            element = by_id[data["ids"][element_index]]
            element.set("class", element.get("class") + " changed")
        width = float(root.get("width").rstrip("pt")) * DRAWING_SCALE
        height = float(root.get("height").rstrip("pt")) * DRAWING_SCALE
        caption_lines = wrapped(data["captions"][caption], max(40, int(width / 6)))
        box_width = max(width, 6 * min(len(data["captions"][caption]), 40))
        box_height = height + LINE * len(caption_lines) + 6
        if x > left and x + box_width > right:
            x, y, row_height = left, y + row_height + 12, 0
        root.set("width", f"{width:.0f}")
        root.set("height", f"{height:.0f}")
        root.set("x", f"{x:.0f}")
        root.set("y", f"{y:.0f}")
        pieces.append(serialise(root))
        for i, line in enumerate(caption_lines):
            pieces.append(svg_text(x, y + height + LINE * (i + 1) - 3, line, "caption"))
        x += box_width + 16
        row_height = max(row_height, box_height)
    return "".join(pieces), y + row_height


def screen(trace, data, number, heading, title, below=()):
    """Step NUMBER (from 0) of the page as one screen: HEADING, the step's status line, then the source
    around the marked line (TITLE names its file), the stack and the output so far on the left, the
    drawings on the right; BELOW, lines of (text, class) under the status line (a question and its
    answer)."""
    step, row = trace["steps"][number], data["steps"][number]
    spans = {int(line): span for line, span in data["spans"].items()}
    parts = [svg_text(8, 20, heading, "heading")]
    y = 20
    for line in wrapped(data["notes"][row[4]], 190):
        y += LINE
        parts.append(svg_text(8, y, line, "status"))
    if below:
        # The question's box, as the page draws it above the panels.
        parts.append(svg_rect(4, y + 5, SCREEN_WIDTH - 8, (LINE + 2) * len(below) + 8, "asks"))
        y += 4
    for text, cls in below:
        y += LINE + 2
        parts.append(svg_text(10, y, text, cls))
    top = y + 10 + (6 if below else 0)
    # The source, around the marked statement.
    source = trace["source"].split("\n")
    first, last = spans.get(step["line"], (step["line"], step["line"]))
    ran = row[7]
    ran_first, ran_last = spans.get(ran, (ran, ran)) if ran else (0, -1)
    ran_lines = set(range(ran_first, ran_last + 1))
    start = max(1, min(first - SOURCE_LINES // 2, len(source) - SOURCE_LINES))
    lines = []
    for n in range(start, min(len(source), start + SOURCE_LINES) + 1):
        text = source[n - 1] if n <= len(source) else ""
        if len(text) > CODE_CHARS:
            text = text[:CODE_CHARS - 1] + "…"
        mark = "▶" if n == first else "│" if first < n <= last else "✓" if n in ran_lines else \
            "↳" if n in row[1] else " "
        cls = "code current" if first <= n <= last else "code ran" if n in ran_lines else "code"
        lines.append((f"{mark}{n:>4}  {text}", cls))
    panel, y = still_panel(8, top, title, lines, LEFT_WIDTH)
    parts.append(panel)
    # The stack, outermost first: a deep one shows its two outermost and five innermost calls.
    frames = step["stack"]
    shown = list(enumerate(frames, start=1))
    if len(shown) > 8:
        shown = shown[:2] + [(None, None)] + shown[-5:]
    lines = []
    innermost = next((frame for frame in reversed(frames) if not frame.get("library")), None)
    for item, frame in shown:
        if frame is None:
            lines.append(("   …", "frame"))
            continue
        current = item == len(frames)
        if frame.get("library"):
            words = " → ".join(trace_steps.short_function(call) for call in frame.get("calls", [frame["function"]]))
            lines.append((f"{'▶' if current else ' '} {item}. {words}, in the library", "frame current" if current else "frame"))
            lines += [(f"      {words}: {value}", "variable") for words, value in library_numbers(frame, step)]
            continue
        lines.append((f"{'▶' if current else ' '} {item}. {trace_steps.frame_call(frame)} {lines_words(frame['line'], spans)}",
                      "frame current" if current else "frame"))
        if frame is innermost:
            # Its plain values; the containers are drawn on the right.
            named = [(name, value) for name, value in list(frame["args"].items()) + list(frame.get("locals", {}).items())
                     if name != "this" and not (isinstance(value, dict) and value.get("kind") in CONTAINER_KINDS
                                                and not value.get("of"))]
            lines += [(f"      {name} = {still_value(value, frames)}", "variable") for name, value in named[:6]]
    if not frames:
        lines.append(("  (empty: main has returned)", "frame"))
    panel, y = still_panel(8, y + 8, "The call stack, outermost first", lines, LEFT_WIDTH)
    parts.append(panel)
    output = trace_steps.output_at(trace, step)
    panel, y = still_panel(8, y + 8, "Standard output so far", [(line, "output") for line in output_lines(output, 4, number == len(trace["steps"]) - 1)],
                           LEFT_WIDTH)
    parts.append(panel)
    left_bottom = y
    x = 8 + LEFT_WIDTH + 12
    parts.append(svg_text(x, top + LINE, "The containers, as the library holds them", "title"))
    pieces, bottom = drawing_pieces(data, row, x, top + LINE + 8, SCREEN_WIDTH - 8)
    parts.append(pieces)
    height = max(left_bottom, bottom) + 10
    return (f'<svg xmlns="{SVG}" width="{SCREEN_WIDTH}" height="{height:.0f}" viewBox="0 0 {SCREEN_WIDTH} {height:.0f}">'
            f"<style>{drawing_css()}{STILL_CSS}</style><rect width=\"100%\" height=\"100%\" fill=\"white\"/>"
            + "".join(parts) + "</svg>\n")


CONTAINER_KINDS = {"red-black-tree", "heap", "list", "vector", "array", "printed", "object"}
STILL_CSS = (".asks { fill: #eef6ff; stroke: #0057b8; } .band.current { fill: #ffe08a; } .band.ran { fill: #e6f4ea; } .status { font-size: 12px; fill: #111; } .title { font-size: 13px; font-weight: bold; }"
             " .panel { fill: none; stroke: #ccc; } .code, .output { font-family: 'DejaVu Sans Mono', monospace;"
             " font-size: 12px; white-space: pre; text-anchor: start; } .code.current { font-weight: bold; fill: #5a3d00; }"
             " .code.ran { fill: #1a7f37; } .frame, .variable { font-size: 12px; text-anchor: start; white-space: pre; }"
             " .frame.current { font-weight: bold; } .caption, .title, .status, .heading { text-anchor: start; }"
             " .output { fill: #111; } .question { font-size: 13px; font-weight: bold; fill: #4a2c6b; text-anchor: start; }"
             " .choice { font-size: 12px; text-anchor: start; white-space: pre; }"
             " .right { font-size: 13px; font-weight: bold; fill: #1a7f37; text-anchor: start; }"
             " .wrong { font-size: 13px; font-weight: bold; fill: #b00020; text-anchor: start; }")


def still(trace, data, about=None):
    """The telling step of the program as one screen of its page, a standalone SVG."""
    number, title = telling_step(trace)
    return screen(trace, data, number, f"{trace['program']}, step {number + 1} of {len(trace['steps'])}: {title}",
                  source_title(trace["program"], about))


def drawing_css():
    """The styles of the drawings, which the page and the still picture share: the part of page.html.in
    between its two marker comments."""
    with open(os.path.join(HERE, "page.html.in"), encoding="utf-8") as template:
        text = template.read()
    return text.split("/* drawings: */", 1)[1].split("/* end of drawings */", 1)[0].strip()


def source_title(name, about):
    """Where the source shown comes from: the program's file, or for a what-if its program's file with
    its edit applied."""
    if about and "program" in about:
        what = name[len(about["program"]) + 1:]
        return f"programs/{about['program']}/main.cpp + what-if/{what}.edit"
    return f"programs/{name}/main.cpp"


def predict_stills(trace, data, about=None):
    """Predict mode in two screens: a question as the page asks it, at the question nearest the
    telling step among those with choices (else the first), and its verdict, with the step that
    settles it. None for a run that asks nothing."""
    asked = run_questions.questions(trace)
    if not asked:
        return None
    telling, _ = telling_step(trace)
    with_choices = [q for q in asked if "choices" in q] or asked
    q = min(with_choices, key=lambda q: abs(q["ask"] - telling))
    total = len(trace["steps"])
    title = source_title(trace["program"], about)
    if "choices" in q:
        options = wrapped("   ".join(f"[{k + 1}] {choice}" for k, choice in enumerate(q["choices"])), 150)
        said = q["choices"][q["answer"]]
    else:
        options = ["[ the text, typed exactly, spaces included; a line end as \\n ]"]
        said = trace_steps.quoted(q["text"])
    question = screen(trace, data, q["ask"],
                      f"{trace['program']} in predict mode, step {q['ask'] + 1} of {total}: it asks before it goes on",
                      title, [(q["prompt"], "question")] + [(line, "choice") for line in options])
    verdict = screen(trace, data, q["settle"],
                     f"{trace['program']} in predict mode, step {q['settle'] + 1} of {total}: the answer {said}, "
                     "checked against the run, and the step that settles it",
                     title, [(q["prompt"], "question"), (f"Right: {q['reason']}.", "right"),
                             ("predicted right 1 of 1", "choice")])
    return question, verdict


def make(trace, picture=None, picture_name=None, about=None):
    """The page and the still of TRACE; PICTURE is the text of the graph's picture, if it has one, and
    ABOUT what the page says of the program's other runs (about_html). The stills are by the end of
    their file names: -step.svg, the telling step; -question.svg and -verdict.svg, predict mode's
    question and its verdict, for a run that asks one."""
    page, data = make_page(trace, picture, picture_name, about)
    stills = {"-step.svg": still(trace, data, about)}
    predicting = predict_stills(trace, data, about)
    if predicting:
        stills["-question.svg"], stills["-verdict.svg"] = predicting
    return page, stills


def main(argv):
    args = argv[1:]
    graph_path = stills_prefix = None
    if "--graph" in args:
        i = args.index("--graph")
        graph_path = args[i + 1]
        del args[i:i + 2]
    if "--stills" in args:
        i = args.index("--stills")
        stills_prefix = args[i + 1]
        del args[i:i + 2]
    about = None
    if "--about" in args:
        i = args.index("--about")
        with open(args[i + 1], encoding="utf-8") as about_file:
            about = json.load(about_file)
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    trace = trace_steps.load(args[0])
    picture = None
    if graph_path:
        with open(graph_path, encoding="utf-8") as dot:
            picture = dot.read()
    page, stills = make(trace, picture, os.path.basename(graph_path) if graph_path else None, about)
    outputs = [(args[1], page)] + ([(stills_prefix + end, svg) for end, svg in stills.items()] if stills_prefix else [])
    made = [(record.write_whole(path, text), path) for path, text in outputs]
    for temporary, path in made:
        os.replace(temporary, path)


if __name__ == "__main__":
    main(sys.argv)
