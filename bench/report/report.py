#!/usr/bin/python3
"""Turns a benchmark run's raw lines into a Markdown table and one plot.

  report.py RAW MARKDOWN PLOT

Exits 1 when a check failed, when a figure lacks a value for one of the three
ways of reaching the port, or when the plot cannot be drawn."""
import statistics
import sys
from collections import defaultdict

import figures
import plot


def load(path):
    values, samples, checks, meta = defaultdict(list), defaultdict(list), [], {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            kind = fields[0]
            if kind == "R" and len(fields) == 4:
                values[(fields[1], fields[2])].append(float(fields[3]))
            elif kind == "S" and len(fields) == 4:
                samples[(fields[1], fields[2])].append(float(fields[3]))
            elif kind == "CHECK" and len(fields) >= 4:
                checks.append(fields[1:])
            elif kind == "M" and len(fields) == 3:
                meta[fields[1]] = fields[2]
    return values, samples, checks, meta


def number(x):
    if x == 0:
        return "0"
    if abs(x) >= 100:
        return f"{x:,.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    if abs(x) >= 0.1:
        return f"{x:.2f}"
    return f"{x:.3g}"


def ratio(a, b):
    if a is None or b is None:
        return "—"
    if b == 0:
        return "— (both 0)" if a == 0 else "∞"
    r = a / b
    return f"{r:,.0f}×" if r >= 100 else f"{r:.3g}×"


def median(values, impl, key):
    v = values.get((impl, key))
    return statistics.median(v) if v else None


def table(values, rows):
    head = ("| Figure | Unit | library | termios | pyserial | library/termios | library/pyserial "
            "| library's stated figure |\n|---|---|---:|---:|---:|---:|---:|---|\n")
    lines = []
    for key, label, unit, scale, stated in rows:
        m = {impl: median(values, impl, key) for impl in figures.IMPLS}
        cells = [number(m[i] * scale) if m[i] is not None else "—" for i in figures.IMPLS]
        lines.append(f"| {label} | {unit} | " + " | ".join(cells) +
                     f" | {ratio(m['library'], m['termios'])} | {ratio(m['library'], m['pyserial'])}"
                     f" | {stated} |")
    return head + "\n".join(lines) + "\n"


def spread(values, rows):
    head = "| Figure | Unit | library | termios | pyserial |\n|---|---|---:|---:|---:|\n"
    lines = []
    for key, label, unit, scale, _ in rows:
        cells = []
        for impl in figures.IMPLS:
            v = values.get((impl, key), [])
            cells.append(f"{number(min(v) * scale)} – {number(max(v) * scale)} ({len(v)})" if v
                         else "—")
        lines.append(f"| {label} | {unit} | " + " | ".join(cells) + " |")
    return head + "\n".join(lines) + "\n"


def missing(values, rows):
    return [f"{impl} {key}" for key, *_ in rows for impl in figures.IMPLS
            if (impl, key) not in values]


def wine_missing(values, rows):
    # A plain Win32 host has no library to unload.
    wanted = [("wine-dll", dll_key) for _, _, _, _, dll_key in rows]
    wanted += [("wine-win32", key) for key, *_ in rows if key != "wine.unload"]
    return [f"{impl} {key}" for impl, key in wanted if (impl, key) not in values]


def wine_table(values, rows):
    head = ("| Figure | Unit | DLL | plain Win32 | DLL/Win32 |\n"
            "|---|---|---:|---:|---:|\n")
    lines = []
    for key, label, unit, scale, dll_key in rows:
        m = {"wine-dll": median(values, "wine-dll", dll_key),
             "wine-win32": median(values, "wine-win32", key)}
        cells = [number(m[i] * scale) if m[i] is not None else "—" for i in figures.WINE_IMPLS]
        lines.append(f"| {label} | {unit} | " + " | ".join(cells) +
                     f" | {ratio(m['wine-dll'], m['wine-win32'])} |")
    return head + "\n".join(lines) + "\n"


def write_markdown(path, values, samples, meta, rows, plot_name, wine=()):
    sample_counts = ", ".join(
        f"{impl} {mode} {len(samples.get((impl, 'latency.' + mode), []))}"
        for mode, _ in figures.LATENCY_MODES for impl in figures.IMPLS)
    with open(path, "w") as f:
        f.write(f"# Benchmark results ({meta.get('mode', 'full')} run)\n\n")
        f.write(f"Run of {meta.get('date', '?')} on {meta.get('cores', '?')} cores, Linux "
                f"{meta.get('kernel', '?')}, {meta.get('reps', '?')} repetition(s) of every figure, "
                f"{meta.get('seconds', '?')} s in all. Each cell is the median over the "
                "repetitions; the ratios divide the library's median by the other's (a "
                "throughput ratio below 1, or a time or cost ratio above 1, means the library "
                "is slower or dearer). Every transfer was checked byte for byte at its "
                "receiving end.\n\n")
        f.write(table(values, rows))
        f.write(f"\n![latency distribution and throughput]({plot_name})\n\n")
        if wine:
            f.write("## The DLL under Wine\n\n")
            if meta.get("wine-date"):
                # The Wine rows of a later run, put in place of the earlier ones.
                f.write(f"Measured on {meta['wine-date']}, apart from the run above, "
                        f"{meta.get('wine-reps', '?')} repetition(s) of every figure.\n\n")
            f.write(WINE_METHOD)
            f.write(wine_table(values, wine))
            f.write("\n")
        f.write("## How each figure is made\n\n")
        f.write(METHOD.format(samples=sample_counts))
        f.write("\n## Spread over the repetitions (min – max, count)\n\n")
        f.write(spread(values, rows))


WINE_METHOD = """\
TavrelCOM.dll (`bench/wine/tavrel-wine-bench.exe dll`, one automatic-reset event for
arrivals and transmit-empty) beside a host making plain Win32 serial calls on the same
COM port (`win32`: overlapped `ReadFile`/`WriteFile` with `GetOverlappedResult`
waiting, the limit Wine sets), each against the benchmark peer on a raw pty mapped as
the COM port in the Wine prefix. Round trips are `PING <n>` lines to the echoing
peer; throughput is 1 MiB of pattern bytes, checked by the peer (to the device) or
by the host (from it); open and close are medians of 20 and 10; `FreeLibrary` is
timed with one port still open. The row in 4 KiB writes sets the DLL beside a plain
host that writes one queue's worth (4096 bytes) at a time, each write completed
before the next: the most Wine lets any host move with no more bytes in flight than
the DLL's transmit queue holds, which is why the DLL cannot come near the single
1 MiB write of the row above. Idle: the scheduler's accounting of every thread
of the host's Wine process (Wine's own included) and of the Wine server, over 3 s
with one port open and listening (the plain host with one read pending) and
nothing arriving.

"""

METHOD = """\
- Far end: a pty whose master is served by `tavrel-bench-peer` (sink and check,
  source, echo), or by the simulated instrument `tavrel-sim` for the open figures.
  The same far end serves all three hosts: the library (`tavrel-bench --impl library`,
  one automatic-reset event attached for arrivals and transmit-empty), a direct
  termios loop (`--impl termios`: non-blocking reads and writes, `poll` to wait) and
  pyserial (`pyserial/bench_pyserial.py`, blocking reads and writes, its reader thread
  for the idle figures). Transfers run 8-N-1 without flow control, since the pattern
  holds XON and XOFF bytes.
- Throughput: bytes of one transfer over the time from start to the receiving end's
  verdict on the last byte; duplex moves that many bytes each way at once. The
  pattern byte *i* depends on *i* alone, so loss, order and duplication all show.
- Line round trip: from handing `PING <n>` plus LF to the port until its echo comes
  back as a line (`TavrelCOMWrite` to `TavrelCOMRead` for the library). Busy: back to
  back on one port. Idle: ports take turns, each quiet for the gap before its trip.
  Samples per distribution: {samples}.
- Idle cost: `/proc/self/task/*/schedstat` of every thread but the measuring one
  over a quiet interval with the ports open and listening; CPU time and the number
  of times a thread was put on a CPU, per port and second.
- Open: the open call with a fresh instrument each time (`--hear any`, `9600`,
  `19200`, `never`), or the peer as an instrument on a 9600-baud line
  (`paced-version`: every byte taken and sent 1.04 ms apart) answering the query
  with 2 or 10 lines; termios and pyserial do the same dialogue, waiting in `poll`.
- Memory: VmRSS and VmSize of the process before the first port, after it and
  after the last; the further ports' growth divided by their number.
- Allocations: every `malloc`-family call of the whole process, counted by a
  preloaded counter, during one full-duplex transfer after a warm-up transfer.
"""


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    raw, markdown, png = argv
    values, samples, checks, meta = load(raw)
    rows = figures.rows({key for _, key in values})
    wine = figures.wine_rows({key for _, key in values})
    status = 0
    failed = [c for c in checks if len(c) >= 3 and c[2] != "ok"]
    for c in failed:
        print("report: failed check: " + " ".join(c), file=sys.stderr)
        status = 1
    lacking = missing(values, rows)
    for m in lacking:
        print(f"report: no value for {m}", file=sys.stderr)
        status = 1
    for m in wine_missing(values, wine):
        print(f"report: no value for {m}", file=sys.stderr)
        status = 1
    if not rows:
        print("report: no figures at all", file=sys.stderr)
        status = 1
    write_markdown(markdown, values, samples, meta, rows, png.rsplit("/", 1)[-1], wine)
    if not plot.draw(png, values, samples):
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
