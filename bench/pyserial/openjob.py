"""Open time against the simulated instrument or the paced peer (see job_open.cpp)."""
import time

import farend
import ports
import results

BYTE_NS_9600 = 1041667

# (figure, the simulated instrument's --hear or None for the paced peer,
#  the paced peer's reply lines, expected name, opens)
CASES = (
    ("none", "any", 0, None, True),
    ("9600", "9600", 0, "SIM", True),
    ("paced2", None, 2, "SIM", True),
    ("paced10", None, 10, "SIM", True),
    ("19200", "19200", 0, "SIM", True),
    ("never", "never", 0, "SIM", False),
)


def start_instrument(options, hear, lines):
    if hear is not None:
        return farend.start([options.sim, "--hear", hear])
    peer = farend.start([options.peer])
    if peer is not None and not farend.ask(peer, "paced-version %d %d" % (BYTE_NS_9600, lines)):
        farend.stop(peer)
        return None
    return peer


def job(options):
    for _ in range(options.reps):
        for name, hear, lines, expected, opens in CASES:
            if name not in options.cases:
                continue
            sim = start_instrument(options, hear, lines)
            if sim is None:
                results.fail_step(f"cannot start the instrument for {name}")
                return 1
            start = time.monotonic_ns()
            ser = ports.open_identify(sim.path, expected)
            end = time.monotonic_ns()
            opened = ser is not None
            if opened:
                ser.close()
            farend.stop(sim)
            figure = f"open.{name}"
            outcome = "opened" if opened else "refused"
            results.check("pyserial", figure, opened == opens,
                          f"{outcome} as expected" if opened == opens else "wrong outcome")
            results.value("pyserial", figure, (end - start) / 1e6)
    return 0
