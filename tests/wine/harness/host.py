"""One scenario run of a host program under Wine, answering its requests."""

import os
import signal
import subprocess
import threading

from . import pty_facts

AWAIT_BOUND_S = 20
RELEASE_BOUND_S = 15


class HostRun:
    def __init__(self, wine, exe, scenario, ports, instruments, env, bound_s):
        self.wine = wine
        self.exe = exe
        self.scenario = scenario
        self.ports = ports
        self.instruments = instruments
        self.env = env
        self.bound_s = bound_s
        self.lines = []
        self.stderr = []
        self.settings = {}  # label -> (instrument index, facts)
        self.exit_code = None
        self.timed_out = False
        self.request_errors = []

    def run(self):
        cmd = [self.wine, self.exe, self.scenario] + [str(p) for p in self.ports]
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env,
                                cwd=os.path.dirname(self.exe), start_new_session=True)
        timer = threading.Timer(self.bound_s, self._kill, args=(proc,))
        timer.start()
        err = threading.Thread(target=self._read_stderr, args=(proc,), daemon=True)
        err.start()
        try:
            for raw in proc.stdout:
                line = raw.decode("latin-1").rstrip("\r\n")
                self.lines.append(line)
                if line.startswith("@"):
                    answer = self._answer(line[1:])
                    self.lines.append("  -> " + answer)
                    try:
                        proc.stdin.write(answer.encode("latin-1") + b"\n")
                        proc.stdin.flush()
                    except (BrokenPipeError, ValueError):
                        pass
            self.exit_code = proc.wait()
        finally:
            timer.cancel()
            if proc.poll() is None:
                self._kill(proc)
                proc.wait()
            err.join(timeout=5)
        return self

    def _kill(self, proc):
        self.timed_out = True
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def _read_stderr(self, proc):
        for raw in proc.stderr:
            self.stderr.append(raw.decode("latin-1").rstrip("\r\n"))

    def _instrument(self, text):
        k = int(text)
        if not 0 <= k < len(self.instruments):
            raise ValueError("no instrument %s" % text)
        return self.instruments[k]

    def _answer(self, request):
        verb, _, rest = request.partition(" ")
        try:
            if verb == "SIM":
                k, _, command = rest.partition(" ")
                return "OK" if self._instrument(k).command(command) else "ERR instrument gone"
            if verb == "AWAIT":
                k, count, pattern = rest.split(" ", 2)
                found = self._instrument(k).await_reports(int(count), pattern, AWAIT_BOUND_S)
                return "OK " + found if found is not None else "TIMEOUT"
            if verb == "TERMIOS":
                k, _, label = rest.partition(" ")
                facts = pty_facts.line_settings(self._instrument(k).slave)
                self.settings[label] = (int(k), facts)
                return "OK " + pty_facts.format_settings(facts)
            if verb == "HOLDERS":
                inst = self._instrument(rest)
                return "OK %d" % len(pty_facts.holders(inst.slave, {inst.pid, os.getpid()}))
            if verb == "RELEASED":
                inst = self._instrument(rest)
                held = pty_facts.wait_released(inst.slave, {inst.pid, os.getpid()},
                                               RELEASE_BOUND_S)
                return "OK" if not held else "HELD " + ",".join(map(str, held))
        except (ValueError, OSError) as e:
            self.request_errors.append("%s: %s" % (request, e))
            return "ERR %s" % e
        self.request_errors.append("unknown request: " + request)
        return "ERR unknown request"

    def result_line(self):
        prefix = "RESULT %s " % self.scenario
        results = [l for l in self.lines if l.startswith(prefix)]
        return results[-1] if results else None
