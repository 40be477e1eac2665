"""Which figures the report shows, in what order, with what unit and label."""

IMPLS = ("library", "termios", "pyserial")

DIRECTIONS = (("tx", "host → device"), ("rx", "device → host"), ("duplex", "both at once, each way"))
LATENCY_MODES = (("busy", "busy port"), ("idle", "idle port"))
LATENCY_POINTS = ("p50", "p90", "p99", "max")
# The paced cases' wire time: the 5-byte query, then 14-byte version lines and
# the 10-byte end line, 1.04 ms a byte.
OPEN_CASES = (
    ("none", "no identification", "under 1 ms"),
    ("9600", "identification answered at once (pty, no line pacing)",
     "≈ the open without identification"),
    ("paced2", "identification at 9600 baud, a 2-line reply",
     "the wire: 30 ms (29 bytes)"),
    ("paced10", "identification at 9600 baud, a 10-line reply",
     "the wire: 147 ms (141 bytes)"),
    ("19200", "answered only after the fall-back to 19200", "≥ 2 s (one silent pass)"),
    ("never", "never answered", "≈ 4 s (two passes of 2 s)"),
)


def size_label(n):
    if n % (1024 * 1024) == 0:
        return f"{n // (1024 * 1024)} MiB"
    if n % 1024 == 0:
        return f"{n // 1024} KiB"
    return f"{n} B"


def _sizes(figures, direction):
    prefix = f"throughput.{direction}."
    return sorted(int(f[len(prefix):]) for f in figures if f.startswith(prefix))


def _port_counts(figures):
    return sorted({int(f.split(".")[1]) for f in figures if f.startswith("idle.")})


def rows(figures):
    """(figure key, label, unit, scale, stated) for every figure present, in report order."""
    out = []
    for direction, label in DIRECTIONS:
        for size in _sizes(figures, direction):
            out.append((f"throughput.{direction}.{size}",
                        f"throughput, {label}, {size_label(size)}", "MB/s", 1e-6, ""))
    for mode, label in LATENCY_MODES:
        for point in LATENCY_POINTS:
            stated = "within 3× termios" if point == "p50" else ""
            out.append((f"latency.{mode}.{point}", f"line round trip, {label}, {point}", "ms", 1,
                        stated))
    out.append(("query.9600", "queries at 9600 baud, an 11-byte line each way", "1/s", 1,
                "the wire allows 43.6"))
    for ports in _port_counts(figures):
        open_ = "1 port open" if ports == 1 else f"{ports} ports open"
        out.append((f"idle.{ports}.cpu_us", f"idle CPU time per port, {open_}", "µs/s", 1,
                    "0, as termios"))
        out.append((f"idle.{ports}.wakeups", f"idle wake-ups per port, {open_}", "1/s", 1,
                    "0, as termios"))
    for case, label, stated in OPEN_CASES:
        out.append((f"open.{case}", f"open, {label}", "ms", 1, stated))
    counts = _port_counts(figures)
    if counts:
        most = counts[-1]
        out.append((f"idle.{most}.rss_first_kib", "resident memory, first open port "
                    "(code and one-time set-up included)", "KiB", 1, ""))
        out.append((f"idle.{most}.rss_kib", f"resident memory per further port (2 to {most} open)",
                    "KiB", 1, ""))
        out.append((f"idle.{most}.vsz_kib", f"address space per further port (2 to {most} open)",
                    "KiB", 1, ""))
    out.append(("allocs.duplex", "allocations during one full-duplex transfer", "count", 1,
                "none"))
    return [r for r in out if r[0] in figures]


WINE_IMPLS = ("wine-dll", "wine-win32")
# key, label, unit, scale, and the DLL's own key where the row sets a figure of
# the DLL beside a different one of the plain host.
WINE_ROWS = (
    ("wine.latency.busy.p50", "line round trip, busy port, p50", "ms", 1),
    ("wine.latency.busy.max", "line round trip, busy port, max", "ms", 1),
    ("wine.latency.idle.p50", "line round trip, port quiet 1.5 s, p50", "ms", 1),
    ("wine.latency.idle.max", "line round trip, port quiet 1.5 s, max", "ms", 1),
    ("wine.throughput.tx", "throughput, host → device, 1 MiB", "MB/s", 1e-6),
    ("wine.throughput.tx.4k", "throughput, host → device, 1 MiB, Win32 in 4 KiB writes",
     "MB/s", 1e-6, "wine.throughput.tx"),
    ("wine.throughput.rx", "throughput, device → host, 1 MiB", "MB/s", 1e-6),
    ("wine.open", "open, no identification", "ms", 1),
    ("wine.close.idle", "close of a port quiet for 300 ms", "ms", 1),
    ("wine.unload", "FreeLibrary with one port open", "ms", 1),
    ("wine.idle.wakeups", "idle wake-ups of the host's process, one port open", "1/s", 1),
    ("wine.idle.cpu_us", "idle CPU time of the host's process, one port open", "µs/s", 1),
    ("wine.idle.server_wakeups", "idle wake-ups of the Wine server meanwhile", "1/s", 1),
    ("wine.idle.server_cpu_us", "idle CPU time of the Wine server meanwhile", "µs/s", 1),
)


def wine_rows(figures):
    return [r + (r[0],) * (5 - len(r)) for r in WINE_ROWS if r[0] in figures]
