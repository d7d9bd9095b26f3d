# One file of game-like data: words of a fixed vocabulary with random
# stretches, as the publish benchmarks use it.  gen_publish_file.py PATH MIB [SEED]
import os, random, sys
path, mb = sys.argv[1], float(sys.argv[2])
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 6)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(5000)]
with open(path, "wb") as f:
    left = int(mb * (1 << 20))
    while left > 0:
        block = (b" ".join(rng.choice(words) for _ in range(20000)) + b"\n" + rng.randbytes(16384))[:left]
        f.write(block)
        left -= len(block)
