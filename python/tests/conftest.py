"""The simulated instrument on a pty, for the binding's tests.

TAVRELCOM_SIM names the tavrel-sim program, TAVRELCOM_LIBRARY the library
(tests/bindings/run sets both from a build directory).
"""

import os
import subprocess
import threading
import time

import pytest

PORT = 5
BOUND = 10.0  # seconds: generous bound of every wait on a condition


class Sim:
    """tavrel-sim as a child: its pty, the reports it prints, its control input."""

    def __init__(self, options):
        program = os.environ.get("TAVRELCOM_SIM")
        if not program or not os.access(program, os.X_OK):
            raise RuntimeError("TAVRELCOM_SIM must name the tavrel-sim program")
        self.process = subprocess.Popen([program] + list(options), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, bufsize=0)
        self.reports = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read_reports, daemon=True)
        self._reader.start()
        ready = self.wait_report(lambda line: line.startswith("READY "))
        self.path = ready.split(" ", 1)[1]

    def _read_reports(self):
        for raw in self.process.stdout:
            with self._changed:
                self.reports.append(raw.decode("latin-1").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_report(self, wanted, timeout=BOUND):
        """The first report matching wanted (a line, or a predicate); fails after timeout."""
        match = wanted if callable(wanted) else (lambda line: line == wanted)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.reports:
                    if match(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the instrument never reported %r; it said:\n%s"
                                         % (wanted, "\n".join(self.reports)))
                self._changed.wait(left)

    def settled_reports(self):
        """Every report the instrument printed before now.

        Its reports come through a pipe, its answers through the pty: a reply
        can reach the host before the report that preceded it reaches the
        reader thread. A stats round trip through the control input orders them.
        """
        self.stats()
        with self._changed:
            return list(self.reports)

    def count(self, line):
        return self.settled_reports().count(line)

    def command(self, text):
        self.process.stdin.write(text.encode("latin-1") + b"\n")

    def stats(self):
        """(rx bytes, ESC bytes, lines) as the instrument counts them now."""
        with self._changed:
            before = sum(1 for line in self.reports if line.startswith("STATS "))
        self.command("stats")
        deadline = time.monotonic() + BOUND
        with self._changed:
            while True:
                answers = [line for line in self.reports if line.startswith("STATS ")]
                if len(answers) > before:
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("the instrument never answered stats")
                self._changed.wait(left)
        fields = dict(part.split("=") for part in answers[before].split()[1:])
        return int(fields["rx"]), int(fields["esc"]), int(fields["lines"])

    def stop(self):
        if self.process.poll() is None:
            try:
                self.command("quit")
                self.process.stdin.close()
                self.process.wait(timeout=BOUND)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self._reader.join(BOUND)


@pytest.fixture
def start_sim(monkeypatch):
    """start_sim(*options, port=PORT): an instrument with COM<port> mapped to its pty."""
    started = []

    def start(*options, port=PORT):
        sim = Sim(options)
        started.append(sim)
        monkeypatch.setenv("TAVRELCOM_COM%d" % port, sim.path)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture
def sim(start_sim):
    return start_sim("--name", "SIM", "--trailer", "REV B")


@pytest.fixture
def port(sim):
    import tavrelcom
    with tavrelcom.open(PORT) as opened:
        yield opened
