#!/usr/bin/env python3
"""Cost per execution of fuzz_dicom_file against fuzz_dicom_reference.

Both entry points run over the same seeds (fuzz/corpus/dicom_file and
pydicom's test files of at most 64 KiB), each seed --runs times, alternately
for several rounds on one pinned core. Seeds that crash the bare toolkit are
left out of both (and named): the reference process would stop at the first
of them, and every seed after it would count as run at no cost. Costs are
CPU time (user + system), so other work on the machine shifts the figures
less than wall time would.
Two ratios per round: whole processes (start-up, loading the seeds and the
leak check at exit included, spread over the executions), and the marginal
cost of an execution (a process running every seed --runs times less one
running each once). Prints each round, then medians and ranges with the
machine's load.

    scripts/fuzz-reference-ratio.py [--rounds 15] [--runs 20] [--core 3] [--build build-fuzz]
"""
import argparse
import glob
import os
import resource
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYDICOM = "/usr/lib/python3/dist-packages/pydicom/data/test_files"


def seeds():
    files = sorted(glob.glob(os.path.join(ROOT, "fuzz/corpus/dicom_file/*")))
    files += sorted(f for f in glob.glob(os.path.join(PYDICOM, "*"))
                    if os.path.isfile(f) and os.path.getsize(f) <= 65536)
    return files


def survivors(reference, inputs, prefix):
    """The inputs the reference runs to the end, each in a process of its own."""
    kept, dropped = [], []
    for path in inputs:
        result = subprocess.run(prefix + [reference, "-runs=1", path], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, check=False)
        (kept if result.returncode == 0 else dropped).append(path)
    return kept, dropped


def cpu_seconds(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    # A process that stops early would make its remaining executions look free.
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--core", type=int, default=3)
    parser.add_argument("--nice", type=int, default=0)
    parser.add_argument("--build", default=os.path.join(ROOT, "build-fuzz"))
    args = parser.parse_args()
    prefix = ["nice", "-n", str(args.nice), "taskset", "-c", str(args.core)]
    inputs, dropped = survivors(os.path.join(args.build, "fuzz/fuzz_dicom_reference"), seeds(), prefix)
    for path in dropped:
        print("left out (the reference fails on it): %s" % os.path.basename(path))
    def cost(target):
        base = prefix + [os.path.join(args.build, "fuzz/fuzz_" + target), "-timeout=30"]
        whole = cpu_seconds(base + ["-runs=%d" % args.runs] + inputs)
        return whole, whole - cpu_seconds(base + ["-runs=1"] + inputs)

    executions = args.runs * len(inputs)
    marginal = (args.runs - 1) * len(inputs)
    print("%d seeds x %d runs = %d executions per process, core %d, nice %d; load %s" %
          (len(inputs), args.runs, executions, args.core, args.nice, open("/proc/loadavg").read().split()[:3]))
    wholes, margins = [], []
    for round_ in range(args.rounds):
        # The order alternates so neither side always runs on a warm cache.
        if round_ % 2 == 0:
            own, bare = cost("dicom_file"), cost("dicom_reference")
        else:
            bare, own = cost("dicom_reference"), cost("dicom_file")
        wholes.append(own[0] / bare[0])
        margins.append(own[1] / bare[1])
        print("round %2d: whole process %.2f / %.2f ms per execution = %.2f; marginal %.2f / %.2f ms = %.2f" %
              (round_ + 1, 1000 * own[0] / executions, 1000 * bare[0] / executions, wholes[-1],
               1000 * own[1] / marginal, 1000 * bare[1] / marginal, margins[-1]), flush=True)
    print("whole process: median ratio %.2f (range %.2f-%.2f); marginal: median %.2f (range %.2f-%.2f); "
          "%d rounds; load %s" % (statistics.median(wholes), min(wholes), max(wholes), statistics.median(margins),
                                  min(margins), max(margins), len(wholes), open("/proc/loadavg").read().split()[:3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
