"""One simulated instrument (tavrel-sim) on its own pty, linked as a Wine COM port."""

import re
import subprocess
import threading
import time

READY_BOUND_S = 10


class Instrument:
    def __init__(self, binary, args, link):
        self.args = list(args)
        self.link = link
        self.reports = []
        self.stderr = []
        self.slave = None
        self.exit_code = None
        self._ended_by_itself = False
        self._cond = threading.Condition()
        self._proc = subprocess.Popen(
            [binary] + self.args + ["--link", link],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [
            threading.Thread(target=self._read_reports, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for t in self._readers:
            t.start()

    @property
    def pid(self):
        return self._proc.pid

    def _read_reports(self):
        for raw in self._proc.stdout:
            line = raw.decode("latin-1").rstrip("\r\n")
            with self._cond:
                if self.slave is None and line.startswith("READY "):
                    self.slave = line[6:]
                self.reports.append(line)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def _read_stderr(self):
        for raw in self._proc.stderr:
            self.stderr.append(raw.decode("latin-1").rstrip("\r\n"))

    def wait_ready(self):
        end = time.monotonic() + READY_BOUND_S
        with self._cond:
            while self.slave is None and self._proc.poll() is None:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return self.slave

    def command(self, text):
        try:
            self._proc.stdin.write(text.encode("latin-1") + b"\n")
            self._proc.stdin.flush()
            return True
        except (BrokenPipeError, ValueError):
            return False

    def await_reports(self, count, pattern, bound_s):
        """The count-th report matching pattern, waiting for it up to bound_s; None if none."""
        regex = re.compile(pattern)
        end = time.monotonic() + bound_s
        with self._cond:
            while True:
                matches = [r for r in self.reports if regex.search(r)]
                if len(matches) >= count:
                    return matches[count - 1]
                left = end - time.monotonic()
                if left <= 0 or (self._proc.poll() is not None and not self._reader_alive()):
                    return None
                self._cond.wait(min(left, 0.2))

    def _reader_alive(self):
        return self._readers[0].is_alive()

    def stop(self):
        """Ends the instrument (EOF on its stdin) and returns its exit code."""
        self._ended_by_itself = self._proc.poll() is not None
        if not self._ended_by_itself:
            try:
                self._proc.stdin.close()
            except OSError:
                pass
        try:
            self.exit_code = self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self.exit_code = self._proc.wait()
        for t in self._readers:
            t.join(timeout=5)
        return self.exit_code

    def exited_by_itself(self):
        """Whether the instrument had ended (hangup) before the runner stopped it."""
        return self._ended_by_itself
