"""Queries at the line's own pace (see job_query.cpp)."""
import time

import farend
import ports
import results

BYTE_NS_9600 = 1041667
WARMUP_QUERIES = 2


def query(ser, serial):
    line = b"MEAS? %04u\n" % (serial % 10000)
    ser.write(line)
    return ser.read_until(b"\n") == line


def job(options):
    peer = farend.start([options.peer])
    if peer is None or not farend.ask(peer, "paced-echo %d" % BYTE_NS_9600):
        return 1
    ser = ports.open_binary(peer.path, timeout=10.0)
    serial, ok = 0, True
    for _ in range(WARMUP_QUERIES):
        ok = ok and query(ser, serial)
        serial += 1
    for _ in range(options.reps if ok else 0):
        start = time.monotonic()
        for _ in range(options.samples):
            ok = query(ser, serial)
            serial += 1
            if not ok:
                break
        if not ok:
            break
        results.value("pyserial", "query.9600", options.samples / (time.monotonic() - start))
    results.check("pyserial", "query.9600", ok, "every answer matched" if ok else "no or wrong answer")
    ser.close()
    farend.stop(peer)
    return 0
