#!/usr/bin/python3
"""The same stacks as operations_times averaged and summed with numpy on one
thread, as a yardstick for Combine's one-thread speed.

    python3 bench/operations/numpy_combine.py [--frames N] [--rows R] [--cols C] [--channels 1|3] [--repeat K]

Each case prints the best wall time of K runs and source megapixels per
second (pixels of every frame, whatever the channels). The average is the
integer one Combine computes: the sum in 32-bit integers divided by the
count; the median is numpy's over the frame axis of one stacked array.
"""
import argparse
import time

import numpy as np


def best(fn, repeat):
    t = 1e30
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=20)
    ap.add_argument("--rows", type=int, default=3000)
    ap.add_argument("--cols", type=int, default=4000)
    ap.add_argument("--channels", type=int, default=1)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--median", action="store_true")
    o = ap.parse_args()
    shape = (o.rows, o.cols) if o.channels == 1 else (o.rows, o.cols, 3)
    rng = np.random.default_rng(1)
    frames = [rng.integers(10000, 14000, size=shape, dtype=np.uint16) for _ in range(o.frames)]
    mpx = o.frames * o.rows * o.cols / 1e6

    def summed():
        acc = np.zeros(shape, dtype=np.uint32)
        for f in frames:
            np.add(acc, f, out=acc)
        return acc

    def average():
        acc = summed()
        acc //= len(frames)
        return acc.astype(np.uint16)

    def total():
        return np.minimum(summed(), 65535).astype(np.uint16)

    cases = [("avg", average), ("sum", total)]
    if o.median:
        stack = np.stack(frames)
        cases.append(("median", lambda: np.median(stack, axis=0).astype(np.uint16)))
    for name, fn in cases:
        t = best(fn, o.repeat)
        print(f"numpy {name:8s} {o.frames} x {o.rows} x {o.cols} x {o.channels}: {t:8.3f} s  {mpx / t:9.1f} Mpx/s", flush=True)


if __name__ == "__main__":
    main()
