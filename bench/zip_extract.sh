#!/usr/bin/env bash
# Extraction side by side, onto tmpfs: the archive engine, bsdtar, unzip, 7zz on one thread and
# the plain ISA-L extractor (open, inflate with CRC-32, write, close; no safety rule).
#   cmake --build build --target bench_zip_extract bench_isal_plain
#   bench/zip_extract.sh [DATA_DIR]      (RUNS=7 by default; figures in bench/README.md)
# The archives are made in DATA_DIR by bench/zip_extract_data.py on the first run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${BUILD_DIR:-$root/build}/bench"
data="${1:-/tmp/zip-extract-bench}"
runs="${RUNS:-7}"
dest=/dev/shm/zip-extract-bench-out
[ -f "$data/small.zip" ] || python3 "$root/bench/zip_extract_data.py" "$data"
for archive in big small; do
  zip="$data/$archive.zip"
  hyperfine -w 1 -r "$runs" -p "rm -rf $dest && mkdir -p $dest" \
    --export-json "$data/$archive.json" \
    -n engine "$bin/bench_zip_extract $zip $dest" \
    -n plain-isal "$bin/bench_isal_plain $zip $dest" \
    -n bsdtar "bsdtar -xf $zip -C $dest" \
    -n unzip "unzip -qq -o $zip -d $dest" \
    -n 7zz-mmt1 "7zz x -y -bso0 -bd -mmt1 $zip -o$dest"
  python3 - "$data/$archive.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
plain = next(r["median"] for r in results if r["command"] == "plain-isal")
for r in results:
    print("%-12s median %.3f s  (%.2fx the plain program)" % (r["command"], r["median"], r["median"] / plain))
PY
done
rm -rf "$dest"
