"""Line round trips against an echoing peer (see job_latency.cpp)."""
import math
import time

import farend
import ports
import results

WARMUP_TRIPS = 3
POINTS = (("p50", 0.5), ("p90", 0.9), ("p99", 0.99), ("max", 1.0))


def quantile(values, p):
    ordered = sorted(values)
    rank = max(1, math.ceil(p * len(ordered)))
    return ordered[min(rank, len(ordered)) - 1]


def round_trip(ser, serial_number):
    """Milliseconds, or None when the echo did not come back right."""
    line = b"PING %08u\n" % serial_number
    start = time.monotonic_ns()
    ser.write(line)
    reply = ser.read_until(b"\n")
    end = time.monotonic_ns()
    return (end - start) / 1e6 if reply == line else None


def job(options):
    idle = options.mode == "idle"
    n = options.ports if idle else 1
    peers = []
    for _ in range(n):
        peer = farend.start([options.peer])
        if peer is None or not farend.ask(peer, "echo"):
            return 1
        peers.append(peer)
    sers = [ports.open_binary(p.path, timeout=10.0) for p in peers]
    serial_number = 0
    status = 0
    for i in range(n * WARMUP_TRIPS):
        if round_trip(sers[i % n], serial_number) is None:
            status = 1
        serial_number += 1
    ok, detail = status == 0, "every echo matched"
    for _ in range(options.reps if ok else 0):
        samples = []
        for i in range(options.samples):
            if idle:
                time.sleep(options.gap_ms / n / 1000.0)
            ms = round_trip(sers[i % n], serial_number)
            serial_number += 1
            if ms is None:
                ok, detail = False, "no echo or wrong echo"
                break
            samples.append(ms)
        if not ok:
            break
        for ms in samples:
            results.sample("pyserial", f"latency.{options.mode}", ms)
        for name, p in POINTS:
            results.value("pyserial", f"latency.{options.mode}.{name}", quantile(samples, p))
    results.check("pyserial", f"latency.{options.mode}", ok, detail)
    for ser in sers:
        ser.close()
    for peer in peers:
        farend.stop(peer)
    return status
