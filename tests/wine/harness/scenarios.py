"""The scenarios: which program runs each, the instruments it talks to, and
what the runner checks on the instruments' side once the host has finished."""

import re
from dataclasses import dataclass, field
from typing import Callable, List

from .patterns import cycling_text, escape, sequence_lines, upload_line, UPLOAD_LINES

IDENTIFY = ["--name", "TAVREL", "--version", "2.1.0", "--trailer", "X1"]


def rx(reports):
    return [r[3:] for r in reports if r.startswith("RX ")]


def first_index(reports, pattern, start=0):
    regex = re.compile(pattern)
    for i in range(start, len(reports)):
        if regex.search(reports[i]):
            return i
    return -1


def expect(failures, ok, text):
    if not ok:
        failures.append(text)


def expect_rx(failures, reports, want, what="lines heard"):
    got = rx(reports)
    if got == want:
        return
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            failures.append("%s: #%d is %r, expected %r" % (what, i, g[:80], w[:80]))
            return
    failures.append("%s: %d, expected %d (first extra or missing: %r)"
                    % (what, len(got), len(want), (got[len(want):] or want[len(got):])[0][:80]))


def expect_settings(failures, facts, label, **want):
    if label not in facts.settings:
        failures.append("no line settings taken at '%s'" % label)
        return
    got = facts.settings[label][1]
    wrong = {k: got.get(k) for k, v in want.items() if got.get(k) != v}
    expect(failures, not wrong, "line at '%s': %s, expected %s" % (label, wrong, want))


def silent_line(failures, reports):
    expect(failures, not any(r.startswith(("RX ", "IGNORED")) or r == "ESC" for r in reports),
           "the instrument heard something: %s"
           % [r for r in reports if r.startswith(("RX ", "IGNORED")) or r == "ESC"][:3])


def check_handles(facts):
    failures = []
    silent_line(failures, facts.reports(0))
    return failures


def check_open_plain(facts):
    failures = []
    r = facts.reports(0)
    silent_line(failures, r)
    expect(failures, "BAUD 9600" in r, "BAUD 9600 never reported")
    expect_settings(failures, facts, "opened", speed=9600, ixon=1, ixoff=1, crtscts=0, icanon=0,
                    echo=0, isig=0, opost=0)
    return failures


def identify_counts(opens, eaks, pings):
    def check(facts):
        failures = []
        heard = rx(facts.reports(0))
        expect(failures, heard.count("VER") == opens,
               "%d VER queries for %d opens" % (heard.count("VER"), opens))
        expect(failures, heard.count("EAK") == eaks, "%d EAK, expected %d" % (heard.count("EAK"), eaks))
        expect(failures, heard.count("PING") == pings,
               "%d PING, expected %d" % (heard.count("PING"), pings))
        ends = [r for r in facts.reports(0) if r == "TX EAK END"]
        expect(failures, len(ends) == eaks, "%d EAK END sent, expected %d" % (len(ends), eaks))
        expect(failures, not any(r.startswith("IGNORED") for r in facts.reports(0)),
               "bytes ignored: the line left 9600")
        expect(failures, "BAUD 19200" not in facts.reports(0), "fell back although answered")
        return failures
    return check


def check_fallback(facts):
    failures = []
    r = facts.reports(0)
    # The instrument judges each read by the speed at that moment, but reports
    # a change of speed only on its next turn: BAUD may follow the query.
    ignored = first_index(r, r"^IGNORED \d+ 9600$")
    asked = first_index(r, r"^RX VER$")
    expect(failures, 0 <= ignored < asked, "no query ignored at 9600 before the one heard")
    expect(failures, "BAUD 19200" in r, "BAUD 19200 never reported")
    expect(failures, rx(r) == ["VER", "PING"], "heard %s, expected VER then PING" % rx(r)[:4])
    expect_settings(failures, facts, "after-fallback", speed=19200, ixon=1, ixoff=1)
    return failures


def check_silent(facts):
    failures = []
    r = facts.reports(0)
    expect(failures, first_index(r, r"^IGNORED \d+ 9600$") >= 0, "no query ignored at 9600")
    expect(failures, first_index(r, r"^IGNORED \d+ 19200$") >= 0, "no second query at 19200")
    expect(failures, not rx(r), "lines heard by a deaf instrument")
    expect(failures, first_index(r, r"^BAUD 19200$") >= 0, "the fall-back to 19200 not seen")
    # The reopen's 9600 is read from the line itself: the open is too quick
    # for the instrument's own look at the speed, once per loop turn.
    expect_settings(failures, facts, "reopened", speed=9600)
    expect_settings(failures, facts, "reopened", speed=9600)
    return failures


def check_lines(facts):
    failures = []
    longs = ["ECHO " + cycling_text(n) for n in (200, 63, 3000, 1)]
    expect_rx(failures, facts.reports(0), ["ECHO a\\x00b", "PING", "PING"] + longs)
    return failures


def check_blocks(facts):
    failures = []
    r = facts.reports(0)
    uploads = [escape(upload_line(k)[:-1]) for k in range(UPLOAD_LINES)]
    expect_rx(failures, r, ["BLOCK 65536", "PING"] + uploads + ["COUNT"])
    expect(failures, "TXRAW 65536" in r, "the block was not sent whole")
    expect_settings(failures, facts, "flow-none", speed=9600, ixon=0, ixoff=0, crtscts=0)
    return failures


def check_xoff_hold(facts):
    failures = []
    r = facts.reports(0)
    first, nxt = sequence_lines(0, 3000)
    second, nxt = sequence_lines(nxt, 1096)
    third, _ = sequence_lines(nxt, 4096)
    expect_rx(failures, r, [l[:-1].decode() for l in first + second + third])
    held, released = first_index(r, r"^HOLD$"), first_index(r, r"^RELEASE$")
    expect(failures, 0 <= held < released < first_index(r, r"^RX "),
           "bytes heard before the instrument released output")
    return failures


def check_abort_held(facts):
    failures = []
    r = facts.reports(0)
    seen = [x for x in r if x.startswith("RX ") or x == "ESC"]
    want = ["RX ECHO held-0", "RX ECHO held-1", "ESC", "RX PING", "ESC", "RX PING"]
    expect(failures, seen == want, "instrument heard %s, expected %s" % (seen[:8], want))
    expect(failures, first_index(r, r"^RELEASE$") < first_index(r, r"^RX "),
           "bytes heard before the release")
    return failures


def check_held_close(facts):
    failures = []
    r = facts.reports(0)
    expect(failures, not any(x.startswith("RX ") for x in r),
           "the instrument heard the cancelled write: %s" % [x for x in r if x.startswith("RX ")][:3])
    expect(failures, 0 <= first_index(r, r"^HOLD$"), "the instrument never held output")
    return failures


def check_hung_up(want_rx):
    def check(facts):
        failures = []
        expect_rx(failures, facts.reports(0), want_rx)
        expect(failures, facts.instruments[0].exited_by_itself(),
               "the instrument was still running after hanging up")
        return failures
    return check


def check_setparam(facts):
    failures = []
    r = facts.reports(0)
    expect_rx(failures, r, ["PING"] * 10)
    # The open's 9600 is read from the line: the first setting follows the open
    # too quickly for the instrument's own look at the speed.
    expect_settings(failures, facts, "opened", speed=9600)
    bauds = [int(x[5:]) for x in r if x.startswith("BAUD ")]
    want = [19200, 115200, 9600, 19200]
    it = iter(bauds)
    expect(failures, all(b in it for b in want), "speeds reported %s, expected %s in order"
           % (bauds, want))
    return failures


def check_pings_only(*counts):
    """Each instrument heard exactly its PINGs: nothing a stale handle was given."""
    def check(facts):
        failures = []
        for k, n in enumerate(counts):
            expect_rx(failures, facts.reports(k), ["PING"] * n, "instrument %d" % k)
            expect(failures, "ESC" not in facts.reports(k), "instrument %d heard an ESC" % k)
        return failures
    return check


def check_quiet(facts):
    failures = []
    silent_line(failures, facts.reports(0))
    return failures


def check_unload(facts):
    failures = []
    expect_rx(failures, facts.reports(0), ["PING", "PING"], "first port")
    expect_rx(failures, facts.reports(1), ["PING"], "second port")
    return failures


def no_instrument_checks(_facts):
    return []


def check_open_device(facts):
    """Each port heard only what its host sent it: the discard on the last sends nothing."""
    failures = []
    expect_rx(failures, facts.reports(0), ["PING"], "COM12 heard")
    expect_rx(failures, facts.reports(1), ["VER", "PING"], "COM23 heard")
    expect_rx(failures, facts.reports(2), ["PING", "PING"], "COM31 heard")
    expect(failures, not any(r == "ESC" for k in range(3) for r in facts.reports(k)),
           "an ESC reached an instrument")
    return failures


@dataclass
class Scenario:
    name: str
    program: str  # "host" (linked with the import library) or "loader"
    instruments: List[List[str]] = field(default_factory=list)
    unmapped: int = 0  # extra port numbers that must stay unmapped
    check: Callable = no_instrument_checks
    bound_s: int = 120
    # COM numbers of its instruments when they are not taken from the pool,
    # and those of them the registry maps instead of a dosdevices link.
    fixed: List[int] = field(default_factory=list)
    registry: List[int] = field(default_factory=list)

    @property
    def ports(self):
        return len(self.instruments) + self.unmapped


SCENARIOS = [
    Scenario("exports", "host"),
    Scenario("handles", "host", [[]], unmapped=1, check=check_handles),
    Scenario("open-plain", "host", [[]], check=check_open_plain),
    Scenario("identify", "host", [IDENTIFY], check=identify_counts(8, 0, 3)),
    Scenario("identify-revoke", "host",
             [["--line", "VER TAVREL 2.1.0 X1", "--line", "VER OTHER 3.0.0 X9"]],
             check=identify_counts(5, 0, 3)),
    Scenario("identify-continuation", "host",
             [IDENTIFY + ["--continuation", "--eak-line", "EAK MODULE 1.0.0 X1"]],
             check=identify_counts(4, 4, 3)),
    Scenario("identify-fallback", "host", [["--hear", "19200", "--name", "TAVREL"]],
             check=check_fallback),
    Scenario("identify-silent", "host", [["--hear", "never"]], check=check_silent),
    Scenario("lines", "host", [[]], check=check_lines),
    Scenario("blocks", "host", [[]], check=check_blocks),
    Scenario("xoff-hold", "host", [[]], check=check_xoff_hold),
    Scenario("abort-held", "host", [[]], check=check_abort_held),
    Scenario("held-close", "host", [[]], check=check_held_close),
    Scenario("notify-events", "host", [[]],
             check=check_hung_up(["ECHO sent-0", "ECHO sent-1", "ECHO sent-2"])),
    Scenario("notify-messages", "host", [[]], check=check_hung_up(["PING"] * 3)),
    Scenario("hangup", "host", [[]], check=check_hung_up(["PING"])),
    Scenario("setparam", "host", [[]], check=check_setparam),
    Scenario("stale-handles", "host", [[], []], check=check_pings_only(2, 2)),
    Scenario("double-close", "host", [[]], check=check_pings_only(3)),
    # The process must end: the detach at exit waits for no lock and no call.
    Scenario("exit-during-calls", "host", [[], []], check=check_pings_only(1, 1), bound_s=30),
    Scenario("quiet-close", "host", [[]], check=check_quiet),
    Scenario("unload", "loader", [[], []], check=check_unload),
    Scenario("open-device", "host", [[], IDENTIFY, []], fixed=[12, 23, 31], registry=[31],
             check=check_open_device),
]
