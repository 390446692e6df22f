#!/usr/bin/env bash
# Extraction side by side, onto tmpfs: the archive engine, bsdtar, unzip, 7zz on one thread and
# the plain ISA-L extractor (open, inflate with CRC-32, write, close; no safety rule).
#   cmake --build build --target bench_zip_extract bench_isal_plain
#   bench/zip_extract.sh [DATA_DIR]      (RUNS=7 by default; figures in bench/README.md)
# The archives are made in DATA_DIR by bench/zip_extract_data.py on the first run. The runs are
# interleaved (each round runs every program once, after one warm-up round), so a burst of load
# on a shared machine falls on all of them alike; medians of wall and CPU time are printed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BUILD_DIR:-$root/build}/bench"
data="${1:-/tmp/zip-extract-bench}"
runs="${RUNS:-7}"
dest=/dev/shm/zip-extract-bench-out
[ -f "$data/small.zip" ] || python3 "$root/bench/zip_extract_data.py" "$data"
for archive in big small; do
  echo "== $archive.zip"
  python3 - "$data/$archive.zip" "$dest" "$runs" "$bin" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time
archive, dest, runs, bin = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
commands = {
    "engine": [bin + "/bench_zip_extract", archive, dest],
    "plain-isal": [bin + "/bench_isal_plain", archive, dest],
    "bsdtar": ["bsdtar", "-xf", archive, "-C", dest],
    "unzip": ["unzip", "-qq", "-o", archive, "-d", dest],
    "7zz-mmt1": ["7zz", "x", "-y", "-bso0", "-bd", "-mmt1", archive, "-o" + dest],
}
wall = {k: [] for k in commands}
cpu = {k: [] for k in commands}
for round in range(runs + 1):  # round 0 warms the caches up and is not counted
    for name, command in commands.items():
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if round:
            wall[name].append(elapsed)
            cpu[name].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
shutil.rmtree(dest, ignore_errors=True)
plain = statistics.median(wall["plain-isal"])
for name in commands:
    w = statistics.median(wall[name])
    print("%-12s median %.3f s (cpu %.3f s, fastest %.3f s)  %.2fx the plain program" %
          (name, w, statistics.median(cpu[name]), min(wall[name]), w / plain))
PY
done
