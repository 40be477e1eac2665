#!/usr/bin/python3
"""The Python binding's query round trip beside pyserial's, on the same pty.

    bench/binding/roundtrip.py --peer BUILD/bench/tavrel-bench-peer \
        --library BUILD/libTavrelCOM.so [--samples 2000] [--reps 5]

One echoing peer serves both hosts in turn: each repetition opens the pty with
pyserial, times its round trips (write a line, read_until the line end), closes,
then does the same with tavrelcom's query(). Prints a table of the medians and
the ratio; nothing here asserts a time, only that every echo matched.
"""
import argparse
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "pyserial"))

import farend  # noqa: E402
import ports  # noqa: E402

WARMUP = 50


def pyserial_trips(path, count, first):
    ser = ports.open_binary(path, timeout=10.0)
    samples = []
    try:
        for n in range(first, first + count):
            line = b"PING %08u\n" % n
            start = time.perf_counter_ns()
            ser.write(line)
            reply = ser.read_until(b"\n")
            end = time.perf_counter_ns()
            if reply != line:
                raise SystemExit("pyserial: wrong echo %r for %r" % (reply, line))
            samples.append((end - start) / 1e6)
    finally:
        ser.close()
    return samples


def binding_trips(path, count, first):
    import tavrelcom
    samples = []
    with tavrelcom.open(path) as port:
        port.set_params(9600, tavrelcom.Flow.NONE)  # as pyserial's port: no flow control
        for n in range(first, first + count):
            line = "PING %08u" % n
            start = time.perf_counter_ns()
            reply = port.query(line, timeout=10.0)
            end = time.perf_counter_ns()
            if reply != line:
                raise SystemExit("tavrelcom: wrong echo %r for %r" % (reply, line))
            samples.append((end - start) / 1e6)
    return samples


def quantile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(p * len(ordered) + 0.5) - 1))]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--samples", type=int, default=2000)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--package", default=os.path.join(here, "..", "..", "python"),
                        help="the folder holding the tavrelcom package (default: this tree's)")
    options = parser.parse_args(argv)
    sys.path.insert(0, options.package)
    os.environ["TAVRELCOM_LIBRARY"] = options.library
    peer = farend.start([options.peer])
    if peer is None or not farend.ask(peer, "echo"):
        raise SystemExit("the peer did not start")
    hosts = {"pyserial": pyserial_trips, "tavrelcom": binding_trips}
    got = {name: [] for name in hosts}
    serial = 0
    try:
        for _ in range(options.reps):
            for name, trips in hosts.items():
                trips(peer.path, WARMUP, serial)
                serial += WARMUP
                got[name] += trips(peer.path, options.samples, serial)
                serial += options.samples
    finally:
        farend.stop(peer)
    print("| host | p50 ms | p90 ms | mean ms |")
    print("|---|---:|---:|---:|")
    for name, samples in got.items():
        print("| %s | %.3f | %.3f | %.3f |" % (name, quantile(samples, 0.5), quantile(samples, 0.9),
                                             statistics.fmean(samples)))
    ratio = quantile(got["tavrelcom"], 0.5) / quantile(got["pyserial"], 0.5)
    print("\ntavrelcom / pyserial, p50: %.2f" % ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
