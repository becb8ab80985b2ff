# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Traces with values that break their kind's shape, for the checks that the
page maker and the page take each as not drawn: a value of each kind the
format allows, and each with a required field dropped, with a field of the
wrong JSON type, and a kind that does not exist.
"""

import json

PLACE = {"frame": 0, "path": "l"}
NODE = {"key": 1, "colour": "black", "left": None, "right": None}
# (kind, a sound value, its required fields)
SOUND = [
    ("object", {"kind": "object", "members": {"n": 1}}, ["members"]),
    ("list", {"kind": "list", "elements": [1, 2]}, ["elements"]),
    ("vector", {"kind": "vector", "elements": [1, 2]}, ["elements"]),
    ("array", {"kind": "array", "elements": [3, 4]}, ["elements"]),
    ("heap", {"kind": "heap", "order": "less", "elements": [5, 1]}, ["order", "elements"]),
    ("red-black-tree", {"kind": "red-black-tree", "size": 1, "root": NODE}, ["size", "root"]),
    ("deque", {"kind": "deque", "elements": [1, 2], "block_size": 128, "blocks": [{"from": 127, "count": 1},
                                                                               {"from": 0, "count": 1}]},
     ["elements", "block_size", "blocks"]),
    ("forward-list", {"kind": "forward-list", "elements": [3, 1]}, ["elements"]),
    ("hash-table", {"kind": "hash-table", "type": "std::unordered_set", "size": 2, "buckets": 13,
                    "max_load_factor": 1.0, "elements": [14, 1], "chains": [{"bucket": 1, "count": 2}]},
     ["elements", "size", "buckets", "max_load_factor", "chains"]),
    ("thread", {"kind": "thread", "joinable": False}, ["joinable"]),
    ("printed", {"kind": "printed", "type": "std::deque", "elements": [1]}, ["type", "elements"]),
    ("iterator", {"kind": "iterator", "of": PLACE, "position": 0, "element": 1}, ["of", "position"]),
    ("reference", {"kind": "reference", "to": PLACE}, ["to"]),
]


def wrong_type(value):
    """A value of another JSON type than VALUE's."""
    return "x" if not isinstance(value, str) else 7


def broken():
    """Each broken value by a name for it: (name, value)."""
    out = []
    for kind, value, fields in SOUND:
        for field in fields:
            out.append((f"{kind.replace('-', '_')}_without_{field}", {k: v for k, v in value.items() if k != field}))
            out.append((f"{kind.replace('-', '_')}_{field}_mistyped", dict(value, **{field: wrong_type(value[field])})))
    out.append(("unknown_kind", {"kind": "hashed-trie", "elements": [1]}))
    out.append(("kind_not_a_string", {"kind": 3}))
    return out


def trace_text(values, program="malformed", out="done\n", source="int main() {\n  return 0;\n}\n"):
    """A trace of two steps of main whose locals are VALUES (name -> value): the program's first line,
    then its last, which writes OUT; SOURCE is the program's."""
    def step(event, line, out):
        return {"event": event, "line": line, "out": out, "written": len(out),
                "stack": [{"function": "main", "id": 1, "line": line, "args": {}, "locals": values}]}
    steps = [step("call", 1, ""), step("line", 2, out)]
    header = {"program": program, "recorded_with": {"gdb": "none", "gcc": "none"}, "outcome": "ended",
              "source": source}
    lines = ["{"] + [f"{json.dumps(key)}: {json.dumps(value)}," for key, value in header.items()]
    lines += ['"steps": [', ",\n".join(json.dumps(item) for item in steps), "]", "}"]
    return "\n".join(lines) + "\n"
