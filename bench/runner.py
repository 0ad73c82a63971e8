#!/usr/bin/env python3
"""Runs our command and a reference command on the same input several times and
prints their median wall times, peak memory and the ratio side by side.

    runner.py --name NAME --ours 'CMD ...' --reference 'CMD ...' [--runs N]
              [--warmup N] [--same-output] [--prepare 'CMD ...']

Commands are split like a shell would (shlex) but run without a shell. Several
benchmarks may be given by repeating --name/--ours/--reference; the table is
printed at the end. --prepare, given once per benchmark or not at all (an empty
one prepares nothing), runs before every run of our command, untimed: it
restores the state that a run changes, and the state after the last run stays. Exit status 1 when a command fails or, with --same-output,
when the two commands print different standard output.
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

# A child started by this runner counts the runner's own pages in its peak, so the
# peak is taken by GNU time, a small process that starts the command itself.
GNU_TIME = "/usr/bin/time"


def run_once(argv):
    """Wall seconds, peak resident KiB (None if unknown) and standard output of one run."""
    with tempfile.NamedTemporaryFile(mode="r", prefix="bench-rss-") as report:
        measured = argv
        if os.access(GNU_TIME, os.X_OK):
            measured = [GNU_TIME, "-f", "%M", "-o", report.name] + argv
        start = time.perf_counter()
        proc = subprocess.run(measured, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            raise RuntimeError("%s exited with %d" % (shlex.join(argv), proc.returncode))
        peak = None
        if measured is not argv:
            lines = report.read().split()
            peak = int(lines[-1]) if lines else None
    return elapsed, peak, proc.stdout


def prepare_once(argv):
    if argv and subprocess.run(argv, stdin=subprocess.DEVNULL).returncode != 0:
        raise RuntimeError("%s failed" % shlex.join(argv))


def measure(argv, runs, warmup, prepare=None):
    for _ in range(warmup):
        prepare_once(prepare)
        run_once(argv)
    times, peaks, output = [], [], None
    for _ in range(runs):
        prepare_once(prepare)
        elapsed, peak, out = run_once(argv)
        times.append(elapsed)
        peaks.append(peak)
        output = out
    known = [peak for peak in peaks if peak is not None]
    return times, max(known) if known else None, output


def mib(kib):
    return "%.1f MiB" % (kib / 1024.0) if kib is not None else "n/a"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--name", action="append", required=True)
    parser.add_argument("--ours", action="append", required=True)
    parser.add_argument("--reference", action="append", required=True)
    parser.add_argument("--prepare", action="append")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--same-output", action="store_true",
                        help="fail when the two commands print different output")
    args = parser.parse_args()
    if not (len(args.name) == len(args.ours) == len(args.reference)):
        parser.error("give --name, --ours and --reference once per benchmark")
    prepares = args.prepare or [""] * len(args.name)
    if len(prepares) != len(args.name):
        parser.error("give --prepare once per benchmark or not at all")
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    if not os.access(GNU_TIME, os.X_OK):
        print("note: %s missing, peak memory not measured" % GNU_TIME, file=sys.stderr)
    rows, failed = [], False
    for name, ours, reference, prepare in zip(args.name, args.ours, args.reference, prepares):
        print("%s: %d runs each (+%d warm-up)" % (name, args.runs, args.warmup), file=sys.stderr)
        try:
            ours_times, ours_peak, ours_out = measure(shlex.split(ours), args.runs, args.warmup,
                                                      shlex.split(prepare))
            ref_times, ref_peak, ref_out = measure(shlex.split(reference), args.runs, args.warmup)
        except (OSError, RuntimeError) as error:
            print("%s: %s" % (name, error), file=sys.stderr)
            failed = True
            continue
        if args.same_output and ours_out != ref_out:
            print("%s: outputs differ:\n  ours:      %r\n  reference: %r"
                  % (name, ours_out[:200], ref_out[:200]), file=sys.stderr)
            failed = True
        for label, times in (("ours", ours_times), ("reference", ref_times)):
            print("  %-9s %s" % (label, " ".join("%.3f" % t for t in times)), file=sys.stderr)
        ours_median = statistics.median(ours_times)
        ref_median = statistics.median(ref_times)
        ratio = ours_median / ref_median if ref_median > 0 else float("inf")
        rows.append((name, "%.3f s" % ours_median, "%.3f s" % ref_median, "%.2fx" % ratio,
                     mib(ours_peak), mib(ref_peak)))

    header = ("benchmark", "ours (median)", "reference (median)", "ours/reference",
              "ours peak", "reference peak")
    widths = [max(len(str(row[i])) for row in [header] + rows) for i in range(len(header))]
    sys.stderr.flush()
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
