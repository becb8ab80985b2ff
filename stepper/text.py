# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The text every view shares: how a value is said in a few characters, how
a function's name is shortened, how bytes that are not UTF-8 are carried and
shown, a run's name, and the source's statements over several lines.
"""

import bisect
import itertools
import json
import re

# A program's name, or a what-if's: its program's name, "+" and its own.
NAME_PATTERN = re.compile(r"[A-Za-z0-9_-]+(\+[A-Za-z0-9_-]+)?")
NAME_RULE = "one word of letters, digits, '-' and '_' (a what-if's: its program's, '+' and its own)"

# A byte that is not UTF-8 is carried as a lone surrogate, U+DC80 to U+DCFF (Python's surrogateescape).
SURROGATE = re.compile(r"[\ud800-\udfff]")
ESCAPED_BYTE = re.compile(r"[\udc80-\udcff]")


def decode_bytes(data):
    """Bytes as text: UTF-8, and each byte that is not as a lone surrogate (U+DC80 to U+DCFF)."""
    return data.decode("utf-8", errors="surrogateescape")


def json_escapes(text):
    """TEXT, JSON already, with each lone surrogate written as its escape, so that it is valid UTF-8."""
    return SURROGATE.sub(lambda m: f"\\u{ord(m.group()):04x}", text)


def json_text(value, **options):
    """VALUE as JSON text that is valid UTF-8: a lone surrogate is written as its escape."""
    return json_escapes(json.dumps(value, ensure_ascii=False, **options))


def byte_escapes(text, form="\\x{:02x}"):
    """TEXT with each byte that is not UTF-8 written in FORM, given the byte: \\xNN by default."""
    return ESCAPED_BYTE.sub(lambda m: form.format(ord(m.group()) - 0xdc00), text)


def xml_safe(text):
    """TEXT with what XML cannot hold as U+FFFD: a lone surrogate, and every control character but
    the tab and the line end."""
    return re.sub(r"[\ud800-\udfff\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]", "\ufffd", text)


def strip_templates(name):
    """NAME without its template arguments and its parameters: std::__push_heap<...>(...) is
    std::__push_heap, std::operator<< <std::char_traits<char> >(...) std::operator<<. An operator's own
    characters (operator<<) and "(anonymous namespace)" stay."""
    out, depth, i = "", 0, 0
    while i < len(name):
        operator = re.match(r"operator\s*(<<=|>>=|<<|>>|<=>|<=|>=|->\*?|<|>|\(\)|\[\])", name[i:]) \
            if depth == 0 and name.startswith("operator", i) else None
        if operator:
            out += operator.group()
            i += operator.end()
            continue
        char = name[i]
        if depth == 0 and name.startswith("(anonymous namespace)", i):
            out += "(anonymous namespace)"
            i += len("(anonymous namespace)")
            continue
        if char == "(" and depth == 0:
            break
        if char == "<":
            depth += 1
        elif char == ">":
            depth -= 1
        elif depth == 0:
            out += char
        i += 1
    return out.rstrip()  # the space gdb writes between an operator and its template's arguments


def last_name(function):
    """A function's last name, without its scopes, template arguments and parameters."""
    return strip_templates(function).split("::")[-1]


def is_constructor(function):
    """Whether FUNCTION names a constructor: its last two names are the same (Graph::Graph)."""
    parts = strip_templates(function or "").split("::")
    return len(parts) >= 2 and parts[-1] == parts[-2]


def short_type(name):
    """A library type's name without its template arguments and inline namespaces:
    std::__cxx11::list<int, std::allocator<int> > is std::list."""
    return strip_templates(name).replace("std::__cxx11::", "std::").replace("std::__debug::", "std::")


def ordinal(n):
    """N as an ordinal number: 1st, 2nd, 3rd, 4th, 11th, 21st."""
    suffix = "th" if 10 <= n % 100 <= 20 else {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
    return f"{n}{suffix}"


SHOWN_TEXT = 120  # the characters of a string that show gives, and how many it holds in all past them

# The kinds of value a trace holds, by name: their words, shapes, panels, changes and drawings (kinds.py,
# which fills the table when the package is loaded).
KINDS = {}


def quoted(text):
    """TEXT in double quotes, as JSON writes it, with each byte that is not UTF-8 as \\xNN."""
    return re.sub(r"\\udc([89a-f][0-9a-f])", r"\\x\1", json.dumps(text))


def article(noun):
    """NOUN with its indefinite article: an int, a Cell."""
    return f"{'an' if noun[:1].lower() in 'aeiou' else 'a'} {noun}"


def show(value):
    """VALUE in a few characters: a number, a quoted string, a container's kind and size."""
    if type(value) is int:  # the most common, first
        return str(value)
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        if len(value) > SHOWN_TEXT:
            return f"{quoted(value[:SHOWN_TEXT])[:-1]}…\" ({len(value)} characters)"
        return quoted(value)
    if value is None:
        return "null"
    if isinstance(value, dict):
        kind = KINDS.get(value.get("kind"))
        if kind is not None:
            return kind.words(value)
        if "key" in value and "kind" not in value:  # a map's entry, a node held aside
            return f"{show(value['key'])}: {show(value['value'])}" if "value" in value else show(value["key"])
        return value.get("kind") or "{...}"
    if isinstance(value, list):
        return "[" + ", ".join(show(item) for item in value) + "]"
    return str(value)


SHOWN_PARTS = 8  # the elements or members of a value inside another that show gives, then how many more


def parts(items, opening, closing):
    """ITEMS, each shown, between OPENING and CLOSING: at most SHOWN_PARTS, then how many more."""
    shown = [show(item) for item in items[:SHOWN_PARTS]]
    if len(items) > SHOWN_PARTS:
        shown.append(f"… {len(items) - SHOWN_PARTS} more")
    return opening + ", ".join(shown) + closing


def pointee(value):
    """What a smart pointer VALUE owns, in a few characters: "→ 7", or the place of one another holds."""
    if not value["elements"]:
        return "null"
    owned = value["elements"][0]
    if isinstance(owned, dict) and owned.get("kind") == "object" and "of" in owned:
        return f"→ the same as {path_words(owned['of']['path'])}"
    return "→ " + show(owned)


# A value that holds one other or none, said by what it holds.
OWNERS = {
    "std::optional": lambda v: show(v["elements"][0]) if v["elements"] else "empty (std::nullopt)",
    "std::unique_ptr": pointee,
    "std::shared_ptr": lambda v: pointee(v) + (f", {v['owners']} owner{'s' if v['owners'] != 1 else ''}"
                                               if isinstance(v.get("owners"), int) else ""),
}


def place_words(place):
    """Where a value that stands for another is: its path, or an object made with new (whose place is
    "@ADDRESS", drawn in memory)."""
    path = str(place.get("path", "?"))
    return "an object made with new (drawn in memory)" if path.startswith("@") else path_words(path)


# An element of a set, a map or an unordered container in a path, by its place in the container's
# order ([#N], the N-th from 0), and which part of a map's element it is: C++ names such an element by
# its key, so m[2] would say another element than the third.
ELEMENT_AT = re.compile(r"\[#(\d+)\](\.first|\.second)?(?![\w])")


def path_words(path):
    """PATH as a learner reads it: each element of a set or a map (ELEMENT_AT) said by its place in the
    container ("the value of the 3rd in m"); any other part as C++ writes it. At most ELEMENTS_SAID
    such elements, from the left, the rest as written: a path read from a trace is untrusted text."""
    words, last = "", 0
    for found in itertools.islice(ELEMENT_AT.finditer(path), ELEMENTS_SAID):
        part = {".first": "the key of ", ".second": "the value of "}.get(found.group(2), "")
        words = f"{part}the {ordinal(int(found.group(1)) + 1)} in {words}{path[last:found.start()]}"
        last = found.end()
        if last < len(path):
            words = f"({words})"
    return words + path[last:]


ELEMENTS_SAID = 8  # a map of maps of ... of maps, eight deep


def nodes_in_order(node):
    """The nodes of a red-black tree's NODE, in key order."""
    if node is None:
        return []
    return nodes_in_order(node["left"]) + [node] + nodes_in_order(node["right"])


def node_element(node):
    """What an iterator at a tree's NODE designates: its key, or a map's key and value."""
    return {"key": node["key"], "value": node["value"]} if "value" in node else node["key"]


def flags_text(flags):
    """An array of flags in one short word: [TFF.] (T set, F clear)."""
    return "[" + "".join("T" if item is True else "F" if item is False else "." for item in flags) + "]"


# A line whose code ends in one of these ends its statement (or opens or closes a block); so does a
# label, a case or an access specifier. Any other line of code goes on into the next.
STATEMENT_ENDS = (";", "{", "}")
LABEL = re.compile(r"^\s*(case\b.*|default|public|private|protected|[A-Za-z_]\w*)\s*:$")
# A brace that opens a list of values ("= {", "return {", "f({"), not a block: its statement goes on.
OPENS_LIST = re.compile(r"(=|\(|,|\{|\breturn)\s*\{$")
LITERAL = re.compile(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')


def source_lines(source):
    """The lines of SOURCE (its text) as the compiler numbers them: split at each line feed alone."""
    lines = source.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def statement_spans(source):
    """The statements of SOURCE (its text) that stand over several lines: {line: (first, last)} for
    each line of each, numbered from 1. A line of code that does not end in ';', '{' or '}' (nor is a
    label) goes on into the next line of code; comments and blank lines between are part of it."""
    spans, first, block_comment = {}, None, False
    for number, line in enumerate(source_lines(source), start=1):
        code = LITERAL.sub('""', line)
        if block_comment:
            if "*/" not in code:
                continue
            code, block_comment = code.split("*/", 1)[1], False
        code = re.sub(r"/\*.*?\*/", " ", code)
        if "/*" in code:
            code, block_comment = code.split("/*", 1)[0], True
        code = code.split("//", 1)[0].strip()
        if not code or (code.startswith("#") and first is None):
            continue
        if first is None:
            first = number
        if code.endswith(STATEMENT_ENDS) and not OPENS_LIST.search(code) or LABEL.match(code):
            if number > first:
                for inside in range(first, number + 1):
                    spans[inside] = (first, number)
            first = None
    return spans


def code_lines(source):
    """The lines of SOURCE with their comments and literals blanked ("" and '' left), numbered from 1."""
    out, block_comment = [], False
    for line in source_lines(source):
        code = LITERAL.sub('""', line)
        if block_comment:
            if "*/" not in code:
                out.append("")
                continue
            code, block_comment = code.split("*/", 1)[1], False
        code = re.sub(r"/\*.*?\*/", " ", code)
        if "/*" in code:
            code, block_comment = code.split("/*", 1)[0], True
        out.append(code.split("//", 1)[0])
    return out


LOOP_START = re.compile(r"^\s*(?:\}\s*)?(for|while)\s*\(")


def loop_ranges(source):
    """The loops of SOURCE that a pass can be told by, a for or a while (not a do's closing while):
    [head, last] for each, the line of its head and the last line of its body, by their numbers."""
    lines = code_lines(source)
    text = "\n".join(lines)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line) + 1)
    line_of = lambda offset: bisect.bisect_right(starts, offset)  # noqa: E731  (numbered from 1)
    loops = []
    for number, line in enumerate(lines, start=1):
        found = LOOP_START.match(line)
        if not found or line.lstrip().startswith("}") and line.rstrip().endswith(";"):
            continue
        at, depth = starts[number - 1] + found.end(), 1
        while at < len(text) and depth:  # to the end of its head's parentheses
            depth += {"(": 1, ")": -1}.get(text[at], 0)
            at += 1
        rest = text[at:].lstrip()
        body = len(text) - len(rest)
        if rest.startswith("{"):
            at, depth = body + 1, 1
            while at < len(text) and depth:
                depth += {"{": 1, "}": -1}.get(text[at], 0)
                at += 1
            loops.append([number, line_of(at - 1)])
        elif rest.startswith(";"):
            loops.append([number, number])  # a loop without a body
        else:
            end = text.find(";", body)
            loops.append([number, line_of(end if end >= 0 else len(text) - 1)])
    return loops


def lines_words(line, spans):
    """"line N", or "lines N–M" for a statement over several lines (SPANS: statement_spans)."""
    span = (spans or {}).get(line)
    return f"lines {span[0]}–{span[1]}" if span else f"line {line}"
