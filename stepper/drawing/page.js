// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
//
// Steps through the trace that the page maker put in the page. Each step is a whole
// state: the line, the stack, how much of the output it has written and, for
// each drawing, its layout and how to paint it. Showing a step never looks at
// the steps before. Whatever the program wrote is put in as text, never as
// markup.
"use strict";
// The page's data: as JSON text, or a long run's compressed (gzip, in base64), which the browser's own
// DecompressionStream opens.
async function pageData() {
  const plain = document.getElementById("trace-data");
  if (plain) return JSON.parse(plain.textContent);
  const packed = atob(document.getElementById("trace-data-gzip").textContent.trim());
  const bytes = new Uint8Array(packed.length);
  for (let k = 0; k < packed.length; k++) bytes[k] = packed.charCodeAt(k);
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
  return JSON.parse(await new Response(stream).text());
}
pageData().then((data) => {
  // A step's row, a drawing's panel and a question are arrays; data.fields names their places.
  const places = (names) => Object.fromEntries(names.map((name, k) => [name, k]));
  const STEP = places(data.fields.step);
  const PANEL = places(data.fields.panel);
  const QUESTION = places(data.fields.question);
  // A step's lists that many steps share are each once in data.lists, a row holding its index: each
  // row is given the list itself, one array for all the steps that share it.
  const shared = data.fields.shared.map((name) => STEP[name]);
  for (const row of data.steps) for (const k of shared) if (typeof row[k] === "number") row[k] = data.lists[row[k]];
  const total = data.steps.length;
  const slider = document.getElementById("slider");
  const drawings = document.getElementById("drawings");
  const stdout = document.getElementById("stdout");
  const output = data.output;
  let at = 0;
  let predicting = false;
  // Shown in the studio (#view=studio), whose editor is the source: the page shows none of its own.
  const inStudio = /(?:^#|&)view=studio(&|$)/.test(location.hash);
  if (inStudio) document.body.classList.add("in-studio");
  // The outer frames a learner has opened (by their place in the stack): on a small screen an outer
  // frame shows its name alone until it is opened.
  const opened = new Set();
  let shownUpTo = -1;
  const outputEnds = []; // where each node of the output shown ends in it (its end mark aside)

  // What each line wrote in each call, for the words the studio shows beside its lines: call ->
  // line -> [[step, words...]], in the order of the steps.
  const linesWrote = new Map();
  data.steps.forEach((row, i) => {
    for (const [call, line, ...words] of row[STEP.wrote] || []) {
      if (!linesWrote.has(call)) linesWrote.set(call, new Map());
      const byLine = linesWrote.get(call);
      if (!byLine.has(line)) byLine.set(line, []);
      byLine.get(line).push([i, words]);
    }
  });
  // Each line that has run in step I's call, up to step I, with what its last run wrote: [[line,
  // [words]]], the lines whose last run wrote nothing left out.
  function besideLines(i) {
    const byLine = linesWrote.get(data.steps[i][STEP.call]);
    const out = [];
    for (const [line, runs] of byLine || []) {
      let [low, high, last] = [0, runs.length - 1, -1];
      while (low <= high) {
        const middle = (low + high) >> 1;
        if (runs[middle][0] <= i) [last, low] = [middle, middle + 1];
        else high = middle - 1;
      }
      if (last >= 0 && runs[last][1].length) out.push([line, runs[last][1].map((k) => data.beside[k])]);
    }
    return out;
  }
  // The value of NAME in the innermost frame of the program's own code at the step shown, as its
  // stack panel says it, or null.
  function valueOf(name) {
    const frame = [...document.querySelectorAll("#stack li.frame:not(.library)")].pop();
    if (!frame) return null;
    const term = [...frame.querySelectorAll(":scope > dl > dt")].find((dt) => dt.textContent === name);
    if (term && term.nextElementSibling) return term.nextElementSibling.textContent;
    const arg = [...frame.querySelectorAll(".arg")].find((span) => span.dataset.name === name);
    return arg ? arg.textContent.slice(name.length + 1) : null;
  }

  // Appends to PARENT the TEXT (the output, or the input) from FROM to TO, each space, line end, NUL
  // and byte that is not UTF-8 (a lone surrogate U+DC80 to U+DCFF) in a span that marks it.
  // ENDS, where given, gets the offset in TEXT where each node appended ends.
  function appendText(parent, text, from, to, ends) {
    let plain = "";
    let i = from;
    const flush = () => {
      if (plain) {
        parent.append(plain);
        if (ends) ends.push(i);
      }
      plain = "";
    };
    const marked = (cls, text) => {
      flush();
      const span = document.createElement("span");
      span.className = cls;
      span.textContent = text;
      parent.append(span);
      if (ends) ends.push(i + 1);
    };
    for (; i < to; i++) {
      const char = text[i];
      const code = text.charCodeAt(i);
      if (char === " ") marked("sp", " ");
      else if (char === "\n") marked("nl", "\n");
      else if (code === 0) marked("nul", "\u0000");
      else if (code >= 0xdc80 && code <= 0xdcff) marked("byte", `\\x${(code - 0xdc00).toString(16).padStart(2, "0")}`);
      else plain += char;
    }
    flush();
  }

  // Shows the standard input the run was given: what the program has read by now (READ characters)
  // and, apart, what it has not, said as left unread at the LAST step.
  const given = document.getElementById("input-read");
  function showInput(read, last) {
    given.textContent = "";
    const part = (cls) => given.appendChild(Object.assign(document.createElement("span"), { className: cls }));
    appendText(part("read"), data.input, 0, read);
    const rest = part(last ? "unread left" : "unread");
    appendText(rest, data.input, read, data.input.length);
    const words = document.getElementById("input-words");
    words.textContent = last ? (read < data.input.length ? `${data.input.length - read} characters left unread at the end`
      : "all of it read") : `${read} of ${data.input.length} characters read`;
  }

  // Shows the output up to UPTO, with its end marked; left as it is where the step wrote nothing (a
  // change in its panel lays out the page's other panels again).
  function showOutput(upto, last) {
    // The end of the output so far; said as the end only at the last step.
    const ended = output[upto - 1] === "\n";
    const kind = upto === 0 ? "nothing-yet" : ended ? (last ? "ends-with-line-end" : "line-ended") : last ? "no-line-end" : "no-line-end-yet";
    if (upto === shownUpTo && stdout.lastChild.className === `end ${kind}`) return;
    if (shownUpTo < 0) {
      stdout.textContent = "";
      shownUpTo = 0;
    } else {
      stdout.lastChild.remove(); // the end mark
    }
    if (upto < shownUpTo) {
      // Back: the nodes past UPTO removed, the one it falls in cut (a text; a marked character is one
      // node), the rest kept as they are laid out.
      while (outputEnds.length && (outputEnds.length > 1 ? outputEnds[outputEnds.length - 2] : 0) >= upto) {
        stdout.lastChild.remove();
        outputEnds.pop();
      }
      const last = outputEnds.length - 1;
      if (last >= 0 && outputEnds[last] > upto) {
        stdout.lastChild.data = stdout.lastChild.data.slice(0, upto - (last > 0 ? outputEnds[last - 1] : 0));
        outputEnds[last] = upto;
      }
      shownUpTo = upto;
    }
    appendText(stdout, output, shownUpTo, upto, outputEnds);
    shownUpTo = upto;
    const end = document.createElement("span");
    end.className = `end ${kind}`;
    stdout.append(end);
  }
  // The newest output is what the step wrote: the panel scrolls to its end (measured with the other
  // panels, once the step's drawings are in).
  function outputInView() {
    const end = stdout.lastChild;
    if (!end) return;
    stdout.scrollTop = stdout.scrollHeight;
    const box = stdout.getBoundingClientRect();
    const mark = end.getBoundingClientRect();
    if (mark.right > box.left + stdout.clientWidth) stdout.scrollLeft += mark.right - (box.left + stdout.clientWidth) + 8;
    else if (mark.left < box.left) stdout.scrollLeft -= box.left - mark.left + 8;
  }

  // The lines of the statement at LINE, its first and its last (a statement over several lines).
  const lineSpan = (line) => data.spans[line] || [line, line];

  // Marks LINES of the source with CLS alone, each with the rest of its statement where that stands
  // over several lines; the line about to run is the page's current one, its first line the one
  // that carries aria-current.
  function markLine(cls, lines) {
    for (const element of document.querySelectorAll(`.ln.${cls}`)) {
      element.classList.remove(cls);
      element.removeAttribute("aria-current");
    }
    for (const line of lines) {
      const [first, last] = lineSpan(line);
      for (let n = first; n <= last; n++) {
        const element = document.querySelector(`.ln[data-line="${n}"]`);
        if (element) {
          element.classList.add(cls);
          if (cls === "current" && n === first) element.setAttribute("aria-current", "true");
        }
      }
    }
  }

  // Where the drawings do not fit their panel, a graph is drawn smaller, down to the scale at which
  // its labels (14 px) are 11 px; the containers' drawings keep their size.
  const GRAPH_SMALLEST = 11 / 14;
  function fitDrawings() {
    const panel = drawings.parentElement;
    const graphs = drawings.querySelectorAll("svg.graph-drawing");
    graphs.forEach((svg) => (svg.style.zoom = ""));
    const over = () => panel.scrollHeight > panel.clientHeight + 1 || panel.scrollWidth > panel.clientWidth + 1;
    if (graphs.length && over()) graphs.forEach((svg) => (svg.style.zoom = String(GRAPH_SMALLEST)));
  }

  // Scrolls PANEL, not the page, so that ROW stands in the part of it in view, below the sticky
  // header, with a line or two around it.
  function scrollWithin(panel, row) {
    const box = panel.getBoundingClientRect();
    const inner = box.top + panel.clientTop; // inside the border; the bottom above the scroll bar
    const top = Math.max(inner, document.querySelector("header").getBoundingClientRect().bottom);
    const bottom = Math.min(inner + panel.clientHeight, window.innerHeight);
    const place = row.getBoundingClientRect();
    const margin = Math.min(2 * place.height, Math.max(0, (bottom - top - place.height) / 2));
    if (place.top < top + margin) panel.scrollTop -= top + margin - place.top;
    else if (place.bottom > bottom - margin) panel.scrollTop += place.bottom - (bottom - margin);
  }

  // Paint K whole: one kept as what it changes in an earlier paint ({b: its index, d: [[place,
  // element], ...]}) is that one with those elements put in; the last ones put together are kept.
  const paintsMade = new Map();
  function paintAt(k) {
    const chain = [];
    let j = k;
    while (!Array.isArray(data.paints[j]) && !paintsMade.has(j)) {
      chain.push(j);
      j = data.paints[j].b;
    }
    if (!chain.length) return paintsMade.get(j) || data.paints[j];
    const paint = (paintsMade.get(j) || data.paints[j]).slice();
    for (const m of chain.reverse()) for (const [place, element] of data.paints[m].d) paint[place] = element;
    if (paintsMade.size > 4096) paintsMade.clear();
    paintsMade.set(k, paint);
    return paint;
  }

  // A step's stack, as its row holds it: the index of its HTML's pieces, alone or followed by the whole
  // numbers that stand between them.
  function stackHtml(stack) {
    if (typeof stack === "number") return data.stacks[stack].join("");
    const pieces = data.stacks[stack[0]];
    let text = pieces[0];
    for (let k = 1; k < pieces.length; k++) text += stack[k] + pieces[k];
    return text;
  }

  // The address follows the step shown a moment after it is drawn (ADDRESS_DELAY ms), not with each
  // step: the browser's history call takes longer than drawing a step, and a held key makes many.
  // An address set from outside (a link, the address bar) meanwhile is left as it is: its hashchange,
  // which may come after the timer, shows its step.
  const ADDRESS_DELAY = 200;
  let addressTimer = 0;
  let addressSet = location.hash; // the address as the page last set it or was given it
  function followInAddress() {
    clearTimeout(addressTimer);
    addressTimer = setTimeout(setAddress, ADDRESS_DELAY);
  }
  function setAddress() {
    clearTimeout(addressTimer);
    if (location.hash !== addressSet) return;
    const address = `#${inStudio ? "view=studio&" : ""}${predicting ? "predict&" : ""}step=${at + 1}`;
    if (location.hash !== address) history.replaceState(null, "", address);
    addressSet = location.hash;
  }
  window.addEventListener("pagehide", setAddress);

  // The figures made for the drawings, by layout, kept for a later step that draws the same layout
  // (at most FIGURES_KEPT, the least recently drawn let go): making one parses its SVG and lays it out
  // whole, tens of milliseconds for a long array's. A kept figure shows what it last showed, and is
  // painted as any figure is, where its elements differ from the step's paint (every paint of a layout
  // paints the same elements).
  const FIGURES_KEPT = 64;
  const keptFigures = new Map(); // layout -> its figures, the least recently drawn layout first
  const figureTemplate = document.createElement("template");
  function figureOf(layout, taken) {
    const kept = keptFigures.get(layout) || [];
    keptFigures.delete(layout);
    keptFigures.set(layout, kept);
    let figure = kept.find((f) => !taken.includes(f)); // two containers may share a layout
    if (!figure) {
      figureTemplate.innerHTML =
        `<figure tabindex="0" title="click or Enter: enlarge, again or Escape: back">${data.layouts[layout]}<figcaption><button type="button" data-dir="-1" title="back to this container's last change">◀</button>` +
        `<button type="button" data-dir="1" title="on to this container's next change">▶</button><span></span></figcaption></figure>`;
      figure = figureTemplate.content.firstElementChild;
      kept.push(figure);
      let count = 0;
      for (const figures of keptFigures.values()) count += figures.length;
      for (const [old, figures] of keptFigures) {
        if (count <= FIGURES_KEPT || old === layout) break;
        keptFigures.delete(old);
        count -= figures.length;
      }
    }
    return figure;
  }

  // Shows step I (from 0) of the trace.
  function show(i) {
    at = Math.max(0, Math.min(total - 1, i));
    const row = data.steps[at];
    const [line, callers, ran, panels] = [row[STEP.line], row[STEP.callers], row[STEP.ran], row[STEP.panels]];
    const [stack, upto, note, event] = [row[STEP.stack], row[STEP.upto], row[STEP.note], row[STEP.event]];
    markLine("ran", ran ? [ran] : []);
    markLine("caller", callers);
    markLine("current", [line]);
    const stackPanel = document.getElementById("stack");
    stackPanel.innerHTML = stackHtml(stack);
    stackPanel.querySelectorAll("li.frame").forEach((item, k) => item.classList.toggle("open", opened.has(k)));
    showOutput(upto, at === total - 1);
    if (data.input !== undefined) showInput(row[STEP.read] || 0, at === total - 1);
    const ending = document.getElementById("ending");
    ending.hidden = !(event === "fault" || event === "cut");
    ending.textContent = ending.hidden ? "" : data.ending;
    document.getElementById("status").textContent = data.notes[note];
    document.getElementById("step").textContent = `step ${at + 1} of ${total}`;
    slider.value = String(at + 1);
    followInAddress();
    tellStudio();
    const key = panels.map((panel) => panel[PANEL.layout]).join(",");
    if (drawings.dataset.key !== key && !panels.length) {
      drawings.innerHTML = '<p class="none">No container to draw at this step.</p>';
      drawings.dataset.key = key;
    } else if (drawings.dataset.key !== key) {
      const shown = new Set(drawings.children);
      const figures = [];
      for (const panel of panels) {
        const figure = figureOf(panel[PANEL.layout], figures);
        if (!shown.has(figure)) figure.classList.remove("enlarged"); // drawn again as it first is
        figures.push(figure);
      }
      drawings.replaceChildren(...figures);
      drawings.dataset.key = key;
    }
    const written = []; // the texts of the nodes, to fit in their boxes
    panels.forEach((panel, k) => {
      const [paint, caption, name, changed] = [panel[PANEL.paint], panel[PANEL.caption], panel[PANEL.name], panel[PANEL.changed]];
      const figure = drawings.children[k];
      figure.dataset.name = name;
      // Each element as the paint has it, where it is not so already: an element, a class or a text
      // set again, even to what it was, is styled and laid out again, and a long array's drawing
      // changes a cell or two a step.
      for (const [idIndex, classIndex, lines, attributes] of paintAt(paint)) {
        const cls = data.classes[classIndex];
        const element = elementOf(figure, data.ids[idIndex]);
        if (element.getAttribute("class") !== cls) element.setAttribute("class", cls); // "changed" too goes
        // What it stands for (the memory's objects and arrows: data-object, data-points-to).
        for (const [name, value] of Object.entries(attributes || {})) {
          if (element.getAttribute(name) !== value) element.setAttribute(name, value);
        }
        const texts = element.querySelectorAll("text");
        lines.forEach((text, j) => {
          if (!texts[j]) return;
          if (texts[j].textContent !== text) texts[j].textContent = text;
          if (element.classList.contains("node")) written.push([element, texts[j]]);
        });
      }
      // What this step changed: marked beside the paint, which other steps share.
      for (const idIndex of changed || []) elementOf(figure, data.ids[idIndex]).classList.add("changed");
      figure.querySelector("figcaption span").textContent = data.captions[caption];
    });
    fitTexts(written);
    fitDrawings();
    keepInView();
  }

  // Shown in a frame (the studio), the page says which step it is at, and what the studio's editor
  // shows of it: the line about to run, the one just run and the callers', what the lines of the
  // step's call wrote and what the step does beside a line; none of it while a question is open,
  // which it would answer.
  function tellStudio() {
    if (window.parent === window) return;
    const row = data.steps[at];
    const [line, callers, ran, said] = [row[STEP.line], row[STEP.callers], row[STEP.ran], row[STEP.said]];
    const quiet = Boolean(open);
    window.parent.postMessage({
      step: at, line: quiet ? null : lineSpan(line), ran: quiet || !ran ? [] : [lineSpan(ran)],
      callers: quiet ? [] : callers.map(lineSpan), values: quiet ? [] : besideLines(at),
      said: quiet || !said ? null : [said[0], data.beside[said[1]]],
    }, "*");
  }

  // A node's text wider than its box is drawn narrower, so that it stays inside: measured once all are
  // written, so that the page lays itself out once. A box's width is measured once per layout.
  const boxWidths = new WeakMap();
  // A text's natural length by its font size and its characters, measured once: a long run shows the
  // same few texts again and again, and a measure makes the browser lay the page out.
  // The elements of a figure by their ids, found once for each figure drawn.
  const figureIds = new WeakMap();
  function elementOf(figure, id) {
    let ids = figureIds.get(figure);
    if (!ids) {
      ids = new Map([...figure.querySelectorAll("[id]")].map((element) => [element.id, element]));
      figureIds.set(figure, ids);
    }
    return ids.get(id);
  }
  const textLengths = new Map();
  // Done in passes, each pass's reads before the next one's writes: a read after a write makes the
  // browser lay the page out again, once for each text.
  function fitTexts(written) {
    const fitted = written.map(([element, text]) => {
      if (!boxWidths.has(element)) {
        const shape = element.querySelector("path, polygon, ellipse");
        const width = shape ? shape.getBBox().width - 4 : 0;
        if (width > 0) boxWidths.set(element, width); // a hidden box measures nothing: measured when shown
      }
      const room = boxWidths.get(element) || 0;
      return [text, room, room > 0 && text.textContent ? `${text.getAttribute("font-size")}|${text.textContent}` : null];
    });
    const unmeasured = fitted.filter(([, , key]) => key !== null && !textLengths.has(key));
    for (const [text] of unmeasured) text.removeAttribute("textLength"); // its natural length is measured
    for (const [text, , key] of unmeasured) textLengths.set(key, text.getComputedTextLength());
    for (const [text, room, key] of fitted) {
      const length = key === null ? 0 : textLengths.get(key);
      if (length > room) {
        text.setAttribute("textLength", String(room));
        text.setAttribute("lengthAdjust", "spacingAndGlyphs");
      } else if (text.hasAttribute("textLength")) {
        text.removeAttribute("textLength");
      }
    }
  }

  // Brings the marked line and the innermost frame into view in their panels: last, once the panels
  // around them have their sizes.
  function keepInView() {
    outputInView();
    const current = document.querySelector(".ln.current");
    if (current) scrollWithin(document.getElementById("source"), current);
    const innermost = document.querySelector("#stack li.current");
    if (innermost) scrollWithin(document.getElementById("stack").parentElement, innermost);
  }

  // Predict mode: before a step that settles one of the run's questions, the page asks it; the
  // answer is checked against the run, said with the run's reason, and then the step is shown. The
  // question is the element #question, empty when none is asked.
  const asked = new Map(data.questions.map((q) => [q[QUESTION.ask], q]));
  const answered = new Map(); // the step that asked -> [kind, right, passed over]
  let jumpedOver = 0; // the questions the last jump (End, the slider, a link) passed without asking
  let open = null; // the question asked and not yet answered
  let verdictShown = false;
  const panel = document.getElementById("question");
  const predictButton = document.getElementById("predict");
  const element = (tag, props) => Object.assign(document.createElement(tag), props);
  function setPredicting(on) {
    predicting = on;
    predictButton.setAttribute("aria-pressed", String(on));
    if (!on) closeQuestion();
    tally();
  }
  function closeQuestion() {
    open = null;
    verdictShown = false;
    document.body.classList.remove("asking");
    panel.textContent = "";
    panel.hidden = true;
    delete panel.dataset.kind;
    fitDrawings();
    keepInView();
  }
  // Says how the learner has done in this run, by kind, and at the end which kinds went wrong most.
  function tally() {
    const board = document.getElementById("tally");
    board.hidden = !predicting;
    const results = [...answered.values()].filter(([, , passed]) => !passed);
    const passedOver = answered.size - results.length;
    const right = results.filter(([, ok]) => ok).length;
    const byKind = {};
    for (const [kind, ok] of results) {
      byKind[kind] = byKind[kind] || [0, 0];
      byKind[kind][0] += ok ? 1 : 0;
      byKind[kind][1] += 1;
    }
    let words = `predicted right ${right} of ${results.length}` +
      (results.length ? ` (${Object.entries(byKind).map(([k, [r, n]]) => `${data.kinds[k]}: ${r} of ${n}`).join("; ")})` : "") +
      (passedOver ? `; passed over ${passedOver}` : "") +
      (jumpedOver ? `; the jump passed ${jumpedOver} question${jumpedOver === 1 ? "" : "s"} without asking` : "");
    const missed = Object.entries(byKind).filter(([, [r, n]]) => r < n).sort((a, b) => (a[1][0] - a[1][1]) - (b[1][0] - b[1][1]));
    if (at === total - 1 && results.length)
      words += missed.length ? `. Most often wrong: ${data.kinds[missed[0][0]]}.` : ". Every one right.";
    board.firstChild.textContent = words;
    board.querySelector(".rule").textContent = `${data.rule} This run asks ${data.questions.length}. → passes a question over.`;
  }
  // Whether every choice's value is one digit, so that its key chooses it.
  const byValue = (values) => values.every((value) => /^[0-9]$/.test(value));
  // Asks the question Q: its prompt, and its choices as buttons, or a field for the text.
  function ask(q) {
    const [kind, prompt, choices, values] = [q[QUESTION.kind], q[QUESTION.prompt], q[QUESTION.choices], q[QUESTION.values]];
    open = q;
    verdictShown = false;
    document.body.classList.add("asking"); // a library frame's own values, which may give the answer, wait
    tellStudio(); // the studio's editor marks no line while the question is open: the lines would answer it
    panel.textContent = "";
    panel.hidden = false;
    panel.dataset.kind = kind;
    panel.append(element("p", { id: "prompt", textContent: prompt }));
    const answers = element("div", { id: "answers" });
    panel.append(answers, element("p", { id: "verdict" }));
    if (choices) {
      const plain = byValue(values); // a choice that is a digit is its own key, and needs no number
      choices.forEach((choice, k) => {
        const button = element("button", { type: "button", textContent: !plain && k < 9 ? `${k + 1}. ${choice}` : choice });
        button.dataset.choice = values[k];
        button.addEventListener("click", () => settle(k));
        answers.append(button);
      });
      answers.querySelector("button").focus();
    } else {
      const field = element("input", { type: "text", placeholder: "the text exactly, spaces included; a line end as \\n" });
      field.setAttribute("aria-label", "the text, a line end typed as \\n");
      field.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          settle(field.value.replace(/\\n/g, "\n"));
        }
      });
      answers.append(field);
      field.focus();
    }
    fitDrawings(); // the question takes room from the panels below it
    keepInView();
  }
  // Checks the answer GIVEN against the run (null: passed over), says so with the reason, and shows
  // the step that settles it, then waits.
  function settle(given) {
    if (!open) return;
    const [kind, askedAt, settleAt] = [open[QUESTION.kind], open[QUESTION.ask], open[QUESTION.settle]];
    const [choices, answer, reason] = [open[QUESTION.choices], open[QUESTION.answer], open[QUESTION.reason]];
    const right = given === answer;
    const said = choices ? choices[answer] : JSON.stringify(answer).replace(/ /g, "·");
    const verdict = document.getElementById("verdict");
    verdict.dataset.right = String(right);
    verdict.className = right ? "right" : "wrong";
    const parting = !right && given !== null && !choices ? ` ${whereTheyPart(given, answer)}` : "";
    verdict.textContent = right ? `Right: ${reason}.` : `${given === null ? "Passed over" : "Not quite"}: the run gives ${said}: ${reason}.${parting}`;
    answered.set(askedAt, [kind, right, given === null]);
    open = null;
    document.body.classList.remove("asking");
    verdictShown = true;
    panel.querySelectorAll("#answers button, #answers input").forEach((control) => (control.disabled = true));
    show(settleAt);
    verdict.tabIndex = -1;
    verdict.focus(); // the answer's controls are disabled: the focus stays on the verdict
    tally();
  }
  // Where a text typed as the answer parts from the one the run wrote: the first character that differs.
  function whereTheyPart(typed, wrote) {
    const named = (char) => (char === undefined ? "nothing more" : char === " " ? "a space" : char === "\n" ? "a line end" :
      char === "\t" ? "a tab" : JSON.stringify(char));
    let k = 0;
    while (k < typed.length && k < wrote.length && typed[k] === wrote[k]) k++;
    return `They part at character ${k + 1}: the run wrote ${named(wrote[k])}, the answer has ${named(typed[k])}.`;
  }
  // Shows step I from a jump (End, Home, the slider, the previous step): an open question is closed, and
  // in predict mode the questions passed forward without being asked are counted in the tally.
  function jump(i) {
    if (open || verdictShown) closeQuestion();
    const target = Math.max(0, Math.min(total - 1, i));
    jumpedOver = predicting ? [...asked.keys()].filter((step) => step >= at && step < target && !answered.has(step)).length : 0;
    show(target);
    tally();
  }
  // Moves on one step, unless predict mode has a question to ask first; → on an open question
  // passes it over.
  function forward() {
    if (open) return settle(null);
    const q = asked.get(at);
    if (predicting && q && !answered.has(at)) return ask(q);
    if (verdictShown) closeQuestion();
    jumpedOver = 0;
    show(at + 1);
    tally();
  }
  // Predicting again: from the start, or from the step shown, every question from there is asked anew.
  document.getElementById("again").addEventListener("click", () => {
    answered.clear();
    closeQuestion();
    show(0);
    tally();
  });
  document.getElementById("again-here").addEventListener("click", () => {
    for (const step of [...answered.keys()]) if (step >= at) answered.delete(step);
    closeQuestion();
    tally();
  });
  predictButton.addEventListener("click", () => {
    setPredicting(!predicting);
    show(at);
  });

  // Jumps. A step's depth is the number of the program's frames; a sub-step is inside the library.
  const depth = (i) => data.steps[i][STEP.callers].length + 1;
  const outputChanges = (i) => i > 0 && data.steps[i][STEP.upto] !== data.steps[i - 1][STEP.upto];
  const paintOf = (i, name) => {
    const panel = data.steps[i][STEP.panels].find((p) => p[PANEL.name] === name);
    return panel ? panel[PANEL.paint] : -1;
  };
  const containerChanges = (name) => (i) => i > 0 && paintOf(i, name) !== paintOf(i - 1, name);
  // The loop step I is in: the innermost of data.loops whose lines hold its line, or null.
  function loopOf(i) {
    const line = data.steps[i][STEP.line];
    let found = null;
    for (const loop of data.loops || []) if (loop[0] <= line && line <= loop[1] && (!found || loop[0] >= found[0])) found = loop;
    return found;
  }
  // The start of the next pass (DIR 1) or the last one (-1) of the loop the step is in: a step of the
  // same call at the loop's head. Back from inside a pass, its own start is passed over.
  function pass(dir) {
    const loop = loopOf(at);
    if (!loop) return at;
    const call = data.steps[at][STEP.call];
    const atHead = (i) => data.steps[i][STEP.line] === loop[0] && data.steps[i][STEP.call] === call;
    if (dir > 0) return find(1, atHead);
    let start = at;
    if (!atHead(at)) for (let i = at - 1; i >= 0; i--) if (atHead(i)) { start = i; break; }
    for (let i = start - 1; i >= 0; i--) if (atHead(i)) return i;
    return start;
  }
  // The first step from AT in direction DIR (1 or -1) that TEST holds for; AT itself if none.
  function find(dir, test) {
    for (let i = at + dir; i >= 0 && i < total; i += dir) if (test(i)) return i;
    return at;
  }
  const jumps = {
    "output-back": () => find(-1, outputChanges),
    "output-on": () => find(1, outputChanges),
    over: () => find(1, (i) => depth(i) <= depth(at) && data.steps[i][STEP.event] !== "sub-step"),
    out: () => find(1, (i) => depth(i) < depth(at)),
    "pass-back": () => pass(-1),
    "pass-on": () => pass(1),
  };
  for (const [id, target] of Object.entries(jumps)) document.getElementById(id).addEventListener("click", () => jump(target()));
  document.getElementById("stack").addEventListener("click", (event) => {
    const item = event.target.closest("li.frame");
    if (!item || item.classList.contains("current")) return;
    const k = [...item.parentElement.children].indexOf(item);
    if (opened.has(k)) opened.delete(k);
    else opened.add(k);
    item.classList.toggle("open", opened.has(k));
  });
  // While a question with choices is open, a click on a drawn vertex or node answers with the choice
  // it stands for: a vertex by its number, a node or a cell by a text it shows ("b": 2, end(), [3]).
  function choiceIn(target) {
    const choices = open && open[QUESTION.choices];
    if (!choices || verdictShown) return -1;
    const shape = target.closest("g.node");
    if (!shape) return -1;
    // Only on the drawing of the container asked about: its own, or the one it stands inside (g.adj[0]).
    const on = open[QUESTION.on];
    const name = shape.closest("figure").dataset.name;
    if (on && on !== name && !on.startsWith(`${name}[`) && !on.startsWith(`${name}.`)) return -1;
    const vertex = /^g-v(\d+)$/.exec(shape.id);
    if (vertex) return open[QUESTION.kind] === "next-vertex" ? open[QUESTION.values].indexOf(vertex[1]) : -1;
    const texts = [...shape.querySelectorAll("text")].map((text) => text.textContent.trim());
    return choices.findIndex((choice) => texts.includes(choice));
  }
  drawings.addEventListener("click", (event) => {
    const button = event.target.closest("button[data-dir]");
    const choice = choiceIn(event.target);
    if (button) jump(find(Number(button.dataset.dir), containerChanges(button.closest("figure").dataset.name)));
    else if (choice >= 0) settle(choice);
    else if (event.target.closest("figure")) event.target.closest("figure").classList.toggle("enlarged");
  });
  // A drawing is enlarged by a click or Enter, over the page, and put back by either again or Escape.
  drawings.addEventListener("keydown", (event) => {
    const figure = event.target.closest("figure");
    if (figure && event.target === figure && (event.key === "Enter" || (event.key === "Escape" && figure.classList.contains("enlarged")))) {
      figure.classList.toggle("enlarged", event.key === "Enter" ? undefined : false);
      event.preventDefault();
    }
  });
  // The slider's marks: where the output changes, and the sub-steps; under them a row for each of the
  // first containers drawn, where it changes. A long run's steps share a mark each of MARKS places.
  const MARKS = 1000;
  const markPlaces = Math.min(total, MARKS);
  const placeOf = (i) => (total > 1 ? Math.round((i * (markPlaces - 1)) / (total - 1)) : 0);
  function putMarks(parent, marked, className) {
    for (const k of marked) {
      const tick = document.createElement("span");
      tick.className = className(k);
      tick.style.left = `${markPlaces > 1 ? (100 * k) / (markPlaces - 1) : 0}%`;
      parent.append(tick);
    }
  }
  const tickKinds = new Map();
  const rows = new Map(); // a container's name -> the places where it changes
  const lastPaints = new Map();
  for (let i = 0; i < total; i++) {
    const kind = outputChanges(i) ? "out-tick" : data.steps[i][STEP.event] === "sub-step" ? "sub-tick" : "";
    if (kind && tickKinds.get(placeOf(i)) !== "out-tick") tickKinds.set(placeOf(i), kind);
    for (const panel of data.steps[i][STEP.panels]) {
      const name = panel[PANEL.name];
      if (!rows.has(name)) {
        if (rows.size >= 4) continue;
        rows.set(name, new Set());
      }
      if (lastPaints.has(name) && lastPaints.get(name) !== panel[PANEL.paint]) rows.get(name).add(placeOf(i));
      lastPaints.set(name, panel[PANEL.paint]);
    }
  }
  putMarks(document.getElementById("ticks"), tickKinds.keys(), (k) => tickKinds.get(k));
  for (const [name, marked] of rows) {
    const row = document.createElement("span");
    row.title = `where the drawing of ${name} changes`;
    putMarks(row, marked, () => "change-tick");
    document.getElementById("changes").append(row);
  }

  document.getElementById("first").addEventListener("click", () => jump(0));
  document.getElementById("previous").addEventListener("click", () => jump(at - 1));
  document.getElementById("next").addEventListener("click", forward);
  document.getElementById("last").addEventListener("click", () => jump(total - 1));
  slider.addEventListener("input", () => jump(Number(slider.value) - 1));
  // Caught before any element sees it, so that a key moves one step wherever the focus is.
  const keys = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.target instanceof HTMLInputElement && event.target.type === "text") {
        // An answer typed: its keys are its own, but → at its end passes the question over.
        const field = event.target;
        if (event.key !== "ArrowRight" || field.selectionStart !== field.value.length || field.selectionEnd !== field.value.length) return;
      }
      if (open && open[QUESTION.choices] && /^[0-9]$/.test(event.key)) {
        // A digit chooses: where every choice is a digit (a vertex, a value), that one; else the
        // choice at its place in the list.
        const values = open[QUESTION.values];
        const k = byValue(values) ? values.indexOf(event.key) : Number(event.key) - 1;
        if (k >= 0 && k < open[QUESTION.choices].length) settle(k);
      }
      else if (keys[event.key] === 1) forward();
      else if (event.key in keys) jump(at + keys[event.key]);
      else if (event.key === "p") predictButton.click();
      else if (event.key === "[") jump(jumps["output-back"]());
      else if (event.key === "]") jump(jumps["output-on"]());
      else if (event.key === "o") jump(jumps.over());
      else if (event.key === "u") jump(jumps.out());
      else if (event.key === "{") jump(jumps["pass-back"]());
      else if (event.key === "}") jump(jumps["pass-on"]());
      else if (event.key === "Home") jump(0);
      else if (event.key === "End") jump(total - 1);
      else return;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
  // The address names the step (#step=N, from 1), so that a link or a reload opens there, and
  // predict mode (#predict, or #predict&step=N).
  const fromAddress = () => {
    const named = /(?:^#|&)step=(\d+)$/.exec(location.hash);
    return named ? Number(named[1]) - 1 : 0;
  };
  const predictAsked = () => /(?:^#|&)predict(&|$)/.test(location.hash);
  setPredicting(predictAsked());
  window.addEventListener("hashchange", () => {
    addressSet = location.hash;
    setPredicting(predictAsked());
    show(fromAddress());
  });
  // The next step at LINE (a statement over several lines at its first), or with BACK the one before;
  // where the run never reaches it, the studio is told so.
  function toLine(line, back) {
    const [first] = lineSpan(line);
    const hits = [];
    data.steps.forEach((row, i) => { if (row[STEP.line] === first) hits.push(i); });
    if (!hits.length) {
      window.parent.postMessage({ notRun: line }, "*");
      return;
    }
    const found = back ? [...hits].reverse().find((i) => i < at) : hits.find((i) => i > at);
    jump(found !== undefined ? found : back ? hits[hits.length - 1] : hits[0]);
  }
  // In the studio, whose editor is the source, the studio steps the page too: a step forward or back,
  // or to a step, asked by its own window alone.
  if (window.parent !== window) {
    window.addEventListener("message", (event) => {
      if (event.source !== window.parent || !event.data) return;
      if (event.data.go === 1) forward();
      else if (event.data.go === -1) jump(at - 1);
      else if (Number.isInteger(event.data.to)) jump(event.data.to);
      else if (Number.isInteger(event.data.toLine)) toLine(event.data.toLine, Boolean(event.data.back));
      else if (typeof event.data.hover === "string") {
        // A name the learner points at in the editor: its value now (none while a question is open).
        window.parent.postMessage({ hovered: event.data.hover, value: open ? null : valueOf(event.data.hover) }, "*");
      }
    });
  }
  window.showStep = show; // for the page's benchmark
  // Shown in a frame (the studio), a link to another run of the program asks the studio to open it.
  if (window.parent !== window) {
    document.querySelectorAll('.about a[href$=".html"]').forEach((link) => link.addEventListener("click", (event) => {
      event.preventDefault();
      window.parent.postMessage({ open: link.getAttribute("href").slice(0, -".html".length) }, "*");
    }));
  }
  show(fromAddress());
  performance.mark("first-step-drawn");
});
