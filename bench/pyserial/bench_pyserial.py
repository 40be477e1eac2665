#!/usr/bin/python3
"""The benchmark jobs done with pyserial, taking tavrel-bench's options."""
import argparse
import signal
import sys

import allocs
import idle
import latency
import openjob
import query
import results
import selftest
import transfer

JOBS = {"transfer": transfer.job, "latency": latency.job, "idle": idle.job,
        "open": openjob.job, "allocs": allocs.job, "selftest": selftest.job, "query": query.job}


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--impl", default="pyserial", choices=["pyserial"])
    p.add_argument("--job", required=True, choices=sorted(JOBS))
    p.add_argument("--peer", required=True)
    p.add_argument("--sim")
    p.add_argument("--reps", type=int, default=1)
    p.add_argument("--sizes", default="1024")
    p.add_argument("--directions", default="tx,rx,duplex")
    p.add_argument("--mode", default="busy", choices=["busy", "idle"])
    p.add_argument("--cases", default="none,9600,paced2,paced10,19200,never")
    p.add_argument("--samples", type=int, default=100)
    p.add_argument("--gap-ms", type=int, default=2000)
    p.add_argument("--ports", type=int, default=1)
    p.add_argument("--quiet-ms", type=int, default=3000)
    p.add_argument("--settle-ms", type=int, default=500)
    options = p.parse_args(argv)
    options.sizes = [int(s) for s in options.sizes.split(",")]
    options.directions = options.directions.split(",")
    options.cases = options.cases.split(",")
    return options


def main(argv):
    options = parse(argv)
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    status = JOBS[options.job](options)
    if status:
        results.fail_step(f"{options.job}: a step failed")
        return 1
    return 3 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
