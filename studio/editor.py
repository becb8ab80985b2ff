# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The compiler's diagnostics as marks in the editor: each error and
warning at its line and column, counted as the editor counts them (UTF-16
units, from g++'s byte column: its display column is wrong after a tab or
any character beyond ASCII), with its notes; one inside a library header
marked where the program's own code led to it; every mark at least one
character of its line wide.
"""

PROGRAM = "main.cpp"  # the program's own file, as the recorder names it in the diagnostics
# The kinds of g++'s diagnostics that are marked, as the editor's severities: a fatal error (a header
# that is not there) is an error that ends the build.
SEVERITY = {"error": "error", "fatal error": "error", "warning": "warning"}


def utf16_column(line_text, byte_column):
    """The editor's column (from 0) of the 1-based BYTE_COLUMN of LINE_TEXT."""
    data = line_text.encode("utf-8", "surrogateescape")[:max(0, byte_column - 1)]
    text = data.decode("utf-8", "replace")
    return sum(2 if ord(char) > 0xFFFF else 1 for char in text)


def in_program(location):
    return isinstance(location, dict) and location.get("file") == PROGRAM and isinstance(location.get("line"), int)


def program_location(diagnostic):
    """The first location of DIAGNOSTIC in the program: its own, else its notes' (an error inside a
    library header, reached from the program)."""
    for location in diagnostic.get("locations") or []:
        if in_program(location.get("caret")):
            return location
    for child in diagnostic.get("children") or []:
        found = program_location(child)
        if found:
            return found
    return None


def marks(diagnostics, source):
    """The editor's marks of g++'s JSON DIAGNOSTICS of SOURCE: [{line, ch, end_line, end_ch, severity,
    message}], lines from 0; the notes joined to their diagnostic's message."""
    lines = source.split("\n")
    out = []
    for diagnostic in diagnostics if isinstance(diagnostics, list) else []:
        if not isinstance(diagnostic, dict) or diagnostic.get("kind") not in SEVERITY:
            continue
        location = program_location(diagnostic)
        if location is None:
            continue
        caret, finish = location["caret"], location.get("finish")
        line = caret["line"] - 1
        text = lines[line] if 0 <= line < len(lines) else ""
        start = utf16_column(text, caret.get("byte-column", 1))
        if in_program(finish) and finish["line"] == caret["line"]:
            end = utf16_column(text, finish.get("byte-column", 1) + 1)
        else:
            end = start + 1
        width = utf16_column(text, len(text.encode("utf-8", "surrogateescape")) + 1)
        if start >= width > 0:
            # Past the line's last character (a ';' missing at its end): its last character, so that the
            # mark can be seen.
            start, end = width - 1, width
        message = str(diagnostic.get("message", ""))
        for child in diagnostic.get("children") or []:
            where = child.get("locations") or [{}]
            at = where[0].get("caret") if isinstance(where[0], dict) else None
            place = f" (line {at['line']})" if in_program(at) else ""
            message += f"\nnote{place}: {child.get('message', '')}"
        out.append({"line": line, "ch": start, "end_line": line, "end_ch": max(end, start + 1),
                    "severity": SEVERITY[diagnostic["kind"]], "message": message})
    return out
