"""Allocations of the whole process during one full-duplex transfer, counted
by the preloaded counter (bench/alloc), as job_allocs.cpp."""
import ctypes

import farend
import pattern
import ports
import results
import transfer

WARMUP_SIZE = 65536


def job(options):
    try:
        count = ctypes.CDLL(None).tavrel_bench_allocations
    except AttributeError:
        results.check("pyserial", "allocs", False, "allocation counter not preloaded")
        return 1
    count.restype = ctypes.c_ulonglong
    size = options.sizes[-1]
    peer = farend.start([options.peer])
    if peer is None:
        return 1
    expected = pattern.make(max(size, WARMUP_SIZE))
    ser = ports.open_binary(peer.path)
    status = 0
    if not transfer.run(ser, peer, "duplex", WARMUP_SIZE, expected)[0]:
        status = 1
    for _ in range(options.reps if status == 0 else 0):
        first = count()
        finished, _, ok, detail = transfer.run(ser, peer, "duplex", size, expected)
        last = count()
        if not finished:
            status = 1
            break
        results.check("pyserial", "allocs.duplex", ok, detail)
        results.value("pyserial", "allocs.duplex", last - first)
    ser.close()
    farend.stop(peer)
    return status
