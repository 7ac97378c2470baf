#!/usr/bin/env python3
"""Game-like data for scripts/bench-update.sh, the same bytes for the same
arguments (every generator is seeded).

  update_data.py games DIR PACK_MIB SMALL_FILES
    DIR/pack-1   game.exe and data/pack.bin: assets of 64 KiB to 4 MiB, half
                 noise (compressed textures and sounds), half structured
                 (tables and meshes, which pack 3 to 5 times)
    DIR/pack-a   24 assets rewritten in place, the pack's size unchanged
    DIR/pack-b   3000 bytes inserted 1 MiB into the pack
    DIR/small-1  game.exe and SMALL_FILES files of 1 to 30 KiB in 40 folders
    DIR/small-2  4% of them changed (half rewritten, half with a few bytes
                 patched), 2% added, 2% removed
  update_data.py sparse DIR MIB
    DIR/game.exe and DIR/big.bin of MIB MiB: zeros, with 64 blocks of 1 MiB
    of noise spread over it (a sparse file: cheap to make at any size)
"""
import os
import random
import shutil
import sys

KIB = 1 << 10
MIB = 1 << 20
WORDS = [b"stone", b"ember", b"river", b"lance", b"crown", b"frost", b"moth", b"spire",
         b"gale", b"thorn", b"vault", b"wisp", b"anvil", b"briar", b"cinder", b"dune"]


def noise(rng, size):
    return rng.randbytes(size)


def structured(rng, size):
    """Table rows: an index, a few words and numbers, as level data holds."""
    rows = []
    total = 0
    index = rng.getrandbits(20)
    while total < size:
        bits = rng.getrandbits(32)
        row = b"%08d %s.%s x=%d y=%d hp=%d\n" % (
            index, WORDS[bits & 15], WORDS[(bits >> 4) & 15], (bits >> 8) & 1023, (bits >> 18) & 255, bits >> 26)
        rows.append(row)
        total += len(row)
        index += 1
    return b"".join(rows)[:size]


def asset(rng, size):
    return noise(rng, size) if rng.random() < 0.5 else structured(rng, size)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def game_exe(folder, version):
    write(os.path.join(folder, "game.exe"), b"MZ game %d\n" % version)


def packs(root, pack_mib):
    rng = random.Random(1)
    sizes = []
    left = pack_mib * MIB
    while left > 0:
        size = min(left, rng.randint(64 * KIB, 4 * MIB))
        sizes.append(size)
        left -= size
    assets = [asset(rng, size) for size in sizes]
    game_exe(os.path.join(root, "pack-1"), 1)
    write(os.path.join(root, "pack-1", "data", "pack.bin"), b"".join(assets))

    changed = list(assets)
    for i in rng.sample(range(len(assets)), min(24, len(assets))):
        changed[i] = asset(rng, sizes[i])
    game_exe(os.path.join(root, "pack-a"), 2)
    write(os.path.join(root, "pack-a", "data", "pack.bin"), b"".join(changed))

    pack = b"".join(assets)
    game_exe(os.path.join(root, "pack-b"), 2)
    write(os.path.join(root, "pack-b", "data", "pack.bin"), pack[:MIB] + noise(rng, 3000) + pack[MIB:])


def small(root, count):
    rng = random.Random(2)
    files = {}
    for i in range(count):
        files["assets/%02d/item%04d.dat" % (i % 40, i)] = asset(rng, rng.randint(KIB, 30 * KIB))
    game_exe(os.path.join(root, "small-1"), 1)
    for path, data in files.items():
        write(os.path.join(root, "small-1", path), data)

    names = sorted(files)
    picked = rng.sample(names, count * 8 // 100)
    changed, removed = picked[: count * 4 // 100], picked[count * 4 // 100:]
    for n, path in enumerate(changed):
        data = files[path]
        if n % 2 == 0:
            files[path] = asset(rng, len(data))
        else:
            patched = bytearray(data)
            for _ in range(4):
                at = rng.randrange(len(patched))
                patched[at:at + 8] = noise(rng, 8)
            files[path] = bytes(patched)
    for path in removed:
        del files[path]
    for i in range(count, count + count * 2 // 100):
        files["assets/new/item%04d.dat" % i] = asset(rng, rng.randint(KIB, 30 * KIB))
    game_exe(os.path.join(root, "small-2"), 2)
    for path, data in files.items():
        write(os.path.join(root, "small-2", path), data)


def same_times(folder):
    """One modification time for every file and folder: the tools that look
    at times (casync's archive, rsync's quick check) see only content change."""
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            os.utime(os.path.join(parent, name), (1700000000, 1700000000))
    os.utime(folder, (1700000000, 1700000000))


def sparse(folder, mib):
    rng = random.Random(3)
    game_exe(folder, 1)
    path = os.path.join(folder, "big.bin")
    with open(path, "wb") as f:
        f.truncate(mib * MIB)
        for i in range(64):
            f.seek(i * mib * MIB // 64)
            f.write(noise(rng, MIB))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "games":
        root = sys.argv[2]
        for name in ("pack-1", "pack-a", "pack-b", "small-1", "small-2"):
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
        packs(root, int(sys.argv[3]))
        small(root, int(sys.argv[4]))
        for name in ("pack-1", "pack-a", "pack-b", "small-1", "small-2"):
            same_times(os.path.join(root, name))
    elif len(sys.argv) == 4 and sys.argv[1] == "sparse":
        shutil.rmtree(sys.argv[2], ignore_errors=True)
        sparse(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
