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


def write_on_signal(go, ser, block, abandoned):
    go.wait()
    if not abandoned:
        ser.write(block)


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


def run(ser, peer, direction, size, expected, verb=None, data=None):
    """(finished, seconds, ok, detail). verb replaces the peer's command verb,
    data what the host sends (both only for the harness's own check)."""
    command = f"{verb or COMMANDS[direction]} {size}"
    block = memoryview(expected if data is None else data)[:size]
    writer = go = None
    abandoned = []
    if direction == "duplex":
        # The writer thread exists before the clock runs, as a duplex host's would.
        go = threading.Event()
        writer = threading.Thread(target=write_on_signal, args=(go, ser, block, abandoned))
        writer.start()
    if direction != "rx" and not farend.ask(peer, command):
        if go is not None:
            abandoned.append(True)
            go.set()
            writer.join()
        return False, 0, False, f"peer did not take '{command}'"
    start = time.monotonic_ns()
    if direction == "rx":
        farend.send(peer, command)
    if direction == "tx":
        ser.write(block)
    elif go is not None:
        go.set()
    received = read_exact(ser, size) if direction != "tx" else None
    if writer is not None:
        writer.join()
    finished, peer_ok, detail = await_peer_end(peer, direction != "rx", direction != "tx", size)
    seconds = (time.monotonic_ns() - start) / 1e9
    if not finished:
        return False, seconds, False, detail
    if not peer_ok:
        return True, seconds, False, detail
    if received is not None:
        bad = pattern.first_mismatch(received, expected[:size])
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
