#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Records runs that the six do not make and opens their pages in headless
Chromium: whatever a program writes is shown as written and runs nothing,
an edited graph's page draws its new edge and asks its own questions in
predict mode, a faulty run's page ends at its fault, a run of more than
20,000 steps ends, keeps the trace's rules and opens at its first and last
step, its loops walked a pass at a time.

    check_page_runs.py PROGRAMS_DIR PICTURES_DIR FIXTURES_DIR SCREENSHOT_DIR [RUNS_DIR]
    check_page_runs.py --record RUNS_DIR PROGRAMS_DIR PICTURES_DIR FIXTURES_DIR

With --record, it records the runs into RUNS_DIR and opens no browser; given
RUNS_DIR, it opens the runs recorded there (the tests record them apart,
so that a browser is not held while they record); without, it records them
first into a folder of its own.
"""

import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.wait import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_page import Failures, answer_key, browser, step_label, stdout_bytes  # noqa: E402
from check_trace import rules  # noqa: E402
import malformed  # noqa: E402

sys.path.insert(0, os.path.join(HERE, ".."))
import stepper  # noqa: E402
import stepper.explaining.describe  # noqa: E402

RECORD_ONLY = sys.argv[1:2] == ["--record"]
if RECORD_ONLY and len(sys.argv) == 6:
    RUNS_DIR, PROGRAMS, PICTURES, FIXTURES = sys.argv[2:6]
    SHOTS = None
elif not RECORD_ONLY and len(sys.argv) in (5, 6):
    PROGRAMS, PICTURES, FIXTURES, SHOTS = sys.argv[1:5]
    RUNS_DIR = sys.argv[5] if len(sys.argv) == 6 else None
else:
    PROGRAMS = PICTURES = FIXTURES = SHOTS = RUNS_DIR = None


def shown(data):
    """What the page shows of the bytes DATA: each byte that is not UTF-8 as \\xNN."""
    text = data.decode("utf-8", errors="surrogateescape")
    return re.sub(r"[\udc80-\udcff]", lambda m: f"\\x{ord(m.group()) - 0xdc00:02x}", text)


def record(work, name, source_text, picture=None, env=None):
    """Records SOURCE_TEXT (bytes) as the program NAME, with the environment's variables ENV; returns the
    page's path, the exit status and what the command wrote on its standard error."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    with open(os.path.join(folder, "main.cpp"), "wb") as out:
        out.write(source_text)
    command = [sys.executable, os.path.join(HERE, "..", "stepper"), "record", os.path.join(folder, "main.cpp"),
               "--name", name, "--into", os.path.join(work, "pages")]
    if picture:
        command += ["--graph", picture]
    run = subprocess.run(command, capture_output=True, text=True, check=False, env=dict(os.environ, **(env or {})))
    return os.path.join(work, "pages", f"{name}.html"), run.returncode, run.stderr


def fixture(name):
    """The source of the fixture NAME (a folder of FIXTURES), as bytes."""
    with open(os.path.join(FIXTURES, name, "main.cpp"), "rb") as source:
        return source.read()


HEADER = b'"Following is Depth First Traversal (starting from vertex 2) \\n";'


def runs_to_record():
    """Every run the checks open: (name, source as bytes, graph picture or None, environment's variables)."""
    # A Latin-1 byte in a comment, which the page must show escaped.
    writings = fixture("writings").replace(b"int main() {", b"// caf\xe9\nint main() {")
    with open(os.path.join(PROGRAMS, "listtrail", "main.cpp"), "rb") as source:
        listtrail = source.read()
    runs = [("writings", writings, None, {}),
            ("edge-added", listtrail.replace(b"  g.addEdge(3, 3);\n", b"  g.addEdge(3, 3);\n  g.addEdge(1, 3);\n"),
             os.path.join(PICTURES, "listtrail.dot"), {}),
            ("null-write", listtrail.replace(HEADER, HEADER + b"\n  int *p = nullptr;\n  *p = 42;"), None, {}),
            ("ascending", fixture("ascending"), None, {}),
            ("ownnodes", fixture("ownnodes"), None, {})]
    runs += [(name, fixture(name), None, {}) for name in dict.fromkeys(row[0] for row in DRAWINGS)]
    # Its time raised: it is the length that is tested, not the speed of a machine shared with other tests.
    runs.append(("long", fixture("long"), None, {"DEMOS_TRACE_MAX_SECONDS": "600"}))
    return runs


def record_all(work, runs):
    """Records every run of RUNS (as runs_to_record gives them) into WORK, with what each command said
    (recorded.json)."""
    said = {}
    for name, text, picture, env in runs:
        _, status, err = record(work, name, text, picture, env)
        said[name] = [status, err]
    with open(os.path.join(work, "recorded.json"), "w", encoding="utf-8") as out:
        json.dump(said, out)


def recorded(work, name):
    """The run NAME that record_all recorded into WORK: its page's path, its exit status and what the
    command wrote on its standard error."""
    with open(os.path.join(work, "recorded.json"), encoding="utf-8") as said:
        status, err = json.load(said)[name]
    return os.path.join(work, "pages", f"{name}.html"), status, err


# The fixtures of programs like a learner's, each page opened at the first step whose status line
# holds WORDS, where the drawing named NAME must hold each of TEXTS, each text of it inside the drawing:
# (fixture, words, name, texts).
DRAWINGS = [
    ("nested", "grid[0][1] = 9", "grid", ["grid[0]", "1", "9", "grid[1]", "3", "4", "5"]),
    ("nested", "d = [{row: 0, col: 1}, {row: 2, col: 3}]", "d", ["block 1", "{row: 0, col: 1}", "{row: 2, col: 3}"]),
    ("nested", 'st = [(1, "one"), (2, "two")]', "st", ['(2, "two")', "top"]),
    ("containers", "u rehashes from 1 to 13", "u", ["[0]", "about to rehash into 13 buckets"]),
    ("containers", 'u has 13 buckets now', "u", ["[9]", '"one": 1', "load factor 0.08"]),
    ("containers", "v gets 4 at the back", "v", ["3", "1", "2", "4", "its capacity 6: room for 2 more"]),
    ("containers", "d gets 6 at the front", "d", ["block 1", "6", "block 2", "4", "5", "used from its place 127"]),
    ("owners", "fl = [3, 1, 2]", "fl", ["3", "1", "2", "linked to the next only"]),
    ("firstcourse", "p = [7, 8, 9]", "p", ["7", "8", "9", "a block of 3 elements from new[]"]),
    ("firstcourse", 'm.find("d")', "m", ['"b": 2', '"d": 4', "◂lower bound", 'compares "d" (not less: left)']),
    ("equalkeys", "s unlinks the 1st 30", "s", ["10", "20", "30", "a red-black tree of 4 nodes"]),
    ("breadth", "dist[3] = 2", "dist", ["0", "1", "2", "[3]"]),
    ("breadth", "q = [1, 2]", "q", ["1", "front", "2", "back"]),
    ("breadth", 'word = "Bfs"', "word", ['"B"', '"f"', '"s"', "a std::string of 3 characters"]),
    # Containers in the members of a class and of structs, each drawn by its path; a copy its own.
    ("members", 'book.grades["ada"] = [90, 85]', "book.grades", ['"ada": [90, 85]', '"bob": [72]',
                                                               "a red-black tree of 2 nodes"]),
    ("members", "best.grades gets 4 at the back", "best.grades", ["3", "4", "a std::vector of 2 elements"]),
    ("members", "best.grades gets 4 at the back", "courses[1].grades", ["3", "a std::vector of 1 element"]),
    ("members", "best.grades gets 4 at the back", "courses[0].grades", ["1", "2"]),
    # The frames' own objects as boxes of their members: a nested one inside, a pointer as an arrow.
    ("members", "back is made", "memory", ["book", "grades: drawn as book.grades", "best", "front", "back", "at",
                                           "x: 3", "next: null", "next: ●", "next"]),
    # A pointer to a struct in a vector, said in words where no arrow can be drawn: all of them in view.
    ("pointsinto", "heaviest now points to items[1]", "memory", ["heaviest → items[1]"]),
]


def sayings(path):
    """What each step of the run whose page is PATH says it did, beside its trace."""
    with open(path[:-len(".html")] + ".json", encoding="utf-8") as trace_file:
        steps = stepper.load(trace_file.read())["steps"]
    return ["; ".join(stepper.explaining.describe.describe(before, step)) for before, step in zip([None] + steps, steps)]


def open_at(driver, path, said, words, failures, label):
    """Opens the page PATH at the first step whose sentences (SAID, as sayings gives them) hold WORDS, and
    returns its index; None where no step does, which fails (LABEL names the run)."""
    at = next((i for i, text in enumerate(said) if words in text), None)
    if at is None:
        failures.check(False, f"{label}: no step says {words!r}")
    else:
        driver.get(f"file://{path}#step={at + 1}")
        # Where the page was open already, at another step, the new address is shown on its hashchange,
        # which may come after the load is said to be done.
        WebDriverWait(driver, 10).until(lambda d: step_label(d).startswith(f"step {at + 1} of "))
    return at


# The learner's own nodes made with new, each page opened at the first step whose status line holds
# WORDS: (words, the objects drawn, the arrows to a released object, the most arrows to one object).
MEMORY = [
    ("head now points to the Node made at step 7", 3, 0, 1),
    ("delete releases the Node {value: 20, next: →} made at step 5", 2, 1, 1),
    ("p now points to the Node made at step 7", 2, 1, 2),  # head and p: two arrows, one object
    ("the loop is at 60, the 4th", 5, 1, 1),  # the list, and the tree of three: 60 not yet in it
]


def check_memory(driver, work, failures):
    """Each row of MEMORY on the ownnodes fixture, through the drawing's hooks (data-object on each
    object, data-points-to on each arrow); the nodes never released named at the end; a released node
    never read."""
    path, status, err = recorded(work, "ownnodes")
    if status != 0:
        failures.check(False, f"ownnodes: status {status}: {err}")
        return
    said = sayings(path)
    with open(path, encoding="utf-8") as page:
        failures.check("Cannot access memory" not in page.read(), "ownnodes: the page reads a released node")
    failures.check("2 objects made with new are never released (a leak): the Node made at step 3, the Node made at "
                   "step 7" in said[-1], f"ownnodes: its end says {said[-1]!r}")
    for words, objects, released, most in MEMORY:
        at = open_at(driver, path, said, words, failures, "ownnodes")
        if at is None:
            continue
        drawn = driver.execute_script(
            "const d = document.getElementById('drawings');"
            "const to = [...d.querySelectorAll('[data-points-to]')].map(e => e.dataset.pointsTo);"
            "return [d.querySelectorAll('[data-object]').length, to];")
        counts = {target: drawn[1].count(target) for target in drawn[1]}
        got = (drawn[0], counts.pop("released", 0), max(counts.values(), default=0))
        failures.check(got == (objects, released, most),
                       f"ownnodes at step {at + 1} ({words}): objects, released arrows, most arrows to one object "
                       f"{got}, not {(objects, released, most)}")


def check_drawings(driver, work, failures):
    """Each row of DRAWINGS, its fixture recorded once."""
    for run, words, name, texts in DRAWINGS:
        path, status, err = recorded(work, run)
        if status != 0:
            failures.check(False, f"{run}: status {status}: {err}")
            continue
        at = open_at(driver, path, sayings(path), words, failures, run)
        if at is None:
            continue
        drawing, outside = driver.execute_script(
            "const f = [...document.querySelectorAll('#drawings figure')].find(f => f.dataset.name === arguments[0]);"
            "if (!f) return [null, []];"
            "const box = f.querySelector('svg').getBoundingClientRect();"
            "return [f.textContent, [...f.querySelectorAll('svg text')].filter((t) => t.textContent.trim()).filter((t) => {"
            "  const r = t.getBoundingClientRect();"
            "  return r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5;"
            "}).map((t) => t.textContent)];", name)
        missing = [text for text in texts if drawing is None or text not in drawing]
        failures.check(not missing, f"{run} at step {at + 1} ({words}): {name} lacks {missing}: {drawing!r}")
        failures.check(not outside, f"{run} at step {at + 1} ({words}): {name}'s texts {outside} run past its edge")
        errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        failures.check(not errors, f"{run}: console errors: {errors}")


LONG_STEPS = 20_000  # the steps of the long run, at least


def check_long_run(driver, work, failures):
    """A run of more than LONG_STEPS steps (tests/fixtures/long): it ends, its trace keeps the trace's
    rules (each tree's and heap's, the output growing to the program's), its page opens with no error
    and ends with the program's output; from inside the sort's inner loop, } and { move by its passes."""
    text = fixture("long")
    page, status, err = recorded(work, "long")
    failures.check(status == 0, f"long: status {status}: {err}")
    if status != 0:
        return
    subprocess.run(["g++", "-std=c++17", "-x", "c++", "-", "-o", os.path.join(work, "long-plain")], input=text,
                   capture_output=True, check=True)
    expected = subprocess.run([os.path.join(work, "long-plain")], capture_output=True, check=True).stdout.decode()
    with open(page[:-len(".html")] + ".json", encoding="utf-8") as trace_file:
        trace = stepper.load(trace_file.read())
    failures.check(trace["outcome"] == "ended" and len(trace["steps"]) > LONG_STEPS,
                   f"long: {trace['outcome']} after {len(trace['steps'])} steps")
    broken = rules(trace, expected, text.decode())
    failures.check(not broken, f"long: the trace breaks its rules: {broken[:5]}")
    driver.get("file://" + page)
    WebDriverWait(driver, 30).until(lambda d: d.execute_script(
        "return performance.getEntriesByName('first-step-drawn').length > 0"))
    total = len(trace["steps"])
    failures.check(step_label(driver) == f"step 1 of {total}", f"long: opens at {step_label(driver)!r}")
    body = driver.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.END)
    failures.check(stdout_bytes(driver) == expected, f"long: at the end #stdout holds {stdout_bytes(driver)[-200:]!r}")
    # Into the sort's inner loop (the line that moves an element up), then a pass on and back.
    lines = text.decode().split("\n")
    inner = lines.index("      values[j + 1] = values[j];") + 1
    head = lines.index("    while (j >= 0 && values[j] > key) {") + 1
    at = next(i for i, step in enumerate(trace["steps"]) if step["line"] == inner and i > total // 2)
    driver.get(f"file://{page}#step={at + 1}")
    WebDriverWait(driver, 30).until(lambda d: step_label(d) == f"step {at + 1} of {total}")
    driver.find_element(By.TAG_NAME, "body").send_keys("}")
    on = int(step_label(driver).split()[1]) - 1
    failures.check(on > at and trace["steps"][on]["line"] == head and
                   all(step["line"] != head for step in trace["steps"][at + 1:on]),
                   f"long: from step {at + 1} at line {inner}, }} goes to step {on + 1}, "
                   f"at line {trace['steps'][on]['line']}, not the next pass at line {head}")
    driver.find_element(By.TAG_NAME, "body").send_keys("{", "{")
    back = int(step_label(driver).split()[1]) - 1
    failures.check(back < at and trace["steps"][back]["line"] == head,
                   f"long: {{ twice from step {on + 1} goes to step {back + 1}, not to a pass before step {at + 1}")
    marks = driver.execute_script("return [...document.querySelectorAll('#changes > span')]"
                                  ".map(row => [row.title, row.children.length])")
    failures.check(any(title == "where the drawing of values changes" and 100 < count <= 1000 for title, count in marks),
                   f"long: the slider's rows of changes: {marks}")
    errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    failures.check(not errors, f"long: console errors: {errors}")
    driver.save_screenshot(os.path.join(SHOTS, "long.png"))


def main():
    if not PROGRAMS:
        sys.exit(__doc__)
    if RECORD_ONLY:
        shutil.rmtree(RUNS_DIR, ignore_errors=True)
        os.makedirs(RUNS_DIR)
        record_all(RUNS_DIR, runs_to_record())
        return 0
    failures = Failures()
    to_record = runs_to_record()
    sources = {name: text for name, text, _, _ in to_record}
    writings = sources["writings"]
    # The line of the null write, as the edit puts it.
    null_line = sources["null-write"].split(b"\n").index(b"  *p = 42;") + 1
    with contextlib.nullcontext(RUNS_DIR) if RUNS_DIR else tempfile.TemporaryDirectory(prefix="page-runs-") as work:
        if not RUNS_DIR:
            record_all(work, to_record)
        runs = {name: recorded(work, name) for name in ("writings", "edge-added", "null-write", "ascending")}
        for name, (_, status, err) in runs.items():
            failures.check(status == (3 if name == "null-write" else 0), f"{name}: status {status}: {err}")
        driver = browser(os.path.join(work, "profile"))
        try:
            page = runs["writings"][0]
            driver.get("file://" + page)
            body = driver.find_element(By.TAG_NAME, "body")
            body.send_keys(Keys.END)
            subprocess.run(["g++", "-x", "c++", "-", "-o", os.path.join(work, "w")], input=writings,
                           capture_output=True, check=True)
            expected = subprocess.run([os.path.join(work, "w")], capture_output=True, check=True).stdout
            failures.check(stdout_bytes(driver) == shown(expected),
                           f"writings: after End #stdout holds {stdout_bytes(driver)[:300]!r}")
            # From the end back to the start, a step at a time: the output shown is cut, a word written in
            # two parts within the text the end showed whole.
            back = driver.execute_script(
                "const out = []; for (let i = Number(document.getElementById('slider').max) - 1; i >= 0; i--) {"
                " window.showStep(i); out.push(document.getElementById('stdout').textContent); } return out;")
            with open(page[:-len(".html")] + ".json", encoding="utf-8") as trace_file:
                written = stepper.load(trace_file.read())
            wanted = [shown(written.output_at(step).encode("utf-8", "surrogateescape")) for step in written["steps"]]
            failures.check(back[::-1] == wanted and any(text.endswith("two wri") for text in wanted),
                           "writings: stepping back, #stdout holds " +
                           repr(next((got for got, want in zip(back[::-1], wanted) if got != want), "")[-80:]))
            failures.check(driver.title != "ran", "writings: the program's output ran as script")
            failures.check(not driver.find_elements(By.CSS_SELECTOR, "#stdout *:not(span)"),
                           "writings: the output made elements of its own")
            try:
                driver.switch_to.alert.dismiss()
                failures.check(False, "writings: an alert was opened")
            except NoAlertPresentException:
                pass
            source_text = driver.find_element(By.ID, "source").text
            failures.check("caf\\xe9" in source_text and "{{data}}" in source_text,
                           "writings: the source's Latin-1 byte or its placeholder is not shown as written")
            errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            failures.check(not errors, f"writings: console errors: {errors}")
            driver.save_screenshot(os.path.join(SHOTS, "writings.png"))

            # A trace whose values break their kinds' shapes, one a variable: the page opens without a script
            # error and says of each that it is not drawn.
            values = dict(malformed.broken())
            broken_page = os.path.join(work, "pages", "malformed.html")
            with open(broken_page, "w", encoding="utf-8") as out:
                out.write(stepper.render(stepper.analyse(stepper.load(malformed.trace_text(values))), "main.cpp",
                                         stills=False).html)
            driver.get("file://" + broken_page)
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.END)
            rows = driver.execute_script(
                "return Object.fromEntries([...document.querySelectorAll('#stack dt')]"
                ".map(dt => [dt.textContent, dt.nextElementSibling.textContent]))")
            unsaid = [name for name in values if ": not drawn" not in rows.get(name, "")]
            failures.check(not unsaid, f"malformed: not said to be not drawn: {unsaid}")
            errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            failures.check(not errors, f"malformed: console errors: {errors}")

            # A tree deeper than the six programs', with a new node held below its deepest level at each
            # insert: every step drawn without a script error.
            driver.get("file://" + runs["ascending"][0])
            body = driver.find_element(By.TAG_NAME, "body")
            steps = int(driver.find_element(By.ID, "step").text.split()[-1])
            for _ in range(steps):
                body.send_keys(Keys.ARROW_RIGHT)
            errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            failures.check(not errors and step_label(driver) == f"step {steps} of {steps}",
                           f"ascending: {step_label(driver)!r}, console errors: {errors[:3]}")

            driver.get("file://" + runs["edge-added"][0])
            drawn = driver.execute_script(
                "return [...document.querySelectorAll('#drawings [id^=\"g-e\"]')]"
                ".filter(e => getComputedStyle(e).display !== 'none').map(e => e.id)")
            failures.check(drawn == [], f"edge-added: edges drawn at step 1, before any is added: {drawn}")
            # The step before the end, where main's graph still stands (the last step is after it is released).
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.END, Keys.ARROW_LEFT)
            drawn = driver.execute_script(
                "return [...document.querySelectorAll('#drawings [id^=\"g-e\"]')]"
                ".filter(e => getComputedStyle(e).display !== 'none').map(e => e.id)")
            failures.check("g-e1-3-0" in drawn and len(drawn) == 7, f"edge-added: at the end the page draws {drawn}")
            failures.check(driver.find_elements(By.ID, "notice"), "edge-added: no word that the picture no longer matches")
            driver.save_screenshot(os.path.join(SHOTS, "edge-added.png"))
            # Predict mode on the edited run: its own questions, not listtrail's, each answered right by
            # its key.
            with open(runs["edge-added"][0][:-len(".html")] + ".json", encoding="utf-8") as trace_file:
                asked = stepper.analyse(stepper.load(trace_file.read())).questions
            with open(os.path.join(HERE, "..", "traces", "listtrail.json"), encoding="utf-8") as trace_file:
                theirs = stepper.analyse(stepper.load(trace_file.read())).questions
            failures.check(asked and [q["prompt"] for q in asked] != [q["prompt"] for q in theirs],
                           f"edge-added: asks listtrail's questions, or none: {[q['prompt'] for q in asked]}")
            for q in asked:
                driver.get("about:blank")
                driver.get(f"file://{runs['edge-added'][0]}#predict&step={q['ask'] + 1}")
                driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
                if "choices" in q:
                    driver.switch_to.active_element.send_keys(answer_key(q, q["answer"]))
                else:
                    driver.switch_to.active_element.send_keys(q["text"].replace("\n", "\\n") + Keys.ENTER)
                verdict = driver.find_element(By.ID, "verdict")
                failures.check(verdict.get_attribute("data-right") == "true" and q["reason"] in verdict.text,
                               f"edge-added: {q['prompt']!r} answered right is met with {verdict.text!r}")

            check_drawings(driver, work, failures)
            check_memory(driver, work, failures)
            check_long_run(driver, work, failures)

            driver.get("file://" + runs["null-write"][0])
            driver.find_element(By.TAG_NAME, "body").send_keys(Keys.END)
            ending = driver.find_element(By.ID, "ending")
            failures.check(ending.is_displayed() and f"segmentation fault at line {null_line}" in ending.text,
                           f"null-write: at the end the page says {ending.text!r}")
            driver.save_screenshot(os.path.join(SHOTS, "null-write.png"))
        finally:
            driver.quit()
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
