#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Opens a program's step-through page in headless Chromium, copied alone
into an empty folder and opened through file://, and checks what it shows.

    check_page.py PAGE TRACE EXPECTED SCREENSHOT

It must load with no console error and request nothing beyond itself; End
shows exactly the expected output in #stdout, Home an empty one and "step 1
of M"; each arrow key moves one step, whatever has the focus; at three steps
of the trace the marked line and the stack are the trace's. SCREENSHOT gets
the page at its telling step, to look at.
"""

import ctypes
import json
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import stepper  # noqa: E402
from stepper import trace as traces  # noqa: E402
from stepper.drawing.page import page_data  # noqa: E402
from stepper.drawing.panels import PANEL_FIELDS, STEP_FIELDS  # noqa: E402
from stepper.text import show  # noqa: E402


LIBC = ctypes.CDLL(None, use_errno=True) if os.name == "posix" else None  # loaded before a fork, not in it
PR_CAPBSET_DROP, CAP_SYS_NICE = 24, 23  # from <linux/prctl.h> and <linux/capability.h>


def without_raised_priority():
    """Run in the browser's driver as it starts: takes from it, and from the browser it starts, the
    capability to raise a process's priority, which Chromium started as root takes for its drawing
    threads (nice -8), so that it ran ahead of the recordings of the tests beside it, whose builds and
    layouts have limits of their own."""
    LIBC.prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0)


def browser(profile, logs=True):
    """Headless Chromium with a fresh profile and no network of its own, at the priority of the tests;
    LOGS keeps the console's messages and the requests, to read."""
    options = webdriver.ChromeOptions()
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    if binary:
        options.binary_location = binary
    for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1100",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium does not start as root with its sandbox
    if logs:
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    root = hasattr(os, "geteuid") and os.geteuid() == 0
    service = Service(executable_path=shutil.which("chromedriver"),
                      popen_kw={"preexec_fn": without_raised_priority} if root else {})
    return webdriver.Chrome(service=service, options=options)


class Failures(list):
    def check(self, condition, message):
        if not condition:
            self.append(message)


def answer_key(q, choice):
    """The digit that chooses CHOICE of the question Q: the choice itself where every choice is a
    digit, else its number in the list."""
    by_value = all(len(value) == 1 and value.isdigit() for value in q["values"])
    return q["values"][choice] if by_value else str(choice + 1)


def step_label(driver):
    """The step the page says it shows ("step N of M"), read in one call to the browser."""
    return driver.execute_script("return document.getElementById('step').innerText")


def stdout_bytes(driver):
    return driver.execute_script("return document.getElementById('stdout').textContent")


# Moves to step arguments[0] (from 1) with the slider, as a script's start.
MOVE = """
const slider = document.getElementById("slider");
slider.value = arguments[0];
slider.dispatchEvent(new Event("input"));
"""


# As a user sees it: shown (not hidden by its styles, nor by those of what holds it), and its rendered
# text, a no-break space as a space; hidden, no text.
SEEN_HELPER = """
const seen = (e) => e.checkVisibility({opacityProperty: true, visibilityProperty: true});
const seenText = (e) => seen(e) ? e.innerText.replace(/\\u00a0/g, " ") : "";
"""


# Moves to step arguments[0] (from 1; null: stays) with the slider, then reads what the page shows, in
# one call to the browser: the step it says, the lines marked, the frames and their arguments' texts,
# the output, what is marked current ([tag, class]) and the output's end mark's classes.
SHOWN = SEEN_HELPER + """
if (arguments[0] !== null) {
""" + MOVE + """
}
const marked = [...document.querySelectorAll(".ln.current")];
return {
  label: document.getElementById("step").innerText,
  lines: marked.map((e) => e.getAttribute("data-line")),
  first: marked.length ? marked[0].getAttribute("aria-current") : null,
  functions: [...document.querySelectorAll("#stack li.frame")].map((e) => e.getAttribute("data-function")),
  args: [...document.querySelectorAll("#stack li.frame > .args")].map(seenText),
  stdout: document.getElementById("stdout").textContent,
  current: [...document.querySelectorAll('[aria-current="true"]')].map((e) => [e.tagName.toLowerCase(),
                                                                               e.getAttribute("class")]),
  end: document.querySelector("#stdout .end").getAttribute("class"),
};
"""


def shown_at(driver, number=None):
    """What the page shows (SHOWN's dict) at step NUMBER (from 1), moved to with the slider; where it is
    without NUMBER."""
    return driver.execute_script(SHOWN, None if number is None else str(number))


def settled_address(driver, wanted, seconds=3):
    """The page's address (its hash) once WANTED holds of it, or as it is after SECONDS: the page follows
    the step in its address a moment after drawing it."""
    end = time.monotonic() + seconds
    while True:
        address = driver.execute_script("return location.hash")
        if wanted(address) or time.monotonic() > end:
            return address
        time.sleep(0.05)


def paint_at(paints, index):
    """The paint PAINTS[INDEX] whole: one kept as its changes to another ({"b": that one's index,
    "d": [[place, element], ...]}) is that one with them put in."""
    paint = paints[index]
    if isinstance(paint, list):
        return paint
    whole = list(paint_at(paints, paint["b"]))
    for place, element in paint["d"]:
        whole[place] = element
    return whole


def go_to(driver, number):
    """Moves to step NUMBER (from 1) with the slider."""
    driver.execute_script(MOVE, str(number))


# Window sizes as Chromium's --window-size gives them: a laptop's, a desktop's, the smallest the layout
# is for.
WINDOWS = [(1366, 768), (1920, 1080), (1280, 720)]

# For every step, the steps at which each thing is out of view: the marked line (inside the source
# panel, and the element at its centre is itself), the innermost frame (inside the stack panel; the
# end has none), every drawing (inside the drawings panel), the output and its end, the newest of it
# (inside the output's panel); and whether the page scrolled.
IN_VIEW_HELPER = """
// An EMPTY element (the output's end mark after a line end) has no width, but a place all the same.
const inView = (element, panel, empty) => {
  const r = element.getBoundingClientRect(), p = (panel || element).getBoundingClientRect();
  return (r.width > 0 || empty) && r.top >= Math.max(0, p.top) - 0.5 && r.left >= Math.max(0, p.left) - 0.5 &&
    r.bottom <= Math.min(innerHeight, p.bottom) + 0.5 && r.right <= Math.min(innerWidth, p.right) + 0.5;
};
"""
IN_VIEW = IN_VIEW_HELPER + """
const total = Number(document.getElementById("slider").max);
const bad = {line: [], frame: [], drawings: [], stdout: [], scrolled: []};
for (let i = 0; i < total; i++) {
  window.showStep(i);
  const line = document.querySelector(".ln.current");
  const lineBox = line && line.getBoundingClientRect();
  const hit = line && document.elementFromPoint(lineBox.left + lineBox.width / 2, lineBox.top + lineBox.height / 2);
  if (!line || !inView(line, document.getElementById("source")) || !hit || !(hit === line || line.contains(hit)))
    bad.line.push(i + 1);
  const frame = document.querySelector("#stack li.current");
  const ended = document.querySelectorAll("#stack li.frame").length === 0;
  if (!ended && (!frame || !inView(frame, document.getElementById("stack").parentElement))) bad.frame.push(i + 1);
  const panel = document.getElementById("drawings").parentElement;
  if (![...document.querySelectorAll("#drawings figure")].every((f) => inView(f, panel))) bad.drawings.push(i + 1);
  const stdout = document.getElementById("stdout");
  if (!inView(stdout) || !inView(stdout.querySelector(".end"), stdout, true)) bad.stdout.push(i + 1);
  if (scrollX !== 0 || scrollY !== 0) bad.scrolled.push(i + 1);
}
return bad;
"""
# Clicks the drawn vertex (by its number) or node (by a text it shows) that stands for an answer, in the
# drawing of the container asked about.
CLICK_ANSWER = """
const [kind, value, label, on] = arguments;
const asked = (figure) => on === figure.dataset.name || on.startsWith(figure.dataset.name + "[") ||
  on.startsWith(figure.dataset.name + ".");
const shape = kind === "next-vertex" ? document.getElementById("g-v" + value) :
  [...document.querySelectorAll("#drawings figure")].filter(asked).flatMap((f) => [...f.querySelectorAll("g.node")])
    .find((g) => [...g.querySelectorAll("text")].some((t) => t.textContent.trim() === label));
if (!shape) return false;
shape.dispatchEvent(new MouseEvent("click", {bubbles: true}));
return true;
"""
# A click on a node of another drawing than the one named (arguments[0]) that shows one of the choices
# (arguments[1]): the drawing and the text clicked, or null where there is none.
CLICK_ELSEWHERE = """
const [on, choices] = arguments;
for (const figure of document.querySelectorAll("#drawings figure")) {
  const name = figure.dataset.name;
  if (on === name || on.startsWith(name + "[") || on.startsWith(name + ".")) continue;
  for (const g of figure.querySelectorAll("g.node")) {
    const text = [...g.querySelectorAll("text")].map((t) => t.textContent.trim()).find((t) => choices.includes(t));
    if (text !== undefined) {
      g.dispatchEvent(new MouseEvent("click", {bubbles: true}));
      figure.classList.remove("enlarged");  // what a click on a drawing does, when it answers nothing
      return `${text} in ${name}`;
    }
  }
}
return null;
"""
# The texts of the drawings' nodes wider than their boxes, at each of the page's arguments[0] steps:
# [step, the text].
TEXTS_OUTSIDE = """
const out = [];
for (let i = 0; i < arguments[0]; i++) {
  window.showStep(i);
  for (const g of document.querySelectorAll("#drawings g.node")) {
    const shape = g.querySelector("path, polygon, ellipse");
    if (!shape || !shape.getBBox().width) continue;
    for (const text of g.querySelectorAll("text"))
      if (text.textContent && text.getBBox().width > shape.getBBox().width + 1) out.push([i + 1, text.textContent]);
  }
}
return out;
"""
# With a question asked, in one call to the browser: whether it is shown, its kind, the step the page
# says, what is out of view at 1366x768 (the question, the marked line, a drawing, the output), and how
# many of the library frames' values are shown.
ASKING = IN_VIEW_HELPER + SEEN_HELPER + """
const panel = document.getElementById("drawings").parentElement;
const question = document.getElementById("question");
return {
  shown: seen(question),
  kind: question.getAttribute("data-kind"),
  label: document.getElementById("step").innerText,
  hidden: [["the question", inView(question)],
           ["the marked line", inView(document.querySelector(".ln.current"), document.getElementById("source"))],
           ["a drawing", [...document.querySelectorAll("#drawings figure")].every((f) => inView(f, panel))],
           ["the output", inView(document.getElementById("stdout"))]].filter(([, ok]) => !ok).map(([what]) => what),
  library: [...document.querySelectorAll("#stack li.library dl")].filter((d) => getComputedStyle(d).display !== "none")
    .length,
};
"""
# Once answered, in one call: the verdict's text and its data-right, the step the page says, and
# whether the source ends above the stack, whose heading is in view.
ANSWERED = SEEN_HELPER + """
const verdict = document.getElementById("verdict");
const src = document.getElementById("source").getBoundingClientRect();
const stack = document.querySelector("section.stack");
const heading = stack.querySelector("h2").getBoundingClientRect();
const box = stack.getBoundingClientRect();
return {
  text: seenText(verdict),
  right: verdict.getAttribute("data-right"),
  label: document.getElementById("step").innerText,
  apart: src.bottom <= box.top + 0.5 && heading.top >= box.top - 0.5 && heading.bottom <= box.bottom,
};
"""


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    page, trace_path, expected_path, screenshot = argv[1:]
    trace = traces.load_file(trace_path)
    run = stepper.analyse(trace)
    spans = run.spans
    with open(expected_path, "rb") as expected_file:
        expected = expected_file.read().decode("utf-8")
    total = len(trace["steps"])
    failures = Failures()
    with tempfile.TemporaryDirectory(prefix="page-") as folder:
        alone = os.path.join(folder, "alone")
        os.mkdir(alone)
        copy = os.path.join(alone, os.path.basename(page))
        shutil.copyfile(page, copy)
        url = "file://" + copy
        driver = browser(os.path.join(folder, "profile"))
        try:
            driver.get(url)
            body = driver.find_element(By.TAG_NAME, "body")
            label = step_label(driver)
            failures.check(label == f"step 1 of {total}", f"on load: {label!r}")

            body.send_keys(Keys.END)
            now = shown_at(driver)
            failures.check(now["label"] == f"step {total} of {total}", f"after End: {now['label']!r}")
            failures.check(now["stdout"] == expected, f"after End, #stdout holds {now['stdout']!r}, not {expected!r}")
            body.send_keys(Keys.HOME)
            now = shown_at(driver)
            failures.check(now["label"] == f"step 1 of {total}", f"after Home: {now['label']!r}")
            failures.check(now["stdout"] == "", f"after Home, #stdout holds {now['stdout']!r}")

            # One step per key press, wherever the focus is: the slider, a button, the page.
            presses = [("slider", Keys.ARROW_RIGHT, 2), ("next", Keys.ARROW_RIGHT, 3), ("first", Keys.ARROW_LEFT, 2),
                       (None, Keys.ARROW_RIGHT, 3), ("slider", Keys.END, total), ("slider", Keys.ARROW_LEFT, total - 1)]
            for focus, key, want in presses:
                target = driver.find_element(By.ID, focus) if focus else body
                target.send_keys(key)
                label = step_label(driver)
                failures.check(label == f"step {want} of {total}",
                               f"a key on {focus or 'the page'}: {label!r}, not step {want}")

            # Three steps of the trace: its line marked, its stack shown.
            for number in (total // 4, total // 2, (3 * total) // 4):
                step = trace["steps"][number - 1]
                now = shown_at(driver, number)
                lines = now["lines"]
                # A statement over several lines is marked whole, its first line the current one.
                first, last = spans.get(step["line"], (step["line"], step["line"]))
                failures.check(lines == [str(n) for n in range(first, last + 1)],
                               f"step {number}: marked lines {lines}, not {first}–{last}")
                failures.check(now["first"] == "true",
                               f"step {number}: the statement's first line is not the current one")
                failures.check(now["functions"] == [frame["function"] for frame in step["stack"]],
                               f"step {number}: the stack shows {now['functions']}")
                for frame, text in zip([f for f in step["stack"] if not f.get("library")], now["args"]):
                    for name, value in frame["args"].items():
                        if not isinstance(value, dict):
                            failures.check(f"{name}={show(value)}" in text,
                                           f"step {number}: {frame['function']} shows {text!r}, not {name}={value}")
                failures.check(now["stdout"] == trace.output_at(step),
                               f"step {number}: #stdout holds {now['stdout']!r}")

                # The marked line and the innermost frame are the page's current ones, and nothing else.
                current = now["current"]
                failures.check(len(current) == 2 and {"ln", "current"} <= set((current[0][1] or "").split())
                               and {"frame", "current"} <= set((current[1][1] or "").split()),
                               f"step {number}: aria-current on {current}")
                # The output's end is said to be the end only at the last step.
                end = now["end"].split()
                failures.check(not {"ends-with-line-end", "no-line-end"} & set(end),
                               f"step {number}: mid-run, the output's end is marked {end}")
                # The address names the step, and opens it.
                address = settled_address(driver, lambda hash, number=number: hash == f"#step={number}")
                failures.check(address == f"#step={number}", f"step {number}: the address says {address!r}")
            # The drawings as each step paints them, forward and back: every element's class and texts,
            # and the "changed" mark on what the step changed alone (the page sets again only what differs);
            # and the output.
            with open(page, encoding="utf-8") as page_file:
                data = page_data(page_file.read())
            for number in [*range(1, min(total, 12) + 1), 3, total // 2, total // 2 + 1, 2, total, total // 2 - 1]:
                # The output too, forward and back (back, the page cuts what it shows rather than write it again).
                stdout_now, shown = driver.execute_script(MOVE + """
                  return [document.getElementById('stdout').textContent,
                    [...document.querySelectorAll('#drawings figure')].map((figure) => Object.fromEntries(
                      [...figure.querySelectorAll('[id]')].map((e) => [e.id, [e.getAttribute('class'),
                        [...e.querySelectorAll('text')].map((t) => t.textContent)]])))];""", str(number))
                failures.check(stdout_now == trace.output_at(trace["steps"][number - 1]),
                               f"step {number}: #stdout holds {stdout_now!r}")
                panels = data["lists"][data["steps"][number - 1][STEP_FIELDS.index("panels")]]
                for figure, panel in zip(shown, panels):
                    changed = set(panel[PANEL_FIELDS.index("changed")] or []) if len(panel) > 4 else set()
                    for id_index, class_index, lines, *_ in paint_at(data["paints"], panel[PANEL_FIELDS.index("paint")]):
                        cls, texts = figure.get(data["ids"][id_index], (None, []))
                        want = data["classes"][class_index] + (" changed" if id_index in changed else "")
                        failures.check(cls == want and texts[:len(lines)] == lines[:len(texts)],
                                       f"step {number}: {data['ids'][id_index]} drawn {cls!r} {texts}, "
                                       f"not {want!r} {lines}")
            body.send_keys(Keys.END)
            end = driver.find_element(By.CSS_SELECTOR, "#stdout .end").get_attribute("class").split()
            failures.check(("ends-with-line-end" if expected.endswith("\n") else "no-line-end") in end,
                           f"at the last step, the output's end is marked {end}")
            # The jumps, each from a step to the step the trace says: (key, from step, to step), from 1.
            def program_depth(number):
                return len([frame for frame in trace["steps"][number - 1]["stack"] if not frame.get("library")])

            def first(start, direction, test):
                numbers = range(start + direction, total + 1 if direction > 0 else 0, direction)
                return next((n for n in numbers if test(n)), start)

            def written(n):
                return n > 1 and trace["steps"][n - 1]["upto"] != trace["steps"][n - 2]["upto"]

            deepest = max(range(1, total + 1), key=program_depth)
            jumps = [("]", 1, first(1, 1, written)), ("[", total, first(total, -1, written)),
                     ("u", deepest, first(deepest, 1, lambda n: program_depth(n) < program_depth(deepest))),
                     ("o", deepest - 1, first(deepest - 1, 1, lambda n: program_depth(n) <= program_depth(deepest - 1)
                                              and trace["steps"][n - 1].get("event") != "sub-step"))]
            for key, start, want in jumps:
                go_to(driver, start)
                body.send_keys(key)
                label = step_label(driver)
                failures.check(label == f"step {want} of {total}",
                               f"{key} from step {start}: {label!r}, not step {want}")
            # Predict mode, opened with the step in the address: every question of the run, answered by
            # keys alone (a digit, or the text typed and Enter), each kind's first right and its next wrong.
            # At the step that asks, → asks instead of moving, and the step shown stays the asking one
            # (the answer is not in view); the verdict says the run's reason; the settling step follows.
            asked = run.questions
            driver.set_window_size(1366, 768)
            driver.get("about:blank")
            driver.get(f"{url}#predict&step={asked[0]['ask'] + 1 if asked else 1}")
            label = step_label(driver)
            failures.check(not asked or label == f"step {asked[0]['ask'] + 1} of {total}",
                           f"predict: #predict&step= opens {label!r}")
            body = driver.find_element(By.TAG_NAME, "body")
            seen, right_answers = {}, 0
            for q in asked:
                right = seen.get(q["kind"], 0) % 2 == 0
                seen[q["kind"]] = seen.get(q["kind"], 0) + 1
                right_answers += right
                go_to(driver, q["ask"] + 1)
                body.send_keys(Keys.ARROW_RIGHT)
                asking = driver.execute_script(ASKING)
                failures.check(asking["shown"] and asking["kind"] == q["kind"]
                               and asking["label"] == f"step {q['ask'] + 1} of {total}",
                               f"predict: at step {q['ask'] + 1}, → did not ask {q['prompt']!r}")
                failures.check(not asking["hidden"],
                               f"predict: at 1366x768, asking at step {q['ask'] + 1}, {asking['hidden']} out of view")
                # Nothing shows the answer while the question is open: a library frame's own values wait.
                failures.check(not asking["library"],
                               f"predict: asking at step {q['ask'] + 1}, a library frame's values are shown")
                if "choices" in q:
                    choice = q["answer"] if right else (q["answer"] + 1) % len(q["choices"])
                    key = answer_key(q, choice)
                    driver.switch_to.active_element.send_keys(key)
                else:
                    typed = q["text"] if right else q["text"] + "?"
                    driver.switch_to.active_element.send_keys(typed.replace("\n", "\\n") + Keys.ENTER)
                answered = driver.execute_script(ANSWERED)
                verdict = answered["text"]
                failures.check(verdict.startswith("Right" if right else "Not quite") and q["reason"] in verdict
                               and answered["right"] == ("true" if right else "false"),
                               f"predict: the answer to {q['prompt']!r} is met with {verdict!r}")
                if not right and "text" in q:
                    # A text typed wrong is told where it parts from the run's: here, at the "?" added.
                    failures.check(f"They part at character {len(q['text']) + 1}: the run wrote nothing more, the "
                                   'answer has "?"' in verdict, f"predict: a wrong text is met with {verdict!r}")
                failures.check(answered["label"] == f"step {q['settle'] + 1} of {total}",
                               f"predict: after the answer, {answered['label']!r}, not step {q['settle'] + 1}")
                # With the verdict and the tally shown, the source ends above the stack, whose heading is
                # in view, at 1366x768.
                failures.check(answered["apart"], f"predict: at step {q['settle'] + 1}, with a verdict shown, the "
                                                  "source runs over the stack or the stack's heading is out of view")
            failures.check(not asked or "predict" in settled_address(driver, lambda hash: "predict" in hash),
                           "predict: the address does not keep predict mode")
            tally = driver.find_element(By.ID, "tally").text
            failures.check(not asked or tally.startswith(f"predicted right {right_answers} of {len(asked)}"),
                           f"predict: after {len(asked)} answers, {right_answers} right, the tally says {tally!r}")
            # A click on the drawing answers too: the vertex, or the node or cell that shows the answer.
            for q in [q for q in asked if q["kind"] in ("next-vertex", "iterator", "top-after-pop", "hole")][:2]:
                driver.find_element(By.ID, "again").click()
                go_to(driver, q["ask"] + 1)
                body.send_keys(Keys.ARROW_RIGHT)
                clicked = driver.execute_script(CLICK_ANSWER, q["kind"], q["values"][q["answer"]], q["choices"][q["answer"]],
                                                q["on"])
                verdict = driver.find_element(By.ID, "verdict")
                failures.check(clicked and verdict.get_attribute("data-right") == "true",
                               f"predict: a click on {q['choices'][q['answer']]!r} answers {q['prompt']!r} with {verdict.text!r}")
            # → on an open question passes it over: the answer is said, and the question counts. Asked again
            # from the start first.
            if asked:
                driver.find_element(By.ID, "again").click()
                q = asked[0]
                go_to(driver, q["ask"] + 1)
                body.send_keys(Keys.ARROW_RIGHT)
                # From a choice, or from the field when the question wants typed text.
                driver.switch_to.active_element.send_keys(Keys.ARROW_RIGHT)
                answered = driver.execute_script(ANSWERED)
                failures.check(answered["text"].startswith("Passed over")
                               and answered["label"] == f"step {q['settle'] + 1} of {total}",
                               f"predict: → on an open question gives {answered['label']!r}: {answered['text']!r}")
                # A question passed over counts as passed, not as wrong.
                tally = driver.find_element(By.ID, "tally").text
                failures.check(tally.startswith("predicted right 0 of 0") and "passed over 1" in tally,
                               f"predict: after one question passed over, the tally says {tally!r}")
                # ← with a question open closes it: the question stands over no other step. (In a field for
                # typed text, ← moves in the text.)
                driver.find_element(By.ID, "again").click()
                go_to(driver, q["ask"] + 1)
                body.send_keys(Keys.ARROW_RIGHT)
                (driver.switch_to.active_element if "choices" in q else body).send_keys(Keys.ARROW_LEFT)
                asking = driver.execute_script(ASKING)
                failures.check(not asking["shown"] and asking["label"] == f"step {max(1, q['ask'])} of {total}",
                               f"predict: ← on an open question leaves {asking['label']!r} with the question open")
                # End passes every question after it, and says how many.
                driver.find_element(By.ID, "again").click()
                body.send_keys(Keys.END)
                tally = driver.find_element(By.ID, "tally").text
                failures.check(f"the jump passed {len(asked)} question" in tally,
                               f"predict: End from the start, past {len(asked)} questions, leaves the tally {tally!r}")
            # A click answers only on the drawing of the container asked about: a node or a cell elsewhere that
            # shows the same text does not.
            for q in [q for q in asked if q.get("on") and "choices" in q][:3]:
                driver.find_element(By.ID, "again").click()
                go_to(driver, q["ask"] + 1)
                body.send_keys(Keys.ARROW_RIGHT)
                clicked = driver.execute_script(CLICK_ELSEWHERE, q["on"], q["choices"])
                if clicked:
                    failures.check(driver.find_element(By.ID, "question").is_displayed()
                                   and not driver.find_element(By.ID, "verdict").text,
                                   f"predict: a click on {clicked!r}, outside {q['on']}, answered {q['prompt']!r}")
            driver.get("about:blank")
            driver.get(f"{url}#step={total // 2}")
            label = step_label(driver)
            failures.check(label == f"step {total // 2} of {total}", f"the address #step={total // 2} opens {label!r}")

            # One screen: at each window size, at every step, the marked line, the innermost frame, every
            # drawing and the output are in view, inside their panels, and the page has not scrolled.
            for width, height in WINDOWS:
                driver.set_window_size(width, height)
                for check, steps in driver.execute_script(IN_VIEW).items():
                    failures.check(not steps, f"at {width}x{height}, {check} is out of view at steps {steps[:10]}")
            driver.set_window_size(1400, 1100)

            # Every text of a node stays inside its box, at every step.
            spilling = driver.execute_script(TEXTS_OUTSIDE, total)
            failures.check(not spilling, f"texts wider than their boxes: {spilling[:5]}")

            telling = run.telling[0] + 1
            go_to(driver, telling)
            driver.save_screenshot(screenshot)

            errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            failures.check(not errors, f"console errors: {errors}")
            requests = []
            for entry in driver.get_log("performance"):
                message = json.loads(entry["message"])["message"]
                # What the page asked for; the browser's own start page asks for its own resources.
                if message["method"] == "Network.requestWillBeSent" and message["params"].get("documentURL") == url:
                    requested = message["params"]["request"]["url"]
                    if requested != url:
                        requests.append(requested)
            failures.check(not requests, f"requests beyond the page: {requests}")
            resources = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
            failures.check(not resources, f"resources loaded: {resources}")
        finally:
            driver.quit()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
