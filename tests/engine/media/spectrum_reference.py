#!/usr/bin/env python3
"""Band levels of sample blocks through numpy's FFT, to check the engine's spectrum against.

Input (argv[1]): lines "WINDOW BANDS s0 s1 ... s(2*BANDS-1)". Output: one line of BANDS levels
per input line. Level k = |rfft(block * w)[k]| * 2 / sum(w), with the symmetric windows.
"""
import sys

import numpy as np


def window(name, n):
    if name == "Rectangular":
        return np.ones(n)
    if name == "Triangle":
        return np.bartlett(n)
    if name == "Hamming":
        return np.hamming(n)
    if name == "Hanning":
        return np.hanning(n)
    if name == "Blackman":
        return np.blackman(n)
    if name == "BlackmanHarris":
        x = 2 * np.pi * np.arange(n) / (n - 1)
        return 0.35875 - 0.48829 * np.cos(x) + 0.14128 * np.cos(2 * x) - 0.01168 * np.cos(3 * x)
    raise SystemExit("unknown window " + name)


for line in open(sys.argv[1]):
    parts = line.split()
    if not parts:
        continue
    name, bands = parts[0], int(parts[1])
    block = np.array([float(v) for v in parts[2:]], dtype=np.float64)
    assert block.size == 2 * bands, "block size"
    w = window(name, 2 * bands)
    levels = np.abs(np.fft.rfft(block * w))[:bands] * 2 / w.sum()
    print(" ".join("%.9g" % v for v in levels))
