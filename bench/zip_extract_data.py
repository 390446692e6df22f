#!/usr/bin/python3
"""Makes the archives of the extraction benchmark in OUTDIR (nothing here is committed data):
  big.zip    one member of 256 MiB of word text, zip -6
  small.zip  20,000 text files of 1-8 KiB in 100 folders, zip -6
Usage: zip_extract_data.py OUTDIR"""
import itertools
import os
import random
import subprocess
import sys

out = sys.argv[1]
rnd = random.Random(16)
letters = "etaoinshrdlucmfwypvbgkjqxz"
# Words of natural lengths, used with Zipf's frequencies as in prose: about 3:1 under zip -6.
vocabulary = ["".join(rnd.choice(letters[: rnd.randint(8, 26)]) for _ in range(rnd.randint(1, 12)))
              for _ in range(20000)]
cumulative = list(itertools.accumulate(1.0 / (rank + 1) for rank in range(len(vocabulary))))


def words(n_bytes):
    parts, size = [], 0
    while size < n_bytes:
        line = " ".join(rnd.choices(vocabulary, cum_weights=cumulative, k=rnd.randint(6, 14))) + ".\n"
        parts.append(line)
        size += len(line)
    return "".join(parts)[:n_bytes].encode()


os.makedirs(out, exist_ok=True)
big_src = os.path.join(out, "big-src")
os.makedirs(big_src, exist_ok=True)
block = words(4 << 20)
with open(os.path.join(big_src, "words.txt"), "wb") as f:
    for i in range(64):  # 256 MiB: blocks rotated so the text does not repeat at short range
        k = (i * 7919) % len(block)
        f.write(block[k:] + block[:k])
small_src = os.path.join(out, "small-src")
for i in range(20000):
    folder = os.path.join(small_src, "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
        f.write(words(rnd.randint(1024, 8192)))
for name, src in (("big.zip", big_src), ("small.zip", small_src)):
    target = os.path.join(out, name)
    if os.path.exists(target):
        os.remove(target)
    subprocess.run(["zip", "-q", "-r", "-6", target, "."], cwd=src, check=True)
