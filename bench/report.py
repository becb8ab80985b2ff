#!/usr/bin/env python3
# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Reads the benchmarks' JSON output and prints, for each size, our time
divided by Boost.Graph's for each pair, then the growth of each family
(time per vertex, and the fit against linear growth). With --chart FILE it
also draws time per vertex against V for the three traversals, ours against
Boost.Graph's of the same kind, as an SVG chart with gnuplot.

Usage: report.py [--chart FILE] RESULT.json...
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# (ours, Boost's of the same kind, Boost's default vecS)
PAIRS = [
    ("BM_ListTrail", "BM_BoostTrail<boost::listS>", "BM_BoostTrail<boost::vecS>"),
    ("BM_OrderedTrail", "BM_BoostOrderedTrail<boost::setS>", "BM_BoostOrderedTrail<boost::vecS>"),
    ("BM_IslandCount", "BM_BoostIslandCount<boost::listS>", "BM_BoostIslandCount<boost::vecS>"),
    ("BM_ListBuild", "BM_BoostBuild<boost::listS>", "BM_BoostBuild<boost::vecS>"),
    ("BM_OrderedBuild", "BM_BoostBuild<boost::setS>", None),
]

TRAVERSALS = PAIRS[:3]


def load(paths):
    """Returns ({family: {V: median ns}}, {family: (BigO coefficient, RMS)}, context)."""
    times, fits, context = {}, {}, {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        context = data["context"]
        for b in data["benchmarks"]:
            family = b["run_name"].split("/")[0]
            kind = b.get("aggregate_name")
            if kind == "median" or (kind is None and b.get("run_type") == "iteration"):
                size = int(b["run_name"].split("/")[1])
                # Prefer the median when repetitions were run.
                if kind == "median" or size not in times.get(family, {}):
                    times.setdefault(family, {})[size] = b["real_time"] * scale(b["time_unit"])
            elif kind == "BigO":
                fits.setdefault(family, [None, None])[0] = b["real_coefficient"] * scale(b["time_unit"])
            elif kind == "RMS":
                fits.setdefault(family, [None, None])[1] = b["rms"]
    return times, fits, context


def scale(unit):
    """Returns the factor that turns a time in unit into nanoseconds."""
    return {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def ratio(times, ours, theirs, size):
    if theirs is None or size not in times.get(ours, {}) or size not in times.get(theirs, {}):
        return None
    return times[ours][size] / times[theirs][size]


def print_ratios(times):
    sizes = sorted({s for t in times.values() for s in t})
    print("Ours / Boost.Graph, median time (below 1.00: ours is faster)")
    header = f"{'V':>7}"
    for ours, _, vec in PAIRS:
        header += f" {ours[3:] + ' same kind':>24}"
        if vec:
            header += f" {'vs vecS':>8}"
    print(header)
    for size in sizes:
        line = f"{size:>7}"
        for ours, same, vec in PAIRS:
            r = ratio(times, ours, same, size)
            line += f" {r:>24.2f}" if r is not None else f" {'-':>24}"
            if vec:
                r = ratio(times, ours, vec, size)
                line += f" {r:>8.2f}" if r is not None else f" {'-':>8}"
        print(line)
    worst = max(
        (ratio(times, ours, same, s), ours, s) for ours, same, _ in PAIRS for s in sizes
        if ratio(times, ours, same, s) is not None)
    print(f"highest ratio against the same kind: {worst[0]:.2f} ({worst[1][3:]}, V={worst[2]})")


def print_growth(times, fits):
    sizes = sorted({s for t in times.values() for s in t})
    print("\nTime per vertex (ns), and the fit of time against N = V + E")
    print(f"{'family':<36}" + "".join(f"{s:>8}" for s in sizes) + f"{'ns per N':>10}{'RMS':>6}")
    for ours, same, vec in PAIRS:
        for family in (ours, same, vec):
            if family is None or family not in times:
                continue
            row = f"{family:<36}"
            row += "".join(f"{times[family][s] / s:>8.1f}" if s in times[family] else f"{'-':>8}" for s in sizes)
            coefficient, rms = fits.get(family, (None, None))
            row += f"{coefficient:>10.1f}{rms * 100:>5.0f}%" if coefficient is not None else ""
            print(row)


def draw_chart(times, path):
    """Draws time per vertex against V (log axis) for the traversals with gnuplot."""
    colours = ["#1b6ca8", "#c0392b", "#2e8b57"]
    with tempfile.TemporaryDirectory() as tmp:
        plots = []
        for (ours, same, _), colour in zip(TRAVERSALS, colours):
            for family, dash, label in ((ours, 1, ours[3:] + " (ours)"), (same, 2, same[3:])):
                data = os.path.join(tmp, f"{len(plots)}.dat")
                with open(data, "w", encoding="utf-8") as f:
                    for size in sorted(times.get(family, {})):
                        f.write(f"{size} {times[family][size] / size}\n")
                plots.append(f"'{data}' using 1:2 with linespoints dt {dash} lw 2 pt 7 ps 0.6 "
                             f"lc rgb '{colour}' title '{label}'")
        script = "\n".join([
            "set terminal svg size 900,560 dynamic enhanced font 'sans,12' background '#ffffff'",
            f"set output '{path}'",
            "set title 'Depth-first traversal: time per vertex on random graphs with 4V edges'",
            "set xlabel 'V (vertices)'",
            "set ylabel 'time per vertex (ns)'",
            "set logscale x 2",
            "set format x '2^{%L}'",
            "set yrange [0:*]",
            "set grid",
            "set key top left",
            "plot " + ", \\\n     ".join(plots),
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--chart", help="write the SVG chart here (needs gnuplot)")
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()
    times, fits, context = load(args.results)
    print(f"machine: {context.get('num_cpus', '?')} cores")
    print_ratios(times)
    print_growth(times, fits)
    if args.chart:
        draw_chart(times, args.chart)
        print(f"\nchart: {args.chart}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
