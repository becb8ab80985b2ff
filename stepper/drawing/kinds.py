# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The kinds of value a trace holds (FORMAT.md), each one object in one
table, as the gdb side's readers are: the fields its record must hold
(shape), its words in a few characters (words), the stack panel's text of
it (panel), what a step's change of it says (changes) and its drawings
(figure). The trace's check, show, the stack panel, describe and figures
loop over the table (text.KINDS, which this module fills); a kind not in it
is read as opaque.
"""

from . import figures as drawn
from ..explaining.describe import describe_hash, describe_sequence, describe_tree, load_factor, pointer_notes, show_short
from .graphviz import CONTAINER_GRAPH
from .panels import CONTAINER_WORDS, flag_pieces, value_pieces
from ..text import KINDS, OWNERS, article, ordinal, parts, path_words, place_words, quoted, show, SHOWN_PARTS, SHOWN_TEXT
from ..trace import PRINTED_VALUES, elements_of, is_int, is_list, is_node, is_place, node_element, nodes_in_order, runs


class Kind:
    """A kind of value: by default a record of no fields of its own, said by its kind's name, drawn
    nowhere, its change said as its new value."""

    name = None

    def shape(self, value):  # pylint: disable=unused-argument
        """Whether VALUE holds what its kind says, of their JSON types (else it is read as opaque)."""
        return True

    def words(self, value):
        """VALUE in a few characters (text.show)."""
        return value.get("kind") or "{...}"

    def panel(self, value, stack, drawn_here, path, keys):  # pylint: disable=unused-argument
        """The stack panel's pieces of VALUE (panels.value_pieces), or None for its words."""
        return None

    def changes(self, name, old, new, context):  # pylint: disable=unused-argument
        """What a step's change of the value NAME from OLD to NEW says (describe); CONTEXT holds the
        names of the objects made with new, before and after."""
        return [f"{name} = {show(new)}"]

    def figure(self, name, value, marks):  # pylint: disable=unused-argument
        """The drawings of VALUE, held at NAME, with the iterators' MARKS: [(key, DOT source, paint,
        caption)]."""
        return []


class Container(Kind):
    """A container of elements in order, said as its elements in brackets."""

    words_name = None  # the stack panel's name of it

    def shape(self, value):
        return is_list(value.get("elements"))

    def words(self, value):
        return parts(value["elements"], "[", "]")

    def panel(self, value, stack, drawn_here, path, keys):
        words = value["type"] if self.name == "hash-table" and "type" in value else CONTAINER_WORDS[self.name]
        if not drawn_here:
            return [(f"{words} {show(elements_of(value))}", None)]
        return [(f"{words} (drawn with the containers)", None)]

    def changes(self, name, old, new, context):
        return describe_sequence(name, old, new, context)


class Chain(Container):
    """A list of linked nodes, drawn as its chain: its type's NOUN, and HOW it is linked."""

    noun = how = None

    def figure(self, name, value, marks):
        source, paint = drawn.chains_figure(f"c-{name}", [(name, value)], marks)
        held = len(value["elements"]) + value.get("more", 0)
        return [(name, source, paint, f"{name}: a {self.noun} of {held} node{'s' if held != 1 else ''}, {self.how}")]


class List(Chain):
    name, noun, how = "list", "std::list", "front to back; its header is end()"


class ForwardList(Chain):
    name, noun, how = "forward-list", "std::forward_list", "front to back, each linked to the next only"


class Vector(Container):
    """std::vector (and, below, an array): its elements at their indices, a vector of vectors as a grid."""

    name = "vector"

    def figure(self, name, value, marks):
        kind = value["kind"]
        if value["elements"] and all(isinstance(row, dict) and row.get("kind") in ("vector", "array")
                                     for row in value["elements"]):
            # A vector of vectors: a grid, a row each, as the adjacency's vectors are drawn.
            rows = value["elements"][:drawn.DRAWN]
            source, paint = drawn.chains_figure(f"c-{name}", [(f"{name}[{i}]", row) for i, row in enumerate(rows)],
                                                marks)
            held = len(value["elements"]) + value.get("more", 0)
            return [(name, source, paint, f"{name}: {'a std::vector' if kind == 'vector' else 'an array'} of {held} "
                                          f"row{'s' if held != 1 else ''}, each a vector of its own")]
        if value["elements"] and not isinstance(value["elements"][0], bool):
            source, paint = drawn.array_figure(f"c-{name}", name, value, marks)
            held = len(value["elements"]) + value.get("more", 0)
            words = f"{name}: {'a std::vector of ' if kind == 'vector' else ''}{held} element{'s' if held != 1 else ''}"
            if value.get("allocated"):
                words = f"{name}: a block of {held} element{'s' if held != 1 else ''} from new[]"
            if isinstance(value.get("capacity"), int) and value["capacity"] > held:
                words += (f"; its capacity {value['capacity']}: room for {value['capacity'] - held} more "
                          "before it moves its elements to a larger block")
            if held > drawn.DRAWN:
                words += f"; the first {drawn.DRAWN} drawn"
            return [(name, source, paint, words)]
        return []


class Array(Vector):
    """An array: a frame's own, a block from new[] (allocated), a caller's (of), a visit's flags."""

    name = "array"

    def shape(self, value):
        return is_list(value.get("elements")) and ("of" not in value or is_place(value["of"]))

    def panel(self, value, stack, drawn_here, path, keys):
        if all(isinstance(x, bool) for x in value["elements"]):
            return flag_pieces(value, stack)
        if value["elements"] and isinstance(value["elements"][0], dict):
            return [(f"{len(value['elements'])} containers", None)]
        return [(f"array {show(value['elements'])}", None)]

    def changes(self, name, old, new, context):
        if any(isinstance(x, (dict, list)) for x in new["elements"]):
            return [f"{name} is made"] if old is None else []
        # An array of plain values (a visit's flags, a block from new[]): each element that changed.
        notes = []
        old_elements = old["elements"] if isinstance(old, dict) and "elements" in old else []
        for index, flag in enumerate(new["elements"]):
            if index >= len(old_elements) or old_elements[index] != flag:
                if old_elements:
                    notes.append(f"{name}[{index}] = {show(flag)}")
        if not old_elements:
            notes.append(f"{name} = {show_short(new)}")
        return notes


class Deque(Container):
    name = "deque"

    def shape(self, value):
        return is_list(value.get("elements")) and is_int(value.get("block_size")) and runs(value.get("blocks"), "from")

    def figure(self, name, value, marks):
        numbers = {id(run): k for k, run in enumerate(value["blocks"], start=1)}
        source, paint = drawn.runs_figure(f"c-{name}", name, value, value["blocks"],
                                          lambda run: f"block {numbers[id(run)]}", marks)
        held = len(value["elements"]) + value.get("more", 0)
        blocks = len(value["blocks"])
        words = (f"{name}: a std::deque of {held} in {blocks} block{'s' if blocks != 1 else ''} of "
                 f"{value['block_size']} elements, front to back")
        if value["blocks"] and value["blocks"][0]["from"]:
            words += f"; block 1 used from its place {value['blocks'][0]['from']}, the front grows backwards"
        return [(name, source, paint, words)]


class Heap(Container):
    name = "heap"

    def shape(self, value):
        return is_list(value.get("elements")) and value.get("order") in ("less", "greater") and (
            "hole" not in value or is_int(value["hole"]) and "held" in value) and (
            "length" not in value or is_int(value["length"]))

    def figure(self, name, value, marks):
        source, paint = drawn.heap_figure(f"c-{name}", value)
        words = f"{name}: a heap ({value['order']}: {'largest' if value['order'] == 'less' else 'smallest'} on top)"
        if "hole" in value:
            words += f"; the hole at [{value['hole']}], {show(value['held'])} held aside"
        if value.get("length", len(value["elements"])) < len(value["elements"]):
            out_at = value["length"]
            words += f"; [{out_at}]: {show(value['elements'][out_at])}, the old top, which pop removes"
        if len(value["elements"]) + value.get("more", 0) > 2 ** drawn.TREE_LEVELS - 1:
            words += f"; its first {2 ** drawn.TREE_LEVELS - 1} of {len(value['elements']) + value.get('more', 0)} drawn"
        return [(name, source, paint, words)]


class Tree(Container):
    """std::set, std::map and their multi kinds: a red-black tree of nodes."""

    name = "red-black-tree"

    def shape(self, value):
        return is_int(value.get("size")) and "root" in value and is_node(value["root"]) and (
            "erasing_key" not in value or is_int(value.get("matches"))) and value.get("clearing", True) is True \
            and all(isinstance(value.get(flag, False), bool) for flag in ("placing", "discarding"))

    def words(self, value):
        return parts([node_element(node) for node in nodes_in_order(value["root"])], "{", "}")

    def changes(self, name, old, new, context):
        return describe_tree(name, old, new)

    def figure(self, name, value, marks):
        paint = drawn.tree_paint(f"c-{name}", value, name, marks)
        body = drawn.tree_dot(f"c-{name}", value, 3, width=drawn.tree_node_width(paint))
        return [(name, CONTAINER_GRAPH.format(extra="", body=" ".join(body)), paint, drawn.tree_caption(name, value))]


class HashTable(Container):
    name = "hash-table"

    def shape(self, value):
        return is_list(value.get("elements")) and is_int(value.get("size")) and is_int(value.get("buckets")) \
            and isinstance(value.get("type", ""), str) and isinstance(value.get("max_load_factor"), (int, float)) \
            and runs(value.get("chains"), "bucket") and ("rehashing" not in value or is_int(value["rehashing"]))

    def words(self, value):
        return parts([dict(element) if isinstance(element, dict) and "key" in element else element
                      for element in value["elements"]], "{", "}")

    def changes(self, name, old, new, context):
        return describe_hash(name, old, new)

    def figure(self, name, value, marks):
        bucket_runs = drawn.hash_runs(value)
        source, paint = drawn.runs_figure(f"c-{name}", name, value, bucket_runs, lambda run: (
            f"[{run['bucket']}]" if run["bucket"] is not None else "[?]"), marks)
        words = (f"{name}: a {value.get('type', 'hash table')} of {value['size']} in {value['buckets']} bucket"
                 f"{'s' if value['buckets'] != 1 else ''}, load factor {load_factor(value)} "
                 f"(at most {value['max_load_factor']:g}); each bucket's chain, front to back")
        if len(bucket_runs) < value["buckets"]:
            words += (f"; the {len(bucket_runs)} buckets with elements drawn" if len(bucket_runs) != 1 else
                      "; the one bucket with elements drawn")
        if "rehashing" in value:
            words += f"; about to rehash into {value['rehashing']} buckets"
        return [(name, source, paint, words)]


class Printed(Kind):
    """A library type that its printer lists: a pair, a tuple, an owner of one value, an adaptor."""

    name = "printed"

    def shape(self, value):
        return isinstance(value.get("type"), str) and (
            is_list(value.get("elements")) or is_list(value.get("entries")) and
            all(isinstance(e, dict) and "key" in e and "value" in e for e in value["entries"]))

    def words(self, value):
        if value["type"] in ("std::pair", "std::tuple") and "elements" in value:
            return parts(value["elements"], "(", ")")
        if value["type"] in OWNERS and "elements" in value:
            return OWNERS[value["type"]](value)
        items = value.get("elements") or [dict(entry) for entry in value.get("entries", [])]
        return parts(items, "[", "]")

    def panel(self, value, stack, drawn_here, path, keys):
        if not drawn_here:
            return [(f"{value['type']} {show(value.get('elements') or value.get('entries') or [])}", None)]
        return [(f"{value['type']} (drawn with the containers)", None)]

    def figure(self, name, value, marks):
        if not (value.get("elements") or value.get("entries")) or value["type"] in PRINTED_VALUES:
            return []
        items = value.get("elements") or value.get("entries")
        labels, words = drawn.adaptor_words(value, len(items))
        source, paint = drawn.array_figure(f"c-{name}", name, {"kind": "array", "elements": items}, [], labels)
        return [(name, source, paint, f"{name}: a {value['type']} of {len(items)}{words}")]


class Object(Kind):
    """An object of the program's own type: its members (drawn in memory, as boxes); a graph's, as the
    graph; one an outer frame holds, by its place."""

    name = "object"

    def shape(self, value):
        return "of" in value and is_place(value["of"]) or isinstance(value.get("members"), dict)

    def words(self, value):
        if "of" in value:
            return f"→ {place_words(value['of'])}"
        if value.get("constructing"):
            return "(being constructed)"
        return "{" + ", ".join(f"{name}: {show(member)}" for name, member in list(value["members"].items())[:SHOWN_PARTS]) + \
            (", …" if len(value["members"]) > SHOWN_PARTS else "") + "}"

    def panel(self, value, stack, drawn_here, path, keys):
        if value.get("constructing"):
            return [("being constructed", "i")]
        if "of" in value:
            return [(f"→ {place_words(value['of'])}", "of")]
        pieces = [("{", None)]
        for i, (name, member) in enumerate(value["members"].items()):
            inside = f"{path}.{name}" if keys is not None and path is not None else None
            shown = keys is None or inside in keys
            pieces += [(", " if i else "", None), (f"{name}: ", None)] + value_pieces(member, stack, shown, inside, keys)
        return pieces + [("}", None)]

    def changes(self, name, old, new, context):
        return [f"{name} is made"] if old is None else []

    def figure(self, name, value, marks):
        return drawn.adjacency_figure(name, value, marks)


class Pointer(Kind):
    """A pointer to an object the program made with new, or to a value a frame holds: an arrow."""

    name = "pointer"

    def shape(self, value):
        return isinstance(value.get("type"), str) and (value.get("released") is True and is_int(value.get("at"))
                                                       or is_int(value.get("to"))) and (
            "target" not in value or is_place(value["target"])) and ("step" not in value or is_int(value["step"]))

    def words(self, value):
        if value.get("released"):
            return f"a dangling {value['type']} * (its object released" + (
                f" at step {value['step']})" if "step" in value else ")")
        if "target" in value:
            return f"→ {place_words(value['target'])}"
        return f"→ {article(value['type'])} (drawn in memory)"

    def changes(self, name, old, new, context):
        return pointer_notes(name, old, new, context["names"], context["old_names"])


class Iterator(Kind):
    name = "iterator"

    def shape(self, value):
        return value.get("singular") is True or value.get("unknown") is True or is_place(value.get("of")) and (
            value.get("end") is True or is_int(value.get("position")))

    def words(self, value):
        if value.get("singular"):
            return "an iterator to nothing"
        if value.get("unknown"):
            return "an iterator to what is not drawn"
        if value.get("end"):
            return f"end() of {path_words(value['of']['path'])}"
        if "element" not in value:
            return f"the {ordinal(value['position'] + 1)} in {path_words(value['of']['path'])}"
        return f"at {show(value['element'])}, the {ordinal(value['position'] + 1)} in {path_words(value['of']['path'])}"


class Reference(Kind):
    name = "reference"

    def shape(self, value):
        return is_place(value.get("to"))

    def words(self, value):  # by its path; where it is a caller's, the frame's call says so
        return f"→ {place_words(value['to'])}"

    def panel(self, value, stack, drawn_here, path, keys):
        return [(("→ ", place_words(value["to"])), "of")]


class String(Kind):
    """A string longer than a step keeps: its first part and its length."""

    name = "string"

    def shape(self, value):
        return isinstance(value.get("text"), str) and is_int(value.get("length"))

    def words(self, value):
        return f"{quoted(value['text'][:SHOWN_TEXT])[:-1]}…\" ({value['length']} bytes)"


class Thread(Kind):
    name = "thread"

    def shape(self, value):
        return isinstance(value.get("joinable"), bool)

    def words(self, value):
        return "a thread" + (", joinable" if value.get("joinable") else "")

    def panel(self, value, stack, drawn_here, path, keys):
        return [(f"std::thread, {'joinable' if value['joinable'] else 'not joinable'}: not drawn", "opaque")]


class Opaque(Kind):
    """A value not drawn: its type, and why."""

    name = "opaque"

    def shape(self, value):
        return isinstance(value.get("type"), str) and isinstance(value.get("text", ""), str)

    def words(self, value):
        # The recorder's own words of a pointer it does not follow say why; gdb's text is not shown.
        own = value.get("text", "").startswith("a pointer")
        return f"{value['type']}: {value['text']}" if own else f"{value['type']}: not drawn"

    def panel(self, value, stack, drawn_here, path, keys):
        return [(f"{value['type']}: not drawn" + (f" ({value['text']})" if value.get("text") else ""), "opaque")]


class Unset(Kind):
    """A local declared without a value, until a line that names it has run."""

    name = "unset"

    def shape(self, value):
        return isinstance(value.get("type"), str)

    def words(self, value):
        return "no value yet"

    def panel(self, value, stack, drawn_here, path, keys):
        return [("no value yet: declared without one", "i")]

    def changes(self, name, old, new, context):
        return [f"{name} is declared without a value"]


KINDS.update((kind.name, kind) for kind in (
    Object(), List(), Vector(), Array(), Heap(), Tree(), Deque(), ForwardList(), HashTable(), Thread(), Printed(),
    Iterator(), Reference(), String(), Pointer(), Opaque(), Unset()))
