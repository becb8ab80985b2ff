# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""What the page and its stills share: the stack panel's words (a frame's
values, a library frame's own numbers), the names of the places in the
page's data, and the files the page is made of (its template, script and
drawings' styles).
"""

import functools
import html
import os

from ..explaining.describe import tree_substeps
from ..text import KINDS, path_words, show, strip_templates
from ..trace import value_at

HERE = os.path.dirname(os.path.abspath(__file__))

# The page's data keeps each step, each drawing of a step and each question as an array, which
# page.js reads by these names of its places (the data's "fields"): one definition for both.
STEP_FIELDS = ("line", "callers", "stack", "upto", "note", "panels", "event", "ran", "call", "wrote", "said", "read")
PANEL_FIELDS = ("layout", "paint", "caption", "name", "changed")
QUESTION_FIELDS = ("kind", "ask", "settle", "prompt", "choices", "answer", "reason", "values", "on")
STEP = {name: index for index, name in enumerate(STEP_FIELDS)}
PANEL = {name: index for index, name in enumerate(PANEL_FIELDS)}
# A step's lists that many steps share (its callers' lines, its drawings, what its lines wrote): the
# data holds each distinct one once, in its table "lists", and a step's row its index there, so that
# a long run's page is read into one array of each, not one a step.
SHARED_FIELDS = ("callers", "panels", "wrote")


def step_row(data, number):
    """The row of step NUMBER (from 0) in a page's DATA, with its shared lists in their places."""
    row = list(data["steps"][number])
    for name in SHARED_FIELDS:
        place = STEP[name]
        if place < len(row) and row[place] is not None:
            row[place] = data["lists"][row[place]]
    return row


def paint_at(paints, index):
    """The paint INDEX of a page's PAINTS, whole: one kept as what it changes in an earlier one
    ({"b": that one's index, "d": [[place, element], ...]}) is that one with those elements put in."""
    chain = []
    while isinstance(paints[index], dict):
        chain.append(paints[index]["d"])
        index = paints[index]["b"]
    paint = paints[index]
    for changes in reversed(chain):
        paint = list(paint)
        for place, element in changes:
            paint[place] = element
    return paint


def row(fields, **values):
    """The array of VALUES in the places that FIELDS name, the last ones left out where not given."""
    out = [values.get(name) for name in fields]
    while out and fields[len(out) - 1] not in values:
        out.pop()
    return out


@functools.lru_cache(maxsize=None)
def asset(name):
    """The text of the file NAME beside this module (the template, the script, the drawings' styles)."""
    with open(os.path.join(HERE, name), encoding="utf-8") as text:
        return text.read()


def drawing_css():
    """The styles of the drawings, which the page and the stills share, without the file's notice."""
    text = asset("drawings.css")
    if text.startswith("/*"):
        text = text.split("*/", 1)[1]
    return text.strip()


# -- what a step shows as text -------------------------------------------------------------------

def value_pieces(value, stack=(), drawn=True, path=None, keys=None):
    """A value of a frame as the stack panel shows it, in pieces of (text, style): style None for
    plain text, "i" for words in italics, else the class of a span; a text that is a pair is the
    panel's own words and a value's. STACK names the frame that owns a caller's array; DRAWN says
    whether a container is drawn with the containers, else its elements are said here; where KEYS (the
    keys of the drawings) and the value's PATH are given, an object's members are said drawn only where
    their own paths are drawn."""
    if not isinstance(value, dict):
        return [(show(value), None)]
    kind = KINDS.get(value.get("kind"))
    pieces = kind.panel(value, stack, drawn, path, keys) if kind is not None else None
    return pieces if pieces is not None else [(show(value), None)]


def flag_pieces(value, stack):
    """An array of flags as the stack panel shows it: each flag at its index, and for a caller's array
    the frame that holds it (STACK)."""
    pieces = []
    for i, x in enumerate(value["elements"]):
        pieces += [(" ", None)] if i else []
        pieces.append((f"{i}:{'✓' if x else '·'}", f"flag {'on' if x else 'off'}"))
    if "of" in value:
        index = value["of"]["frame"]
        function = strip_templates(stack[index]["function"]) if index < len(stack) else "?"
        # Numbered as the stack panel numbers its frames, from 1.
        pieces += [(" ", None), (f"({path_words(value['of']['path'])} of frame {index + 1}, {function})", "of")]
    return pieces


# The containers drawn, as the stack panel names them.
CONTAINER_WORDS = {"list": "std::list", "forward-list": "std::forward_list", "deque": "std::deque",
                   "hash-table": "a hash table", "heap": "a heap", "vector": "std::vector",
                   "red-black-tree": "a red-black tree"}


def value_html(value, stack=(), drawn=True, path=None, keys=None):
    """A value of a frame, as the stack panel shows it (value_pieces)."""
    out = []
    for text, style in value_pieces(value, stack, drawn, path, keys):
        text = text[0] + html.escape(text[1]) if isinstance(text, tuple) else html.escape(text)
        out.append(text if style is None else f"<i>{text}</i>" if style == "i" else f'<span class="{style}">{text}</span>')
    return "".join(out)


def value_text(value, stack=()):
    """A value of a frame, as the stack panel shows it (value_pieces), as plain text."""
    return "".join("".join(text) for text, _ in value_pieces(value, stack))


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
    tree = value_at(step, frame.get("on")) if step is not None else None
    if isinstance(tree, dict) and tree.get("kind") == "red-black-tree":
        for kind in tree_substeps(tree):
            values += kind.numbers(tree)
    return values
