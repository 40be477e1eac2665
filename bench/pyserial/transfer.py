"""Throughput each way and both at once, every byte checked (see job_transfer.cpp)."""
import threading
import time

import farend
import pattern
import ports
import results

PEER_S = 30.0
WARMUP_SIZE = 4096
COMMANDS = {"tx": "sink", "rx": "source", "duplex": "duplex"}


def read_exact(ser, size):
    data = bytearray()
    while len(data) < size:
        chunk = ser.read(min(65536, size - len(data)))
        if not chunk:
            break
        data += chunk
    return data


def await_peer_end(peer, sank, sourced, size):
    """(finished, peer verdict ok, detail)."""
    ok, detail = True, ""
    while sank or sourced:
        line = farend.await_line(peer, "S", PEER_S)
        if line is None:
            return False, False, "peer never finished the transfer"
        if line.startswith("SOURCED "):
            sourced = False
        elif line.startswith("SUNK "):
            sank = False
            words = line.split()
            if len(words) != 4 or int(words[1]) != size or int(words[2]) >= 0 or int(words[3]):
                ok, detail = False, "peer: " + line
    return True, ok, detail


def run(ser, peer, direction, size, expected):
    """(finished, seconds, ok, detail)."""
    command = f"{COMMANDS[direction]} {size}"
    if direction != "rx" and not farend.ask(peer, command):
        return False, 0, False, f"peer did not take '{command}'"
    start = time.monotonic_ns()
    if direction == "rx":
        farend.send(peer, command)
    block = memoryview(expected)[:size]
    writer = None
    if direction == "tx":
        ser.write(block)
    elif direction == "duplex":
        writer = threading.Thread(target=ser.write, args=(block,))
        writer.start()
    data = read_exact(ser, size) if direction != "tx" else None
    if writer is not None:
        writer.join()
    finished, peer_ok, detail = await_peer_end(peer, direction != "rx", direction != "tx", size)
    seconds = (time.monotonic_ns() - start) / 1e9
    if not finished:
        return False, seconds, False, detail
    if not peer_ok:
        return True, seconds, False, detail
    if data is not None:
        bad = pattern.first_mismatch(data, expected[:size])
        extra = ser.in_waiting
        if bad >= 0 or extra:
            return True, seconds, False, f"host: first bad byte at {bad}, {extra} extra bytes"
    return True, seconds, True, f"{direction} {size} bytes"


def job(options):
    peer = farend.start([options.peer])
    if peer is None:
        return 1
    expected = pattern.make(max(options.sizes + [WARMUP_SIZE]))
    ser = ports.open_binary(peer.path)
    # Not counted, as in job_transfer.cpp.
    finished, _, ok, detail = run(ser, peer, "duplex", WARMUP_SIZE, expected)
    status = 0 if finished else 1
    if finished:
        results.check("pyserial", "throughput.warmup", ok, detail)
    for _ in range(options.reps if status == 0 else 0):
        for direction in ("tx", "rx", "duplex"):
            if direction not in options.directions:
                continue
            for size in options.sizes:
                finished, seconds, ok, detail = run(ser, peer, direction, size, expected)
                if not finished:
                    results.fail_step(detail)
                    status = 1
                    break
                figure = f"throughput.{direction}.{size}"
                results.check("pyserial", figure, ok, detail)
                results.value("pyserial", figure, size / seconds)
            if status:
                break
        if status:
            break
    ser.close()
    farend.stop(peer)
    return status
