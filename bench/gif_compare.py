#!/usr/bin/python3
"""GIF decode and encode side by side: the picture classes, giflib (DGifSlurp / EGifSpew) and
Pillow, each task in a process of its own, measured whole (wall time and peak resident memory).

    bench/gif_compare.py BUILD_DIR [RUNS]

Inputs are made here, by Pillow: a 4096 x 4096 picture of 256 colours and 200 frames of
512 x 512. Runs of the three are interleaved so that a busy machine slows each alike; the table
gives the median and the fastest time, and the peak memory above the process's own baseline
(the same program doing nothing: for ours and giflib one binary, for Pillow the interpreter with
Pillow imported).
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

W, H = 4096, 4096
AW, AH, AFRAMES = 512, 512, 200


def palette():
    rnd = random.Random(1)
    return bytes(rnd.randrange(256) for _ in range(768))


def picture_rows(w, h, shift, seed):
    """Bands of colour with a little noise: about 2:1 under LZW, like a dithered picture."""
    rnd = random.Random(seed)
    base = {}
    noise_map = bytes(i & 3 for i in range(256))
    for y in range(h):
        band = ((y + shift) >> 4) & 255
        if band not in base:
            base[band] = bytes(((x >> 4) + band) & 255 for x in range(w))
        noise = rnd.randbytes(w).translate(noise_map)
        yield (int.from_bytes(base[band], "little") ^ int.from_bytes(noise, "little")).to_bytes(w, "little")


def write_raw(path, w, h, frames):
    with open(path, "wb") as f:
        f.write(b"%d %d %d\n" % (w, h, frames))
        f.write(palette())
        for k in range(frames):
            for row in picture_rows(w, h, k * 3, k):
                f.write(row)


def raw_to_gif(raw, gif):
    with open(raw, "rb") as f:
        w, h, n = map(int, f.readline().split())
        pal = f.read(768)
        frames = []
        for _ in range(n):
            im = Image.frombytes("P", (w, h), f.read(w * h))
            im.putpalette(pal)
            frames.append(im)
    frames[0].save(gif, save_all=n > 1, append_images=frames[1:], duration=40, optimize=False)


def pillow_task(mode, args):
    if mode == "pillow-idle":
        return
    if mode == "pillow-decode":
        im = Image.open(args[0])
        total = 0
        for k in range(getattr(im, "n_frames", 1)):
            im.seek(k)
            im.load()
            total += im.size[0] * im.size[1]
        print(total)
    elif mode == "pillow-encode":
        raw_to_gif(args[0], args[1])


def measure(cmd):
    # Started through /usr/bin/time: a child forked from this interpreter would count the
    # interpreter's memory in its peak.
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "@@ %M %U %S"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    err = p.stderr.decode()
    if p.returncode != 0 or "@@" not in err:
        raise SystemExit("failed: %s: %s" % (" ".join(cmd), err))
    rss, user, system = err.rsplit("@@", 1)[1].split()
    return elapsed, int(rss) / 1024.0, float(user) + float(system)  # s, MiB, CPU s


def main():
    if len(sys.argv) > 1 and sys.argv[1].startswith("pillow-"):
        pillow_task(sys.argv[1], sys.argv[2:])
        return
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    tool = os.path.join(sys.argv[1], "bench", "bench_gif_codec")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    me = [sys.executable, os.path.abspath(__file__)]
    with tempfile.TemporaryDirectory() as d:
        big_raw, anim_raw = os.path.join(d, "big.raw"), os.path.join(d, "anim.raw")
        big_gif, anim_gif = os.path.join(d, "big.gif"), os.path.join(d, "anim.gif")
        write_raw(big_raw, W, H, 1)
        write_raw(anim_raw, AW, AH, AFRAMES)
        raw_to_gif(big_raw, big_gif)
        raw_to_gif(anim_raw, anim_gif)
        out = os.path.join(d, "out.gif")
        baseline = {
            "ours": [tool, "idle"], "giflib": [tool, "idle"], "Pillow": me + ["pillow-idle"],
        }
        tasks = [
            ("decode 4096x4096, 256 colours", big_gif, None),
            ("decode 200 frames of 512x512", anim_gif, None),
            ("encode 4096x4096, 256 colours", big_raw, out),
            ("encode 200 frames of 512x512", anim_raw, out),
        ]
        base = {k: min(measure(c)[1] for _ in range(3)) for k, c in baseline.items()}
        print("| task | program | wall s, median | wall s, fastest | CPU s, median | peak MiB above baseline "
              "| wall vs giflib | CPU vs giflib |")
        print("|---|---|---|---|---|---|---|---|")
        for name, src, dst in tasks:
            kind = name.split()[0]
            cmds = {
                "ours": [tool, kind + "-ours", src] + ([dst] if dst else []),
                "giflib": [tool, kind + "-giflib", src] + ([dst] if dst else []),
                "Pillow": me + ["pillow-" + kind, src] + ([dst] if dst else []),
            }
            results = {k: [] for k in cmds}
            for _ in range(runs):
                for k, c in cmds.items():
                    results[k].append(measure(c))
            gif_med = statistics.median(r[0] for r in results["giflib"])
            gif_cpu = statistics.median(r[2] for r in results["giflib"])
            for k in cmds:
                times = [r[0] for r in results[k]]
                med = statistics.median(times)
                cpu = statistics.median(r[2] for r in results[k])
                peak = statistics.median(r[1] for r in results[k]) - base[k]
                print("| %s | %s | %.3f | %.3f | %.2f | %.1f | %.2f | %.2f |" % (
                    name, k, med, min(times), cpu, peak, med / gif_med, cpu / gif_cpu))
        print()
        print("decoded pixels: 4096x4096 = 16.0 MiB; one 512x512 frame = 0.25 MiB, 200 frames = 50 MiB")
        print("file sizes: %s %.1f MiB, %s %.1f MiB" % (
            os.path.basename(big_gif), os.path.getsize(big_gif) / 2**20,
            os.path.basename(anim_gif), os.path.getsize(anim_gif) / 2**20))


if __name__ == "__main__":
    main()
