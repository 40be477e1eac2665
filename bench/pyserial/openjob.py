"""Open time against the simulated instrument (see job_open.cpp)."""
import time

import farend
import ports
import results

CASES = (
    ("none", "any", None, True),
    ("9600", "9600", "SIM", True),
    ("19200", "19200", "SIM", True),
    ("never", "never", "SIM", False),
)


def job(options):
    for _ in range(options.reps):
        for name, hear, expected, opens in CASES:
            if name not in options.cases:
                continue
            sim = farend.start([options.sim, "--hear", hear])
            if sim is None:
                results.fail_step(f"cannot start {options.sim}")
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
