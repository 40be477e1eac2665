"""Idle cost and memory per open port (see job_idle.cpp). Each port has
pyserial's own reader thread, the way it tells a host of arriving bytes."""
import time

import serial
import serial.threaded

import farend
import results
import taskstats


def open_listening(path):
    ser = serial.Serial(path, 9600, timeout=None, exclusive=True)
    reader = serial.threaded.ReaderThread(ser, serial.threaded.Protocol)
    reader.start()
    reader.connect()
    return reader


def report_memory(n, before, first, last):
    ok = min(before + first + last) > 0
    results.check("pyserial", "memory", ok, "sizes from /proc/self/status")
    if not ok:
        return
    results.value("pyserial", f"idle.{n}.rss_first_kib", first[0] - before[0])
    if n >= 2:
        results.value("pyserial", f"idle.{n}.rss_kib", (last[0] - first[0]) / (n - 1))
        results.value("pyserial", f"idle.{n}.vsz_kib", (last[1] - first[1]) / (n - 1))


def measure_quiet(n, quiet_ms):
    start = time.monotonic_ns()
    run0, wake0, threads0 = taskstats.sum_other_threads()
    time.sleep(quiet_ms / 1000.0)
    run1, wake1, threads1 = taskstats.sum_other_threads()
    seconds = (time.monotonic_ns() - start) / 1e9
    ok = threads0 == threads1
    results.check("pyserial", "idle", ok, f"{n} ports, {threads0} other threads")
    if ok:
        results.value("pyserial", f"idle.{n}.cpu_us", (run1 - run0) / 1e3 / seconds / n)
        results.value("pyserial", f"idle.{n}.wakeups", (wake1 - wake0) / seconds / n)


def job(options):
    n = options.ports
    peers = [farend.start([options.peer]) for _ in range(n)]
    if any(p is None for p in peers):
        return 1
    before = first = taskstats.sizes()
    readers = []
    for peer in peers:
        readers.append(open_listening(peer.path))
        if len(readers) == 1:
            first = taskstats.sizes()
    time.sleep(options.settle_ms / 1000.0)
    report_memory(n, before, first, taskstats.sizes())
    time.sleep(options.settle_ms / 1000.0)
    measure_quiet(n, options.quiet_ms)
    for reader in readers:
        reader.close()
    for peer in peers:
        farend.stop(peer)
    return 0
