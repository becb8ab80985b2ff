# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""The stills: one screen of a run's page, as a learner sees it at 1366 px
wide, drawn as one standalone SVG: at the telling step, and predict mode's
question and its verdict. Drawn from the page's own data, so that a still
shows what the page shows.
"""

import textwrap
import xml.etree.ElementTree as ET

from ..explaining.describe import frame_call
from .graphviz import SVG, serialise
from .panels import PANEL, STEP, drawing_css, library_numbers, paint_at, step_row, value_text
from ..text import lines_words, quoted, strip_templates, xml_safe
from ..trace import CONTAINER_KINDS

# The values the still's stack leaves out of the innermost frame's list: what the drawings show, and
# objects, which hold them.
NOT_LISTED = set(CONTAINER_KINDS) | {"object"}

SCREEN_WIDTH = 1366
LEFT_WIDTH = 560  # the source, the stack and the output; the drawings to their right
LINE = 15  # the height of a line of text
SOURCE_LINES = 15  # the lines of the source shown, the marked one among the middle ones
CODE_CHARS = 64  # a source line is cut after this many characters
PANEL_CHARS = 80  # a line of the stack or the output is broken before this many
DRAWING_SCALE = 4 / 3  # dot's points as the page shows them, in pixels


def svg_text(x, y, text, cls=None, **attributes):
    element = ET.Element(f"{{{SVG}}}text", {"x": f"{x:.0f}", "y": f"{y:.0f}", **({"class": cls} if cls else {}),
                                            **attributes})
    element.text = xml_safe(text)
    return serialise(element)


def svg_rect(x, y, width, height, cls):
    return f'<rect x="{x:.0f}" y="{y:.0f}" width="{width:.0f}" height="{height:.0f}" class="{cls}"/>'


def wrapped(text, chars):
    """TEXT in lines of at most CHARS characters, broken at spaces only."""
    return textwrap.wrap(text, chars, break_long_words=False, break_on_hyphens=False)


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
    for panel in row[STEP["panels"]]:
        layout, paint, caption = panel[PANEL["layout"]], panel[PANEL["paint"]], panel[PANEL["caption"]]
        changed = panel[PANEL["changed"]:]
        root = ET.fromstring(data["layouts"][layout])
        by_id = {element.get("id"): element for element in root.iter() if element.get("id")}
        for element_index, class_index, lines, *_ in paint_at(data["paints"], paint):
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
    step, row = trace["steps"][number], step_row(data, number)
    spans = {int(line): span for line, span in data["spans"].items()}
    parts = [svg_text(8, 20, heading, "heading")]
    y = 20
    for line in wrapped(data["notes"][row[STEP["note"]]], 190):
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
    ran = row[STEP["ran"]]
    ran_first, ran_last = spans.get(ran, (ran, ran)) if ran else (0, -1)
    ran_lines = set(range(ran_first, ran_last + 1))
    start = max(1, min(first - SOURCE_LINES // 2, len(source) - SOURCE_LINES))
    lines = []
    for n in range(start, min(len(source), start + SOURCE_LINES) + 1):
        text = source[n - 1] if n <= len(source) else ""
        if len(text) > CODE_CHARS:
            text = text[:CODE_CHARS - 1] + "…"
        mark = "▶" if n == first else "│" if first < n <= last else "✓" if n in ran_lines else \
            "↳" if n in row[STEP["callers"]] else " "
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
            words = " → ".join(strip_templates(call) for call in frame.get("calls", [frame["function"]]))
            lines.append((f"{'▶' if current else ' '} {item}. {words}, in the library", "frame current" if current else "frame"))
            lines += [(f"      {words}: {value}", "variable") for words, value in library_numbers(frame, step)]
            continue
        lines.append((f"{'▶' if current else ' '} {item}. {frame_call(frame)} {lines_words(frame['line'], spans)}",
                      "frame current" if current else "frame"))
        if frame is innermost:
            # Its plain values; the containers are drawn on the right.
            named = [(name, value) for name, value in list(frame["args"].items()) + list(frame.get("locals", {}).items())
                     if name != "this" and not (isinstance(value, dict) and value.get("kind") in NOT_LISTED
                                                and not value.get("of"))]
            lines += [(f"      {name} = {value_text(value, frames)}", "variable") for name, value in named[:6]]
    if not frames:
        lines.append(("  (empty: main has returned)", "frame"))
    panel, y = still_panel(8, y + 8, "The call stack, outermost first", lines, LEFT_WIDTH)
    parts.append(panel)
    output = trace.output_at(step)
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


STILL_CSS = (".asks { fill: #eef6ff; stroke: #0057b8; } .band.current { fill: #ffe08a; } .band.ran { fill: #e6f4ea; } .status { font-size: 12px; fill: #111; } .title { font-size: 13px; font-weight: bold; }"
             " .panel { fill: none; stroke: #ccc; } .code, .output { font-family: 'DejaVu Sans Mono', monospace;"
             " font-size: 12px; white-space: pre; text-anchor: start; } .code.current { font-weight: bold; fill: #5a3d00; }"
             " .code.ran { fill: #1a7f37; } .frame, .variable { font-size: 12px; text-anchor: start; white-space: pre; }"
             " .frame.current { font-weight: bold; } .caption, .title, .status, .heading { text-anchor: start; }"
             " .output { fill: #111; } .question { font-size: 13px; font-weight: bold; fill: #4a2c6b; text-anchor: start; }"
             " .choice { font-size: 12px; text-anchor: start; white-space: pre; }"
             " .right { font-size: 13px; font-weight: bold; fill: #1a7f37; text-anchor: start; }"
             " .wrong { font-size: 13px; font-weight: bold; fill: #b00020; text-anchor: start; }")


def still(run, data, title):
    """The telling step of the run as one screen of its page; TITLE names the source's file."""
    trace = run.trace
    number, words = run.telling
    return screen(trace, data, number, f"{trace['program']}, step {number + 1} of {len(trace['steps'])}: {words}", title)


def predict_stills(run, data, title):
    """Predict mode in two screens: a question as the page asks it, at the question nearest the
    telling step among those with choices (else the first), and its verdict, with the step that
    settles it. None for a run that asks nothing."""
    trace = run.trace
    asked = run.questions
    if not asked:
        return None
    telling, _ = run.telling
    with_choices = [q for q in asked if "choices" in q] or asked
    q = min(with_choices, key=lambda q: abs(q["ask"] - telling))
    total = len(trace["steps"])
    if "choices" in q:
        options = wrapped("   ".join(f"[{k + 1}] {choice}" for k, choice in enumerate(q["choices"])), 150)
        said = q["choices"][q["answer"]]
    else:
        options = ["[ the text, typed exactly, spaces included; a line end as \\n ]"]
        said = quoted(q["text"])
    question = screen(trace, data, q["ask"],
                      f"{trace['program']} in predict mode, step {q['ask'] + 1} of {total}: it asks before it goes on",
                      title, [(q["prompt"], "question")] + [(line, "choice") for line in options])
    verdict = screen(trace, data, q["settle"],
                     f"{trace['program']} in predict mode, step {q['settle'] + 1} of {total}: the answer {said}, "
                     "checked against the run, and the step that settles it",
                     title, [(q["prompt"], "question"), (f"Right: {q['reason']}.", "right"),
                             ("predicted right 1 of 1", "choice")])
    return question, verdict




def make(run, data, title):
    """The stills of RUN by the end of their file names: -step.svg, the telling step; -question.svg
    and -verdict.svg, predict mode's question and its verdict, for a run that asks one. DATA is the
    page's; TITLE names the source's file."""
    stills = {"-step.svg": still(run, data, title)}
    predicting = predict_stills(run, data, title)
    if predicting:
        stills["-question.svg"], stills["-verdict.svg"] = predicting
    return stills
