// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
// The studio's page: the runs, the editor, Run, and the run's page in its sandboxed frame.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const state = {
    name: null, original: "", version: null, page: null, conflict: false, step: 0, saving: null, pending: false, runs: [],
    marked: [], // the editor's lines marked for the step shown: [line, class]
    beside: [], // the words shown beside the editor's lines (CodeMirror bookmarks)
  };
  const SECRET = "studio-secret";

  // The token of the address the studio printed, traded once for the secret of this start, kept in
  // this tab's session storage (never in a cookie, which every server on the loopback would be sent);
  // the token taken out of the address and the history.
  async function session() {
    const token = new URLSearchParams(location.search).get("token");
    if (token) {
      history.replaceState(null, "", "/" + location.hash);
      const response = await fetch("/session", {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ token }),
      });
      if (response.ok) sessionStorage.setItem(SECRET, (await response.json()).secret);
    }
    if (!sessionStorage.getItem(SECRET)) {
      throw new Error("Open the address the studio printed when it started (its token lets this tab in).");
    }
  }

  // The secret traded as the page opens; every request of the API waits for it (the editor lints its
  // first text at once, before the trade is done).
  const ready = session();

  // Each request of the studio's own API, as JSON, with the secret; the browser adds the Origin.
  async function api(path, body) {
    await ready;
    const headers = { "X-Studio-Secret": sessionStorage.getItem(SECRET) || "" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const response = await fetch(path, body === undefined ? { headers } : {
      method: "POST", headers, body: JSON.stringify(body),
    });
    const data = await response.json().catch(() => ({ error: `the studio answered ${response.status}` }));
    if (!response.ok) {
      const error = new Error(data.error || `the studio answered ${response.status}`);
      error.status = response.status;
      throw error;
    }
    return data;
  }

  function say(text, kind) {
    $("status").textContent = text;
    $("status").title = text; // whole, where the line cuts it short
    $("status").className = kind || "";
  }

  // The compiler's marks as the lint gutter shows them.
  function annotations(marks) {
    return marks.map((m) => ({
      from: CodeMirror.Pos(m.line, m.ch), to: CodeMirror.Pos(m.end_line, m.end_ch),
      severity: m.severity, message: m.message,
    }));
  }

  let lastMarks = [];
  let showMarks = null; // how the lint shows marks, from its last call
  function lint(text, updateLinting) {
    showMarks = updateLinting;
    // With Run as you type on, the run that the same pause starts gives the marks: one compile, not two.
    if ($("live").checked) return;
    api("/lint", { source: text })
      .then((data) => { lastMarks = data.diagnostics; updateLinting(annotations(lastMarks)); })
      .catch(() => updateLinting([]));
  }
  lint.async = true;

  const editor = CodeMirror($("editor"), {
    mode: "text/x-c++src", lineNumbers: true, matchBrackets: true, indentUnit: 2,
    gutters: ["step-gutter", "CodeMirror-lint-markers"], lint: { getAnnotations: lint, async: true, delay: 600 },
    extraKeys: {
      "Ctrl-Enter": () => run(), "Cmd-Enter": () => run(),
      // The run stepped from inside the editor too, where the arrows move the cursor.
      "Alt-Right": () => go(1), "Alt-Left": () => go(-1),
    },
  });
  window.studioEditor = editor; // for the tests, which edit as a learner types

  // Every edit kept as it is typed, once the typing pauses: the source's and the standard input's.
  function edited() {
    clearTimeout(state.saving);
    state.pending = true;
    state.saving = setTimeout(save, 400);
  }
  editor.on("change", edited);
  // Run as you type: a pause in the typing runs the source, which shows its page in place of the last
  // at the same step where it compiles, and marks the last page as of an earlier version where not.
  const LIVE_PAUSE = 600; // the lint's own pause, whose compile the run replaces
  editor.on("change", () => {
    clearTimeout(state.live);
    if ($("live").checked && !state.opening) state.live = setTimeout(() => run(true), LIVE_PAUSE);
  });
  $("live").addEventListener("change", () => {
    api("/settings", { live: $("live").checked }).catch((error) => say(error.message, "error"));
    if ($("live").checked && state.name) run(true);
  });
  $("stdin").addEventListener("input", edited);

  // What a save sends: the source and the standard input, over the version they were made from.
  const kept = () => ({ name: state.name, source: editor.getValue(), version: state.version, input: $("stdin").value });

  // Leaving the page (a reload, a closed tab, another address) or hiding it: an edit not yet saved is
  // sent at once, by a request that outlives the page.
  function flush() {
    if (!state.pending || !state.name || state.conflict) return;
    clearTimeout(state.saving);
    state.pending = false;
    fetch("/save", {
      method: "POST", keepalive: true,
      headers: { "X-Studio-Secret": sessionStorage.getItem(SECRET) || "", "Content-Type": "application/json" },
      body: JSON.stringify(kept()),
    }).then((response) => response.json()).then((data) => {
      if (data.version) state.version = data.version;
    }).catch(() => {});
  }
  window.addEventListener("pagehide", flush);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") flush();
  });

  // A save says the version it was made from: one saved from another tab since is not written over.
  async function save() {
    if (!state.name || state.conflict) return;
    state.pending = false;
    try {
      const data = await api("/save", kept());
      state.version = data.version;
      markEdited();
    } catch (error) {
      conflicted(error);
      say(error.message, "error");
    }
  }

  // After a refusal for another tab's save: this tab keeps its text, and saves no more until reloaded.
  function conflicted(error) {
    if (error.status === 409) state.conflict = true;
  }

  function markEdited() {
    const item = document.querySelector(`#programs li[data-name="${CSS.escape(state.name)}"]`);
    if (item) item.classList.toggle("edited", editor.getValue() !== state.original);
  }

  async function open(name) {
    clearTimeout(state.saving);
    if (state.name) await save();
    const data = await api(`/api/source?name=${encodeURIComponent(name)}`);
    state.name = name;
    state.original = data.original;
    state.version = data.version;
    state.conflict = false;
    state.step = 0;
    state.opening = true; // the text put in is not typed: not run as typed
    editor.setValue(data.source);
    state.opening = false;
    editor.clearHistory();
    $("stdin").value = data.input;
    state.pending = false;
    for (const item of document.querySelectorAll("#programs li")) {
      if (item.dataset.name === name) item.setAttribute("aria-current", "true");
      else item.removeAttribute("aria-current");
    }
    $("page").removeAttribute("src");
    state.page = null;
    $("download-page").disabled = true;
    $("more-steps").hidden = true;
    markStep({});
    $("parts").textContent = "";
    say(`${name}: press Run (Ctrl-Enter) to record it and step through its run.`);
    history.replaceState(null, "", `#${encodeURIComponent(name)}`);
  }

  async function list() {
    const data = await api("/api/runs");
    state.runs = data.runs;
    const programs = $("programs");
    programs.textContent = "";
    for (const run of data.runs) {
      const item = document.createElement("li");
      item.dataset.name = run.name;
      item.textContent = run.name;
      item.className = run.kind + (run.edited ? " edited" : "");
      item.tabIndex = 0;
      item.addEventListener("click", () => open(run.name));
      item.addEventListener("keydown", (e) => { if (e.key === "Enter") open(run.name); });
      programs.append(item);
    }
    return data.settings;
  }

  // Records the source and shows its page; TYPED where run as the learner types (its giving way to a
  // newer run is no news then).
  async function run(typed, steps) {
    if (!state.name) return;
    clearTimeout(state.saving);
    clearTimeout(state.live);
    say(`Recording ${state.name}…`);
    $("run").disabled = true;
    const asked = kept();
    const sent = asked.source;
    try {
      const data = await api("/run", { ...asked, step: state.step, ...(steps ? { steps } : {}) });
      state.version = data.version;
      lastMarks = data.diagnostics || [];
      // The run's compile gives the marks of the source it was sent, while that is still the editor's.
      if (showMarks && editor.getValue() === sent) showMarks(annotations(lastMarks));
      markEdited();
      if (data.outcome === "compile-error") {
        $("page").classList.add("stale");
        const first = lastMarks.find((m) => m.severity === "error");
        const where = first ? `line ${first.line + 1}: ${first.message.split("\n")[0]}` : data.sentence.split("\n")[1] || "";
        say(`It does not compile: ${where} (the page shown is of an earlier version)`, "error");
        return;
      }
      if (data.outcome === "failed") {
        say(`The recording failed: ${data.sentence}`, "error");
        return;
      }
      if (data.outcome === "replaced") {
        if (!typed) say(`This Run gave way to a newer one: ${data.sentence}`, "error");
        return;
      }
      $("page").classList.remove("stale");
      state.page = data.page;
      $("download-page").disabled = false;
      state.step = data.step || 0;
      showPage(data.page, state.step);
      const words = { ended: "Done", fault: "A fault", cut: "Cut" }[data.outcome] || data.outcome;
      const unchecked = data.unchecked ? ` (the library's checks did not run: ${data.unchecked})` : "";
      say(`${words}: ${data.steps} step${data.steps === 1 ? "" : "s"} in ${data.seconds} s${data.sentence ? ": " + data.sentence : ""}${unchecked}`,
          data.outcome === "ended" && !data.unchecked ? "done" : "error");
      parts(data);
      $("more-steps").hidden = !data.more_steps;
      state.moreSteps = data.more_steps || null;
      if (data.more_steps) $("more-steps").textContent = `More steps: ${data.more_steps.toLocaleString("en")}`;
    } catch (error) {
      conflicted(error);
      say(error.message, "error");
    } finally {
      $("run").disabled = false;
    }
  }

  // The run's PAGE in the frame, in its studio view (the editor is its source), at STEP (from 0).
  function showPage(page, step) {
    $("page").src = `${page}#view=studio&step=${step + 1}`;
  }

  // Where this run parts from the original: a link to the first step at which they differ.
  function parts(data) {
    const where = $("parts");
    where.textContent = "";
    if (!data.parts) {
      if (data.page && data.compared && editor.getValue() !== state.original) {
        where.textContent = "This run does all the original does.";
      }
      return;
    }
    const link = document.createElement("a");
    link.href = "#";
    link.textContent = `step ${data.parts.step + 1}`;
    link.addEventListener("click", (e) => {
      e.preventDefault();
      showPage(data.page, data.parts.step);
    });
    const why = {
      edited: "a line the edit changed",
      line: "another line",
      calls: "the same line, in other calls",
      output: "the same line, just after other output",
      ends: "where one of the two runs ends",
    }[data.parts.why] || "";
    // Two lines of one number are told apart by their text.
    const text = (key) => (data.parts[key] !== undefined ? ` (${JSON.stringify(data.parts[key])})` : "");
    where.append("Where this run parts from the original: ", link,
      `: this run at line ${data.parts.line}${text("line_text")}, the original's step ${data.parts.step + 1} at line ` +
      `${data.parts.original_line}${text("original_text")}${why ? `: ${why}` : ""}.`);
  }

  // The run's page steps when the studio asks (its frame's own keys step it there).
  function go(direction) {
    if ($("page").getAttribute("src")) $("page").contentWindow.postMessage({ go: direction }, "*");
  }
  // A click in a line's gutter goes to the run's next step at that line (Shift-click: the one before).
  editor.on("gutterClick", (cm, line, gutter, event) => {
    if ($("page").getAttribute("src")) {
      $("page").contentWindow.postMessage({ toLine: line + 1, back: event.shiftKey }, "*");
    }
  });
  // Outside the editor and the frame, the arrows step the run.
  document.addEventListener("keydown", (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || editor.hasFocus()) return;
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
    const direction = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!direction) return;
    event.preventDefault();
    go(direction);
  });

  // The editor is the run's source: the line of the step shown (▶ in its gutter), the one just run (✓)
  // and the callers' (↳), as the page marks them in its own source, each as the lines of its statement
  // ([first, last], as the page gives them).
  function markStep(message) {
    for (const [line, cls] of state.marked) editor.removeLineClass(line, "background", cls);
    editor.clearGutter("step-gutter");
    state.marked = [];
    for (const bookmark of state.beside) bookmark.clear();
    state.beside = [];
    // Words at a line's end, in a widget that takes no place in its text: what the line's last run
    // wrote (step-values), what the step does there (step-said).
    const besideLine = (line, cls, words) => {
      if (line < 1 || line > editor.lineCount()) return;
      const widget = document.createElement("span");
      widget.className = cls;
      widget.textContent = words;
      widget.title = words;
      state.beside.push(editor.setBookmark(CodeMirror.Pos(line - 1, editor.getLine(line - 1).length), { widget }));
    };
    for (const [line, words] of message.values || []) besideLine(line, "step-values", words.join(", "));
    if (message.said) besideLine(message.said[0], "step-said", message.said[1]);
    const mark = (spans, cls, sign) => {
      for (const [first, last] of spans) {
        for (let n = first; n <= last && n <= editor.lineCount(); n++) {
          editor.addLineClass(n - 1, "background", cls);
          state.marked.push([n - 1, cls]);
          if (n === first) {
            const gutter = document.createElement("span");
            gutter.className = `step-sign ${cls}`;
            gutter.textContent = sign;
            editor.setGutterMarker(n - 1, "step-gutter", gutter);
          }
        }
      }
    };
    const line = Array.isArray(message.line) ? message.line : null;
    mark(message.callers || [], "caller-line", "↳");
    mark((message.ran || []).filter((span) => !line || span[0] !== line[0]), "ran-line", "✓");
    if (line) {
      mark([line], "step-line", "▶");
      editor.scrollIntoView({ line: line[0] - 1, ch: 0 }, 80); // in view, as the page's own source keeps it
    }
  }

  // A name pointed at in the editor: the page is asked its value at the step shown, which is shown
  // beside the pointer (#hover-value); nothing where the page knows none.
  const hover = { name: null, at: null };
  editor.getWrapperElement().addEventListener("mousemove", (event) => {
    const place = editor.coordsChar({ left: event.clientX, top: event.clientY }, "window");
    const token = editor.getTokenAt(CodeMirror.Pos(place.line, place.ch + 1));
    const name = token && /^(variable|variable-2|variable-3|def|property)/.test(token.type || "") &&
      token.start <= place.ch && place.ch < token.end ? token.string : null;
    hover.at = [event.clientX, event.clientY];
    if (name === hover.name) return;
    hover.name = name;
    $("hover-value").hidden = true;
    if (name && $("page").getAttribute("src")) $("page").contentWindow.postMessage({ hover: name }, "*");
  });
  editor.getWrapperElement().addEventListener("mouseleave", () => {
    hover.name = null;
    $("hover-value").hidden = true;
  });
  function showHovered(name, value) {
    const tip = $("hover-value");
    if (name !== hover.name || value === null || value === undefined) {
      tip.hidden = true;
      return;
    }
    tip.textContent = `${name} = ${value}`;
    tip.style.left = `${hover.at[0] + 12}px`;
    tip.style.top = `${hover.at[1] + 14}px`;
    tip.hidden = false;
  }

  // The run's page says which step it shows and the lines to mark; it can say nothing else to the studio.
  window.addEventListener("message", (event) => {
    if (event.source !== $("page").contentWindow || !event.data) return;
    if (Number.isInteger(event.data.step)) state.step = event.data.step;
    if ("line" in event.data) markStep(event.data);
    if (Number.isInteger(event.data.notRun)) say(`line ${event.data.notRun} is not run`);
    if (typeof event.data.hovered === "string") showHovered(event.data.hovered, event.data.value);
    // A link of the page to another run of the program: opened here, if it is a run the studio has.
    if (typeof event.data.open === "string" && state.runs.some((r) => r.name === event.data.open)) {
      open(event.data.open);
    }
  });

  $("run").addEventListener("click", () => run());
  // A run cut at its steps, recorded again with more (the studio says how many, up to its bound).
  $("more-steps").addEventListener("click", () => { if (state.moreSteps) run(false, state.moreSteps); });
  $("reset").addEventListener("click", async () => {
    if (!state.name) return;
    editor.setValue(state.original);
    await save();
    say(`${state.name} is its own source again.`);
  });
  // Saves what ADDRESS holds as the file NAME, where the browser keeps downloads.
  function download(address, name) {
    const link = document.createElement("a");
    link.href = address;
    link.download = name;
    link.click();
  }
  $("download").addEventListener("click", () => {
    if (!state.name) return;
    const address = URL.createObjectURL(new Blob([editor.getValue()], { type: "text/x-c++src" }));
    download(address, `${state.name}.cpp`);
    URL.revokeObjectURL(address);
  });
  // The run's page, as it was made: one file, its drawings and script inside, that needs nothing else.
  $("download-page").addEventListener("click", () => {
    if (state.page) download(state.page, `${state.name}.html`);
  });
  $("new-program").addEventListener("submit", async (event) => {
    event.preventDefault();
    try {
      const data = await api("/new", { name: $("new-name").value });
      await list();
      await open(data.name);
    } catch (error) {
      say(error.message, "error");
    }
  });

  ready.then(list).then((settings) => {
    $("live").checked = Boolean(settings.live);
    const wanted = decodeURIComponent(location.hash.slice(1));
    const first = state.runs.find((r) => r.name === wanted) || state.runs[0];
    if (first) open(first.name);
  }).catch((error) => say(error.message, "error"));
})();
