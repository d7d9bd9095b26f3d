#!/usr/bin/env python3
"""Writes the demo game client, version 1 or 2, into a folder.

Deterministic: the same version always gives the same bytes. About 20 MB in
a few dozen files: nested folders, a name with spaces and non-ASCII letters,
and one file above 9 MiB that stays that large once compressed (the launcher
fetches such files alone). Version 2 changes some files of version 1 (the big
one among them) and adds others, so a version-1 folder has files missing and
files changed.

usage: make-client.py VERSION FOLDER
"""
import os
import random
import sys


def text(rng, size):
    words = ["korvale", "vestra", "north", "gate", "ember", "tide", "stone", "river", "lantern", "moss",
             "harbor", "quill", "sable", "thorn", "meadow", "cinder"]
    out = []
    n = 0
    while n < size:
        w = rng.choice(words)
        out.append(w)
        n += len(w) + 1
    return (" ".join(out)[:size]).encode()


def files(version):
    """(path, bytes) pairs of one version."""
    out = []
    rng = random.Random(1)  # version-independent content first
    out.append(("readme.txt", b"Korvale Vestra demo client\n"))
    for i in range(12):
        out.append((f"data/maps/region{i:02d}.map", text(rng, 200_000 + 30_000 * i)))
    for i in range(10):
        out.append((f"data/textures/tile{i:02d}.tex", rng.randbytes(60_000 + 7_000 * i)))
    for i in range(8):
        out.append((f"data/sounds/ambient/loop{i}.snd", rng.randbytes(300_000)))
    out.append(("data/Grüße und Straße/Über uns.txt", "Grüße aus der Straße – Ünïcödé\n".encode() * 200))
    out.append(("data/voix/été 1.snd", rng.randbytes(40_000)))
    out.append(("config/client.cfg", b"language=en\nwindowed=1\n"))
    # Above 9 MiB even compressed: random bytes do not shrink.
    big = random.Random(100 + version).randbytes(9_700_000)
    out.append(("bin/world.pak", big))
    if version >= 2:
        vrng = random.Random(200)
        out = [(p, c + b"\n# patched in version 2\n" if p.startswith("data/maps/region0") else c) for p, c in out]
        out.append(("config/client.cfg", b"language=en\nwindowed=1\nvsync=1\n"))
        for i in range(6):
            out.append((f"data/quests/act{i}/quest.dat", text(vrng, 30_000 + 5_000 * i)))
        out.append(("data/Grüße und Straße/neue Karte.map", text(vrng, 250_000)))
    # The last entry of a path wins.
    return list(dict(out).items())


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("1", "2"):
        sys.exit(__doc__)
    version, folder = int(sys.argv[1]), sys.argv[2]
    for path, content in files(version):
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main()
