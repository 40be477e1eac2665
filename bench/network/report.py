#!/usr/bin/python3
"""The network figures: medians over the repetitions, and the library's
ratio to pyserial's own client on the same server.

    report.py network.tsv network.md
"""
import statistics
import sys
from collections import defaultdict

ROWS = [  # figure, what, unit, scale, better
    ("latency.busy.p50", "query round trip, median", "ms", 1, "lower"),
    ("latency.busy.p90", "query round trip, 90th percentile", "ms", 1, "lower"),
    ("throughput.tx.{size}", "throughput to the instrument", "KiB/s", 1 / 1024, "higher"),
    ("throughput.rx.{size}", "throughput from the instrument", "KiB/s", 1 / 1024, "higher"),
]


def read(path):
    values, checks, meta = defaultdict(list), [], {}
    with open(path) as tsv:
        for line in tsv:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "R":
                values[(fields[1], fields[2])].append(float(fields[3]))
            elif fields[0] == "CHECK":
                checks.append(fields)
            elif fields[0] == "M":
                meta[fields[1]] = fields[2]
    return values, checks, meta


def size_of(values):
    for _, figure in values:
        if ".throughput.tx." in figure:
            return figure.rsplit(".", 1)[1]
    return "0"


def main(raw, report):
    values, checks, meta = read(raw)
    size = size_of(values)
    lines = [
        "# Network ports through ser2net",
        "",
        f"{meta.get('date', '')}, {meta.get('reps', '?')} repetitions, loopback; medians. "
        "The library (tavrel-bench) and pyserial's own rfc2217:// and socket:// clients "
        "(bench_pyserial.py) run the same jobs against the same ser2net serving the "
        f"benchmark peer's pty; transfers are {int(size) // 1024} KiB, every byte checked.",
        "",
        "| port | figure | library | pyserial | library / pyserial |",
        "|---|---|---|---|---|",
    ]
    missing = False
    for kind in ("rfc2217", "tcp"):
        for figure, what, unit, scale, better in ROWS:
            key = f"{kind}." + figure.format(size=size)
            lib = values.get(("library", key))
            ser = values.get(("pyserial", key))
            if not lib or not ser:
                missing = True
                shown = [f"{statistics.median(v) * scale:.3g}" if v else "-" for v in (lib, ser)]
                lines.append(f"| {kind}:// | {what} | {shown[0]} | {shown[1]} | missing |")
                continue
            a, b = statistics.median(lib) * scale, statistics.median(ser) * scale
            lines.append(f"| {kind}:// | {what} ({unit}, {better} is better) | {a:.3g} | "
                         f"{b:.3g} | {a / b:.2f} |")
    failed = [c for c in checks if c[3] != "ok"]
    lines += ["", f"Byte checks: {len(checks) - len(failed)} passed, {len(failed)} failed."]
    for c in failed:
        lines.append(f"- {c[1]} {c[2]}: {c[4] if len(c) > 4 else ''}")
    with open(report, "w") as out:
        out.write("\n".join(lines) + "\n")
    return 1 if failed or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
