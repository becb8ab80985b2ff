# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The drawings of a step: each container as the library holds it (a list's
ring through its header, a tree with its header and a node held, a heap as
its tree and its array, an array's cells) and the run's graph, each as a DOT
layout drawn once and a paint per step: each element's class and texts.
"""

import functools
import math

from ..explaining import graph
from ..explaining.describe import find_path, library_mark, tree_substeps
from .graphviz import CONTAINER_GRAPH, ROW_GRAPH, graph_layout, node, run_graph_dot
from ..text import KINDS, ordinal, place_words, show
from ..trace import all_plain, heap_entries, is_callers, is_int, is_named, is_place, is_pointer, node_element, node_ranks, nodes_in_order, tree_nodes, value_at

# A drawing shows at most this many of a container's elements, and says how many more it holds.
DRAWN = 64
BUCKETS_DRAWN = 8  # a hash table with more buckets is drawn by the buckets that hold elements
TREE_LEVELS = 6  # the levels drawn of a tree of more than DRAWN nodes: 63 nodes at most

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


def depth(node):
    """The levels of a red-black tree below NODE, NODE's own included."""
    return 0 if node is None else 1 + max(depth(node["left"]), depth(node["right"]))


def levels_drawn(tree):
    """How many levels of TREE are drawn: all, and one more for a new node held below its deepest, for a
    tree of at most DRAWN nodes; else its top TREE_LEVELS."""
    return depth(tree["root"]) + 1 if tree["size"] <= DRAWN else TREE_LEVELS


def held_drawn(tree):
    """Whether TREE's new node, held before it is linked, is drawn: as the root of an empty tree, or
    below its parent where the parent is drawn with room below it (as tree_dot lays it out)."""
    if "held" not in tree or tree.get("placing"):
        return False  # none held, or one whose place is not known yet
    if tree["root"] is None:
        return True
    levels, side = levels_drawn(tree), tree.get("side")
    ranks = node_ranks(tree["root"])

    def below(node, level):
        if node is None or level >= levels:
            return False
        if is_named(tree, "parent", node, ranks[id(node)]) and side in ("left", "right") and node[side] is None:
            return True
        return below(node["left"], level + 1) or below(node["right"], level + 1)
    return tree.get("parent") is not None and below(tree["root"], 1)


# A tree node's box: as wide as its longest text needs (at 9 points, about 0.07 inch a character), in
# steps of a quarter inch, from the container's usual 0.62 inch to at most 2.5; a longer text is fitted
# into it (the page draws it narrower).
NODE_INCH_PER_CHAR, NODE_WIDTH_STEP, NODE_WIDEST = 0.07, 0.25, 2.5


def tree_node_width(paint):
    """The width (DOT's text, in inches) that the nodes of a tree whose PAINT is this need for their
    texts, or None where the usual width holds them."""
    longest = max((len(texts[0]) for _, cls, texts in paint if cls.startswith("node") and "header" not in cls),
                  default=0)
    wanted = longest * NODE_INCH_PER_CHAR + 0.1
    if wanted <= 0.62:
        return None
    return f"{min(NODE_WIDEST, math.ceil(wanted / NODE_WIDTH_STEP) * NODE_WIDTH_STEP):.2f}"


def tree_dot(prefix, tree, lines, room=0.06, width=None):
    """A red-black tree's shape, each node's id its path from the root (r, rL, rLR, ...); a new node
    held before it is linked (id PREFIX-held) hangs by a dashed line where it is to be linked. Its
    nodes are WIDTH wide (DOT's text, in inches), where given."""
    wide = {"width": width} if width else {}
    body = []
    levels = levels_drawn(tree)
    root = tree["root"]
    held = held_drawn(tree)  # the one rule of whether it is drawn; walk() finds where
    ranks = node_ranks(root)
    # A line's height each, and ROOM above the first, so that a key stays inside its box's top border
    # (none in the adjacency's trees of small numbers, which fill a screen's width already).
    height = f"{0.15 * lines + room:.2f}"
    held_node = node(f"{prefix}-held", ["."] * lines, shape="box", style="rounded,dashed", height=height,
                     fontsize="9", **wide)

    def walk(item, path):
        body.append(node(f"{prefix}-{path}", ["."] * lines, shape="box", style="rounded", height=height, fontsize="9",
                         **wide))
        held_side = (("L" if tree.get("side") == "left" else "R")
                     if held and is_named(tree, "parent", item, ranks[id(item)]) else None)
        children = [(item["left"], "L"), (item["right"], "R")]
        if (all(child is None for child, _ in children) and not held_side) or len(path) >= levels:
            return
        for child, side in children:
            if side == held_side and child is None:
                body.append(held_node)
                corner = "sw" if side == "L" else "se"
                body.append(f'"{prefix}-{path}" -> "{prefix}-held" [arrowhead=none, style=dashed, tailport={corner}];')
            elif child is None:
                # An invisible stand-in keeps a lone child on its side.
                body.append(f'"{prefix}-{path}{side}" [style=invis, label=""];')
                body.append(f'"{prefix}-{path}" -> "{prefix}-{path}{side}" [style=invis];')
            else:
                walk(child, path + side)
                # From the parent's corner on the child's side, so that a lone child's side shows
                # even where it stands straight below.
                corner = "sw" if side == "L" else "se"
                body.append(f'"{prefix}-{path}" -> "{prefix}-{path}{side}" [arrowhead=none, tailport={corner}];')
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
    levels = levels_drawn(tree)
    ranks = node_ranks(tree["root"])
    compared = {id(item) for item, _ in (find_path(tree) or [])} if "seeking" in tree else set()
    # A key repeats where a node of rank 1 holds it.
    nodes = tree_nodes(tree["root"])
    repeated = {id(item) for (key, _), item in nodes.items() if (key, 1) in nodes}

    def walk(item, path, position):
        if item is None:
            return position
        if len(path) > levels:
            return position + len(nodes_in_order(item))
        position = walk(item["left"], path + "L", position)
        text = show(node_element(item))
        iterator, library = mark_of(marks, place, position), library_mark(tree, item, ranks[id(item)])
        passed = " compared" if id(item) in compared else ""
        # Of equal keys, each node says which it is in order: "red, 2nd".
        colour = item["colour"] + (f", {ordinal(ranks[id(item)] + 1)}" if id(item) in repeated else "")
        paint.append([f"{prefix}-{path}", f"node {item['colour']}" + mark_classes(iterator, library) + passed,
                      [text, colour, " ".join(filter(None, [iterator, library]))]])
        return walk(item["right"], path + "R", position + 1)
    walk(tree["root"], "r", 0)
    if held_drawn(tree):
        paint.append([f"{prefix}-held", "node held", [show(tree["held"]), "new", ""]])
    iterator, library = mark_of(marks, place, END), library_mark(tree, None)
    mark = " ".join(filter(None, [iterator, library]))
    paint.append([f"{prefix}-end", "node header" + mark_classes(iterator, library), ["end()", mark or "header"]])
    return paint


def mark_classes(iterator, library):
    """The classes of a node an iterator designates (marked) and of one a library frame works on (found):
    two marks, drawn apart."""
    return (" marked" if iterator else "") + (" found" if library else "")


def tree_caption(name, tree):
    words = [f"{name}: a red-black tree of {tree['size']} node{'s' if tree['size'] != 1 else ''}"]
    words += [kind.caption(tree) for kind in tree_substeps(tree)]
    levels, deep = levels_drawn(tree), depth(tree["root"])
    if levels < deep:
        shown = len(drawn_nodes(tree["root"], levels))
        words.append(f"its top {levels} of {deep} levels drawn: {shown} of its {tree['size']} nodes")
    if "held" in tree and not held_drawn(tree) and not tree.get("placing"):
        words.append("the new node hangs below the levels drawn")
    return "; ".join(words)


def drawn_nodes(node, levels):
    """The nodes of the top LEVELS levels below NODE."""
    if node is None or levels <= 0:
        return []
    return [node] + drawn_nodes(node["left"], levels - 1) + drawn_nodes(node["right"], levels - 1)


def rows_drawn(lists):
    """How many of the first LISTS (a graph's, one a vertex) are drawn: as many as hold DRAWN elements
    in all, and at least one."""
    held, count = 0, 0
    for chain in lists:
        if isinstance(chain, dict):
            held += len(chain["elements"]) if isinstance(chain.get("elements"), list) else chain.get("size", 0)
        if count and held > DRAWN:
            break
        count += 1
    return count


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
        one_way = chain.get("kind") in ("forward-list", "chain")  # each node linked to the next only
        ring = []
        if linked:
            header = f"{prefix}-{v}-end"
            body.append(node(header, [".", "."], width="0.55", height="0.3"))
            mark = mark_of(marks, place, END)
            # An empty list's header links to itself both ways: said by ↺ rather than drawn as loops.
            words = "header" if chain["elements"] or chain.get("more") else "header ↺"
            paint.append([header, "node header" + (" marked" if mark else ""), ["end()", mark or words]])
            ring.append(header)
        widths = [0.075 * len(show(value)) + 0.15 for value in chain["elements"][:DRAWN]]
        width = min(1.6, max([0.62] + widths))  # as wide as its longest text needs (a map's entry)
        for i, value in enumerate(chain["elements"][:DRAWN]):
            cell = f"{prefix}-{v}-{i}"
            body.append(node(cell, [".", "."], height="0.3", **({"width": f"{width:.2f}"} if width > 0.62 else {})))
            mark = mark_of(marks, place, i)
            paint.append([cell, "node" + (" marked" if mark else ""), [show(value), mark]])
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
            elif one_way:
                body.append(f'"{a}" -> "{b}" [class="next"];')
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


def runs_figure(prefix, name, value, runs, label, marks):
    """A container NAME whose elements stand in RUNS (a hash table's buckets, a deque's blocks), a row
    each, labelled by LABEL(run); the MARKS of its iterators, by their place in the whole, moved to
    their row."""
    rows, row_marks, start = [], [], 0
    kind = "chain" if value["kind"] == "hash-table" else "vector"
    for run in runs:
        count = run["count"]
        row = label(run)
        rows.append((row, {"kind": kind, "elements": value["elements"][start:start + count]}))
        row_marks += [(row, at - start, text) for place, at, text in marks
                      if place == name and at != END and start <= at < start + count]
        start += count
    return chains_figure(prefix, rows, row_marks)


def hash_runs(table):
    """A hash table's buckets as rows: every bucket where there are at most BUCKETS_DRAWN, else those with
    elements."""
    chains = {run["bucket"]: run for run in table["chains"] if run["bucket"] is not None}
    if table["buckets"] <= BUCKETS_DRAWN and not table.get("buckets_unread") and len(chains) == len(table["chains"]):
        return [chains.get(b, {"bucket": b, "count": 0}) for b in range(table["buckets"])]
    return table["chains"]


def trees_figure(prefix, name, trees, marks):
    """The adjacency sets as red-black trees, one cluster per vertex."""
    body, paint = [], []
    for v, tree in enumerate(trees):
        inner = tree_dot(f"{prefix}-{v}", tree, 3, room=0)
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
        text = "hole" if i == hole else show(value)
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
                  [show(heap["held"]) if "held" in heap else "", "held" if "held" in heap else ""]])
    return CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint


def array_figure(prefix, name, array, marks, labels=None):
    """An array or vector as a row of cells, each with its index or the iterators at it, or its label of
    LABELS (by index); a cell as wide as its longest text needs (a pair, an object)."""
    elements = array["elements"][:DRAWN]
    # Ints, the most common, each shown as its digits.
    texts = list(map(str, elements)) if set(map(type, elements)) == {int} else [show(value) for value in elements]
    width = min(1.6, max(0.45, 0.075 * max(map(len, texts), default=0) + 0.1))
    source, cells = row_of_cells(prefix, len(texts), "0.45" if width == 0.45 else f"{width:.2f}")
    if not marks and not labels:
        return source, [[cell, "node", [text, index]] for cell, text, index in zip(cells, texts, INDICES)]
    paint = []
    for i, text in enumerate(texts):
        mark = mark_of(marks, name, i) if marks else ""
        paint.append([cells[i], "node" + (" marked" if mark else ""), [text, mark or (labels or {}).get(i, INDICES[i])]])
    return source, paint


INDICES = [f"[{i}]" for i in range(DRAWN)]  # the cells' labels by their index


@functools.lru_cache(maxsize=256)
def row_of_cells(prefix, count, width):
    """The DOT source of a row of COUNT cells of WIDTH inches, PREFIX-a0 on, and the cells' ids: the same
    for every step that draws an array of that many cells as wide."""
    cells = [f"{prefix}-a{i}" for i in range(count)]
    body = [node(cell, [".", "."], height="0.4", width=width) for cell in cells]
    if cells:
        body.append("{rank=same; " + "; ".join(f'"{c}"' for c in cells) + "}")
        body += [f'"{a}" -> "{b}" [style=invis];' for a, b in zip(cells, cells[1:])]
    return ROW_GRAPH.format(extra="", body=" ".join(body)), cells




def adaptor_words(value, count):
    """The cells' labels and the caption's words of a container the library's printer lists: an adaptor
    named over the container it wraps, its top, or its front and back, marked."""
    if value["type"] == "std::stack":
        return {count - 1: "top"}, f", an adaptor over a {value.get('over', 'container')}: its top is the last"
    if value["type"] == "std::queue":
        return ({0: "front", count - 1: "back"} if count > 1 else {0: "front, back"},
                f", an adaptor over a {value.get('over', 'container')}: front to back")
    return None, ", as the library lists it"


def local_holders(step):
    """For each name of a local of STEP's frames of the program's own code, the numbers of the frames
    that hold one, outermost first."""
    holders = {}
    for depth, frame in enumerate(step["stack"]):
        if not frame.get("library"):
            for name in frame.get("locals", {}):
                holders.setdefault(name, []).append(depth)
    return holders


def container_key(step, depth, name, holders=None):
    """The key of the drawing of the value NAME of STEP's frame DEPTH: its name, or where another frame
    of the step has a value of that name too, its name and its frame's number in the stack panel
    ("dist of 2"). HOLDERS is local_holders(STEP), where the caller has it: a stack's every value
    then costs the same at any depth."""
    holders = local_holders(step) if holders is None else holders
    others = any(d != depth for d in holders.get(name, ()))
    return name if depth == 0 or not others else f"{name} of {depth + 1}"


def frame_values(step, strings=()):
    """The values that the frames of the program's own code hold themselves, outermost first, each as
    (key, value): main's locals, then each call's locals and the arguments it was passed by value, and
    the strings named in STRINGS. A reference or a pointer to a caller's value is drawn where the
    caller holds it."""
    values, holders = [], local_holders(step)
    for depth, frame in enumerate(step["stack"]):
        if frame.get("library") or frame.get("locals_unread"):
            continue
        held = list(frame.get("locals", {}).items())
        if depth > 0:
            held = [(name, value) for name, value in frame.get("args", {}).items() if name != "this"] + held
        for name, value in held:
            if isinstance(value, dict) and not is_callers(value) and value.get("kind") != "reference" or \
                    isinstance(value, str) and name in strings and 0 < len(value) <= DRAWN:
                key = container_key(step, depth, name, holders)
                values.append((key, value))
                values += held_inside(key, value)
    return values


# The elements of a container of objects whose own containers are drawn, and how deep objects nest.
OBJECTS_DRAWN, OBJECT_LEVELS = 8, 6


def held_inside(key, value, level=1):
    """The containers that VALUE, an object of the program's own type (or a container of them), holds in
    its members, each as (its path from KEY, e.g. "book.grades" or "courses[1].grades", the value): a
    nested object's too, to OBJECT_LEVELS deep, of the first OBJECTS_DRAWN elements of a container. A
    graph's object is drawn as the graph, not by its members."""
    if level > OBJECT_LEVELS or not isinstance(value, dict):
        return []
    found = []
    if is_struct(value):
        for name, member in value["members"].items():
            if isinstance(member, dict) and not is_callers(member) and member.get("kind") not in (
                    "reference", "opaque", "iterator", None):
                path = f"{key}.{name}"
                if member.get("kind") != "object":
                    found.append((path, member))
                found += held_inside(path, member, level + 1)
    elif value.get("kind") in ("vector", "array") and isinstance(value.get("elements"), list):
        for index, element in enumerate(value["elements"][:OBJECTS_DRAWN]):
            if isinstance(element, dict) and element.get("kind") == "object":
                found += held_inside(f"{key}[{index}]", element, level + 1)
    return found


def adjacency_figure(name, value, marks):
    """The drawing of a graph's adjacency, the member of the object VALUE at NAME that holds one list (or
    set, or vector) per vertex, as [(key, source, paint, caption)]; none for an object that holds none."""
    adjacency = graph.adjacency_of(value)
    if not adjacency:
        return []
    member = adjacency[0]
    every = value["members"][member]["elements"]
    lists = every[:rows_drawn(every)]
    path = f"{name}.{member}"
    if lists and lists[0]["kind"] == "red-black-tree":
        source, paint = trees_figure("c-adj", path, lists, marks)
        caption = f"{path}: one red-black tree (std::set) per vertex"
    else:
        source, paint = list_figure("c-adj", path, lists, marks)
        caption = (f"{path}: one std::list per vertex, front to back; its header is end()"
                   if lists and lists[0]["kind"] == "list" else
                   f"{path}: one vector per vertex, its elements front to back")
    if len(lists) < len(every):
        caption += f"; the first {len(lists)} of its {len(every)} vertices drawn"
    return [(path, source, paint, caption)]


def figures(step, indexed=(), memo=None):
    """The containers that the program's frames hold, each as (key, DOT source, paint, caption); a
    string whose name the source INDEXES, by its characters. MEMO, a dict kept from step to step, gives
    a container that is the same value as at the last step, with the same iterators at it, the drawing
    it had then (a trace shares a value that did not change)."""
    marks = iterators(step)
    out = []
    drawn = frame_values(step, indexed)
    held = [(name, value) for name, value in drawn if not isinstance(value, str)]  # frame_values(step)
    for name, value in drawn:
        if isinstance(value, str):
            characters = {"kind": "array", "elements": list(value)}
            source, paint = array_figure(f"c-{name}", name, characters, marks)
            out.append((name, source, paint, f"{name}: a std::string of {len(value)} character"
                                              f"{'s' if len(value) != 1 else ''}, each at its index"))
            continue
        if not isinstance(value, dict):
            continue
        kind = KINDS.get(value.get("kind"))
        if kind is not None and memo is not None:
            last = memo.get(name)
            if last is None or last[0] is not value or last[1] != marks:
                last = memo[name] = (value, marks, kind.figure(name, value, marks))
            out += last[2]
        elif kind is not None:
            out += kind.figure(name, value, marks)
    memory = memory_figure(step, [(name, value) for name, value in held if is_pointer(value)] + pointers_to_objects(step)
                           + held_pointers(held),
                           [(name, value) for name, value in held if is_struct(value)], {key for key, *_ in out})
    if memory is not None:
        out.append(memory)
    # An iterator at the end is marked on the header; its container's caption says it in words too.
    for name, value in held:
        if value.get("kind") == "iterator" and value.get("end"):
            out = [(key, source, paint, caption + (f"; {name} = end()" if key == value["of"]["path"] else ""))
                   for key, source, paint, caption in out]
    return out


# -- the memory the program made ----------------------------------------------------------------

MEMORY = "memory"  # the key of the drawing of the objects made with new


def is_struct(value):
    """Whether VALUE is an object of the program's own type that a frame holds itself: drawn as a box of
    its members (a graph is drawn as the graph)."""
    return isinstance(value, dict) and value.get("kind") == "object" and isinstance(value.get("members"), dict) \
        and not is_callers(value) and not value.get("constructing") and not graph.adjacency_of(value)


def pointers_to_objects(step):
    """The pointers of STEP's frames to an object another variable holds (Course *p = &c), but this: (key,
    pointer), each pointer as the object's place."""
    found, holders = [], local_holders(step)
    for depth, frame in enumerate(step["stack"]):
        if frame.get("library"):
            continue
        for name, value in list(frame.get("args", {}).items()) + list(frame.get("locals", {}).items()):
            if name != "this" and isinstance(value, dict) and value.get("kind") == "object" and is_place(value.get("of")):
                found.append((container_key(step, depth, name, holders), value))
    return found


def held_pointers(values):
    """The pointers that the vectors and arrays among VALUES hold as elements, each by its path (nodes[2]):
    of each container its first DRAWN."""
    found = []
    for key, value in values:
        if isinstance(value, dict) and value.get("kind") in ("vector", "array"):
            elements = value["elements"][:DRAWN]
            if not all_plain(elements):  # numbers alone, a long vector's as a rule, hold no pointer
                found += [(f"{key}[{index}]", element) for index, element in enumerate(elements) if is_pointer(element)]
    return found


def box_width(lines):
    """A box's width in inches, as its longest text needs, in steps, so that a few more digits keep the
    layout."""
    return min(2.4, 0.4 * -(-max([0.8] + [0.075 * len(line) + 0.2 for line in lines]) // 0.4))


def memory_figure(step, pointers, structs=(), drawn=()):
    """The objects of the program's own types that it made with new and that STEP's POINTERS (its
    frames' (key, pointer)) reach, each drawn once as a box of its members, however many pointers lead
    to it; each pointer an arrow to its object (a released one to a dashed mark, never read; null said
    as null); the STRUCTS the frames hold, (key, object), each a box of its members with a box for each
    object inside, a container member named by its drawing where DRAWN holds its key: (key, DOT
    source, paint, caption), or None where the step holds none of them. Its
    elements are named by their places (the k-th object reached, the n-th arrow), so that a list that
    grows or moves keeps its layout; what each stands for is in its paint's attributes: data-object, an
    object's address, and data-points-to, the address an arrow's pointer holds (or "released")."""
    objects = heap_entries(step)
    structs = list(structs)[:OBJECTS_DRAWN]
    if not objects and not pointers and not structs:
        return None
    number = {entry["address"]: k for k, entry in enumerate(objects)}
    body, paint, arrows = [], [], []
    targets = {}  # the address of a frame's value that a pointer points to -> its element's id
    # The box of each object a frame holds, by its key (c, where.x's object c.where), for the arrows of
    # the pointers to it.
    boxes = {key: f"m-s{k}-b" for k, (key, _) in enumerate(structs)}

    def arrow(tail, label, pointer):
        """An arrow from TAIL for POINTER, or its words where it is drawn as none (null, not read)."""
        if pointer is None:
            return "null"
        if pointer.get("kind") == "object":  # a pointer to an object that a frame holds, by its place
            box = boxes.get(container_key(step, pointer["of"]["frame"], pointer["of"]["path"]))
            if box is None:
                return f"→ {place_words(pointer['of'])}"
            arrows.append((tail, box, label, "object"))
            return "●"
        if pointer.get("released"):
            mark = f"m-r{len(arrows)}"
            said = f"released at step {pointer['step']}" if is_int(pointer.get("step")) else "released"
            body.append(node(mark, ["."], shape="box", style="dashed", height="0.3", width=f"{box_width([said]):.1f}"))
            paint.append([mark, "node released", [said]])
            arrows.append((tail, mark, label, "released"))
            return "●"
        if is_place(pointer.get("target")):
            if pointer["to"] not in targets:
                # A variable of a frame, or a member or element inside one: drawn once, by its place.
                targets[pointer["to"]] = cell = f"m-t{len(targets)}"
                held = value_at(step, pointer["target"])
                words = place_words(pointer["target"]) + (f" = {show(held)}" if held is not None else "")
                body.append(node(cell, ["."], shape="box", style="rounded", height="0.3",
                                 width=f"{box_width([words]):.1f}"))
                paint.append([cell, "node target", [words], {"data-object": f"{pointer['to']:x}"}])
            arrows.append((tail, targets[pointer["to"]], label, f"{pointer['to']:x}"))
            return "●"
        if pointer.get("to") in number:
            arrows.append((tail, f"m-o{number[pointer['to']]}", label, f"{pointer['to']:x}"))
            return "●"
        return "→ not drawn"

    for k, (name, pointer) in enumerate(pointers):
        cell = f"m-v{k}"
        said = arrow(cell, "", pointer)
        text = f"{name} {said}" if said != "●" else name
        # As wide as its words: the layout's text is a placeholder, and the words where no arrow is drawn
        # ("p → v[2]", "null") would else run past the drawing's edge.
        body.append(node(cell, ["."], shape="plaintext", height="0.3", width=f"{box_width([text]):.1f}"))
        paint.append([cell, "node variable", [text]])
    def struct_box(cell, key, name, value, level):
        """The DOT of the object VALUE at KEY, a box of its members inside a box named NAME: a nested
        object as a box inside (to OBJECT_LEVELS deep), a pointer as an arrow, a container by the name of
        its drawing."""
        lines, inner = [], []
        for member, held in value["members"].items():
            if is_struct(held) and level < OBJECT_LEVELS:
                inner.append(struct_box(f"{cell}-{len(inner)}", f"{key}.{member}", member, held, level + 1))
            elif is_pointer(held) or isinstance(held, dict) and held.get("kind") == "object" and is_place(held.get("of")):
                lines.append(f"{member}: {arrow(f'{cell}-b', member, held)}")
            elif f"{key}.{member}" in drawn:
                lines.append(f"{member}: drawn as {key}.{member}")
            else:
                lines.append(f"{member}: {show(held)}")
        paint.append([cell, "cluster struct", [name]])
        own = ""
        if lines or not inner:
            lines = lines or ["no members"]
            paint.append([f"{cell}-b", "node members", lines])
            own = node(f"{cell}-b", ["."] * len(lines), shape="box", width=f"{box_width(lines):.1f}",
                       height=f"{0.22 * len(lines) + 0.1:.2f}")
        return (f'subgraph "cluster_{cell}" {{ id="{cell}"; label="."; labeljust=l; style=rounded; '
                f'fontname="DejaVu Sans"; fontsize=11; {own} {" ".join(inner)} }}')

    for k, (key, value) in enumerate(structs):
        body.append(struct_box(f"m-s{k}", key, key, value, 1))
    for k, entry in enumerate(objects):
        cell = f"m-o{k}"
        members = entry["value"].get("members", {}) if isinstance(entry["value"], dict) else {}
        lines = [f"{entry['type']}, made at step {entry['made']}" if is_int(entry.get("made")) else entry["type"]]
        for member, held in members.items():
            if is_pointer(held):
                lines.append(f"{member}: {arrow(cell, member, held)}")
            else:
                lines.append(f"{member}: {show(held)}")
        body.append(node(cell, ["."] * len(lines), shape="box", width=f"{box_width(lines):.1f}",
                         height=f"{0.22 * len(lines) + 0.1:.2f}"))
        paint.append([cell, "node object", lines, {"data-object": f"{entry['address']:x}"}])
    for n, (tail, head, label, target) in enumerate(arrows):
        body.append(f'"{tail}" -> "{head}" [id="m-e{n}", label="{label}", fontsize=10];')
        paint.append([f"m-e{n}", "edge pointer", [label] if label else [], {"data-points-to": target}])
    parts = [f"the {len(objects)} object{'s' if len(objects) != 1 else ''} made with new that the pointers reach, "
             "each drawn once"] if objects else []
    if structs:
        parts.append(f"{', '.join(key for key, _ in structs)}: the frames' objects, each a box of its members")
    if targets:
        parts.append(f"{len(targets)} value{'s' if len(targets) != 1 else ''} of the frames pointed to")
    if pointers or any(tail != "" for tail, *_ in arrows):
        parts.append("an arrow for each pointer")
    released = sum(1 for _, pointer in pointers if is_pointer(pointer) and pointer.get("released"))
    if released:
        parts.append(f"{released} pointing to an object that delete released")
    caption = f"{MEMORY}: " + "; ".join(parts)
    # A chain reads left to right; objects that point to two others or more (a tree's nodes), top down.
    branching = any(sum(1 for held in (entry["value"].get("members", {}) if isinstance(entry["value"], dict) else
                                       {}).values() if is_pointer(held) and not held.get("released")) >= 2
                    for entry in objects)
    return MEMORY, CONTAINER_GRAPH.format(extra="" if branching else "rankdir=LR", body=" ".join(body)), paint, caption


# -- the graph -----------------------------------------------------------------------------------

# The most of a run's own graph that is drawn: its first vertices, and the edges between them.
GRAPH_VERTICES, GRAPH_EDGES = 64, 256


def graph_drawing(run, dot=None):
    """The graph drawing of a Run whose frames hold a graph: (SVG, (labels, boxes), the lines that say
    the picture no longer matches or what is not drawn, or None); None when the run holds no graph.
    Laid out by DOT (a graphviz.Dot) from the picture where it draws the run's graph, else from the
    run's own edges: no more than its first GRAPH_VERTICES vertices and GRAPH_EDGES edges between them."""
    if run.graph is None:
        return None
    if run.picture_matches:
        svg, labels, boxes = graph_layout(run.picture.text, run.undirected, dot)
        return svg, (labels, boxes), None
    notices = []
    if run.picture is not None:
        notices.append(f"The picture {run.picture.label} does not match this run: it draws other edges, or "
                       f"the same added in another order. The graph below is laid out from the run's own edges.")
    edges = graph.run_edges(run.steps, run.undirected)
    vertices = len(run.graph[1])
    drawn = min(vertices, GRAPH_VERTICES)
    kept = [edge for edge in edges if edge[0] < drawn and edge[1] < drawn][:GRAPH_EDGES]
    if drawn < vertices or len(kept) < len(edges):
        notices.append(f"The graph has {vertices} vertices and {len(edges)} edges, more than are drawn: below, its "
                       f"first {drawn} vertices and {len(kept)} of the edges between them; "
                       f"{vertices - drawn} vertices and {len(edges) - len(kept)} edges are not drawn.")
    svg, labels, boxes = graph_layout(run_graph_dot(drawn, kept, run.undirected), run.undirected, dot)
    return svg, (labels, boxes), " ".join(notices) or None


def graph_paint(step, layout, undirected, adjacency_path, followed, passing=None, skipping=False, functions=None):
    """How the graph looks at STEP: each vertex by where the traversal is, each edge that the run's
    graph holds then (the others hidden), the neighbour being looked at marked, and each of the
    picture's boxes (a component) once a vertex in it has been visited; the edges FOLLOWED so far
    stay marked; the vertex PASSING, which a loop outside the visits passes over, is marked so, and the
    edge looked at is marked passed over where SKIPPING. FUNCTIONS are the run's visiting functions
    (graph.run_visit_functions), so that a visit is "now" from its first line, before its loop."""
    labels, boxes = layout
    present = graph.edges_now(step, undirected)
    visits = [graph.traversal(frame, adjacency_path) for frame in step["stack"]]
    # The flags as the innermost frame that holds them has them: set from the line that sets them.
    flags = next((found for found in (graph.flags_in(frame) for frame in reversed(step["stack"])) if found is not None),
                 None)
    marked = {v for v, flag in enumerate(flags) if flag} if flags else set()
    on_stack = graph.visit_frames(step["stack"], adjacency_path, functions)
    innermost = visits[-1] if visits else None
    # The innermost frame's vertex, while it is a visit: also before its loop begins and after it ends.
    innermost_visits = bool(step["stack"]) and \
        step["stack"][-1]["function"] in (graph.visit_functions(step["stack"], adjacency_path)
                                          if functions is None else functions)
    current = on_stack[-1] if on_stack and innermost_visits else None
    examined = None
    if innermost and innermost[2] is not None:
        a, b = innermost[0], innermost[2]
        if undirected:
            a, b = sorted((a, b))
        examined = f"g-e{a}-{b}-"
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
