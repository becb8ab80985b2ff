// SPDX-FileCopyrightText: The containerdemos authors
// SPDX-License-Identifier: MIT
//
// Steps through the trace that page.py put in the page. Each step is a whole
// state: the line, the stack, the output so far and, for each drawing, its
// layout and how to paint it. Showing a step never looks at the steps before.
"use strict";
(() => {
  const data = JSON.parse(document.getElementById("trace-data").textContent);
  const total = data.steps.length;
  const slider = document.getElementById("slider");
  const drawings = document.getElementById("drawings");
  let at = 0;

  // Marks LINE of the source with CLASS alone.
  function markLine(cls, lines) {
    for (const element of document.querySelectorAll(`.ln.${cls}`)) element.classList.remove(cls);
    for (const line of lines) {
      const element = document.querySelector(`.ln[data-line="${line}"]`);
      if (element) element.classList.add(cls);
    }
  }

  // Shows step I (from 0) of the trace.
  function show(i) {
    at = Math.max(0, Math.min(total - 1, i));
    const [line, callers, stack, out, note, panels] = data.steps[at];
    markLine("caller", callers);
    markLine("current", [line]);
    const current = document.querySelector(".ln.current");
    if (current) current.scrollIntoView({ block: "nearest" });
    document.getElementById("stack").innerHTML = data.stacks[stack];
    document.getElementById("stdout").innerHTML = data.outs[out];
    document.getElementById("status").textContent = data.notes[note];
    document.getElementById("step").textContent = `step ${at + 1} of ${total}`;
    slider.value = String(at + 1);
    const key = panels.map((panel) => panel[0]).join(",");
    if (drawings.dataset.key !== key) {
      drawings.innerHTML = panels.map((panel) => `<figure>${data.layouts[panel[0]]}<figcaption></figcaption></figure>`).join("");
      drawings.dataset.key = key;
    }
    panels.forEach(([, paint, caption], k) => {
      const figure = drawings.children[k];
      for (const [id, cls, lines] of data.paints[paint]) {
        const element = figure.querySelector(`[id="${id}"]`);
        element.setAttribute("class", cls);
        const texts = element.querySelectorAll("text");
        lines.forEach((text, j) => {
          if (texts[j]) texts[j].textContent = text;
        });
      }
      figure.querySelector("figcaption").textContent = data.captions[caption];
    });
  }

  document.getElementById("first").addEventListener("click", () => show(0));
  document.getElementById("previous").addEventListener("click", () => show(at - 1));
  document.getElementById("next").addEventListener("click", () => show(at + 1));
  document.getElementById("last").addEventListener("click", () => show(total - 1));
  slider.addEventListener("input", () => show(Number(slider.value) - 1));
  // Caught before any element sees it, so that a key moves one step wherever the focus is.
  const keys = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.key in keys) show(at + keys[event.key]);
      else if (event.key === "Home") show(0);
      else if (event.key === "End") show(total - 1);
      else return;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
  window.showStep = show; // for the page's benchmark
  show(0);
  performance.mark("first-step-drawn");
})();
