"""Idle cost and memory per open port (see job_idle.cpp). Each port has
pyserial's own reader thread, the way it tells a host of arriving bytes."""
import time

import serial
import serial.threaded

import farend
import results
import taskstats


def job(options):
    n = options.ports
    peers = [farend.start([options.peer]) for _ in range(n)]
    if any(p is None for p in peers):
        return 1
    before = taskstats.resident_kib()
    readers = []
    for peer in peers:
        ser = serial.Serial(peer.path, 9600, timeout=None, exclusive=True)
        reader = serial.threaded.ReaderThread(ser, serial.threaded.Protocol)
        reader.start()
        reader.connect()
        readers.append(reader)
    time.sleep(options.settle_ms / 1000.0)
    after = taskstats.resident_kib()
    time.sleep(options.settle_ms / 1000.0)
    start = time.monotonic_ns()
    run0, wake0, threads0 = taskstats.sum_other_threads()
    time.sleep(options.quiet_ms / 1000.0)
    run1, wake1, threads1 = taskstats.sum_other_threads()
    seconds = (time.monotonic_ns() - start) / 1e9
    ok = threads0 == threads1 and before > 0 and after > 0
    results.check("pyserial", "idle", ok, f"{n} ports, {threads0} other threads")
    if ok:
        results.value("pyserial", f"idle.{n}.rss_kib", (after - before) / n)
        results.value("pyserial", f"idle.{n}.cpu_us", (run1 - run0) / 1e3 / seconds / n)
        results.value("pyserial", f"idle.{n}.wakeups", (wake1 - wake0) / seconds / n)
    for reader in readers:
        reader.close()
    for peer in peers:
        farend.stop(peer)
    return 0
