"""The check pattern, byte for byte the one in bench/common/pattern.cpp."""
import numpy as np


def make(size):
    x = np.arange(size, dtype=np.uint32)
    x ^= x >> np.uint32(16)
    x *= np.uint32(0x7FEB352D)
    x ^= x >> np.uint32(15)
    x *= np.uint32(0x846CA68B)
    x ^= x >> np.uint32(16)
    return (x & np.uint32(0xFF)).astype(np.uint8).tobytes()


def first_mismatch(data, expected):
    """Index of the first differing byte, or -1 (a length difference counts)."""
    n = min(len(data), len(expected))
    a = np.frombuffer(bytes(data[:n]), dtype=np.uint8)
    b = np.frombuffer(expected[:n], dtype=np.uint8)
    bad = np.flatnonzero(a != b)
    if bad.size:
        return int(bad[0])
    return -1 if len(data) == len(expected) else n
