"""One PNG: the line round-trip distribution and the throughput curve."""
import statistics

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import figures  # noqa: E402

COLOURS = {"library": "tab:red", "termios": "tab:blue", "pyserial": "tab:green"}
LATENCY_STYLES = {"busy": "-", "idle": "--"}
DIRECTION_MARKERS = {"tx": "o", "rx": "s", "duplex": "^"}


def _latency(ax, samples):
    for impl in figures.IMPLS:
        for mode, label in figures.LATENCY_MODES:
            values = sorted(samples.get((impl, f"latency.{mode}"), []))
            if not values:
                continue
            share = [0.0] + [(i + 1) / len(values) for i in range(len(values))]
            ax.step([values[0]] + values, share, where="post", color=COLOURS[impl],
                    linestyle=LATENCY_STYLES[mode], label=f"{impl}, {label}")
    ax.set_xscale("log")
    ax.set_xlabel("line round trip (ms, log scale)")
    ax.set_ylabel("share of round trips at or below")
    ax.set_title("Line round trip")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small", loc="best")


def _throughput(ax, values):
    sizes_seen = set()
    for impl in figures.IMPLS:
        for direction, label in figures.DIRECTIONS:
            prefix = f"throughput.{direction}."
            points = sorted((int(key[len(prefix):]), statistics.median(v))
                            for (i, key), v in values.items() if i == impl and key.startswith(prefix))
            if not points:
                continue
            sizes_seen.update(s for s, _ in points)
            ax.plot([s for s, _ in points], [b / 1e6 for _, b in points], color=COLOURS[impl],
                    marker=DIRECTION_MARKERS[direction], label=f"{impl}, {direction}")
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ticks = sorted(sizes_seen)
    ax.set_xticks(ticks)
    ax.set_xticklabels([figures.size_label(s) for s in ticks], rotation=30)
    ax.set_xlabel("transfer size")
    ax.set_ylabel("MB/s (median, log scale)")
    ax.set_title("Throughput")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small", ncol=3, loc="best")


def draw(path, values, samples):
    try:
        fig, (left, right) = plt.subplots(1, 2, figsize=(14, 5.5))
        _latency(left, samples)
        _throughput(right, values)
        fig.tight_layout()
        fig.savefig(path, dpi=110)
        plt.close(fig)
        return True
    except (OSError, ValueError) as error:
        print(f"report: cannot draw {path}: {error}")
        return False
