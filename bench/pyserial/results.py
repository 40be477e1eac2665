"""The driver's output lines, as bench/common/results.h describes them."""
import sys

failed = 0


def value(impl, figure, number):
    print(f"R\t{impl}\t{figure}\t{number:.6g}", flush=True)


def sample(impl, figure, number):
    print(f"S\t{impl}\t{figure}\t{number:.6g}")


def check(impl, what, ok, detail):
    global failed
    if not ok:
        failed += 1
    print(f"CHECK\t{impl}\t{what}\t{'ok' if ok else 'FAIL'}\t{detail}", flush=True)


def fail_step(message):
    print(f"bench_pyserial: {message}", file=sys.stderr, flush=True)
