#!/usr/bin/env bash
# The scripted terminal session of the demo, also run by the test suite:
# the simulated instrument on a pty, a port number mapped to it, tavrel-term
# driven through a fifo, and a transcript with timings of what each side said.
#
#   demo_session.sh --sim PATH --term PATH [--ports PATH] [--wine] [--port N] [--out DIR]
#
# --ports first shows tavrel-ports --probe SIM finding the instrument's port
# among two mapped ones (natively; Wine lists only ports mapped in its
# registry, which the Wine port stage covers).
# --wine runs PATH (tavrel-term.exe) under wine in $WINEPREFIX (the loader
# $WINE, default wine; wine64 for the 64-bit program) and maps the port with a
# dosdevices link; the caller prepares the prefix. --out keeps the
# transcript and the raw logs in DIR. Exit status 0 when every check passed.
set -u

SIM=""
TERM_PROGRAM=""
PORTS_PROGRAM=""
WINE_MODE=0
PORT=5
OUT=""
while [ $# -gt 0 ]; do
    case "$1" in
    --sim) SIM=$2; shift 2 ;;
    --term) TERM_PROGRAM=$2; shift 2 ;;
    --ports) PORTS_PROGRAM=$2; shift 2 ;;
    --wine) WINE_MODE=1; shift ;;
    --port) PORT=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    *) echo "demo_session.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ ! -x "$SIM" ] || [ ! -f "$TERM_PROGRAM" ]; then
    echo "demo_session.sh: --sim and --term must name the built programs" >&2
    exit 2
fi
if [ "$WINE_MODE" = 1 ] && [ -z "${WINEPREFIX:-}" ]; then
    echo "demo_session.sh: --wine needs WINEPREFIX" >&2
    exit 2
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-demo.XXXXXX")
if [ -n "$OUT" ]; then
    mkdir -p "$OUT"
    WORK_KEEP=$OUT
else
    WORK_KEEP=""
fi
LOGS=${WORK_KEEP:-$WORK}
TRANSCRIPT=$LOGS/transcript.txt
: >"$TRANSCRIPT"

SIM_PID=""
TERM_PID=""
SIM_IN=""
TERM_IN=""
PORT_LINK=""
FAILURES=0
T0=${EPOCHREALTIME//[.,]/}

# --- cleanup: every process, fifo and link this script made ---------------

stop_pid() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

cleanup() {
    [ -n "$TERM_IN" ] && exec {TERM_IN}>&-
    [ -n "$SIM_IN" ] && exec {SIM_IN}>&-
    TERM_IN=""
    SIM_IN=""
    stop_pid "$TERM_PID"
    stop_pid "$SIM_PID"
    TERM_PID=""
    SIM_PID=""
    [ -n "$PORT_LINK" ] && rm -f "$PORT_LINK"
    PORT_LINK=""
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT TERM HUP

# --- transcript ------------------------------------------------------------

# One stamped line: seconds since the start, who said it, what.
stamp_line() {
    local now=${EPOCHREALTIME//[.,]/}
    local us=$((now - T0))
    printf '%4d.%03d  %-4s | %s\n' $((us / 1000000)) $((us / 1000 % 1000)) "$1" "$2" |
        tee -a "$TRANSCRIPT"
}

say() { stamp_line demo "$*"; }

# Copies a process's output into its raw log and the transcript.
stamp_stream() {
    local who=$1 log=$2 line
    while IFS= read -r line; do
        line=${line%$'\r'} # a Windows program's text-mode line end
        printf '%s\n' "$line" >>"$log"
        stamp_line "$who" "$line"
    done
}

# Waits until log has a line matching the extended regex, at most seconds.
wait_for() {
    local log=$1 pattern=$2 seconds=${3:-10}
    local tries=$((seconds * 20))
    for _ in $(seq 0 "$tries"); do
        grep -Eq -- "$pattern" "$log" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# Waits until log has at least count lines matching the pattern.
wait_count() {
    local log=$1 pattern=$2 count=$3 seconds=${4:-10}
    for _ in $(seq 0 $((seconds * 20))); do
        [ "$(grep -Ec -- "$pattern" "$log" 2>/dev/null)" -ge "$count" ] && return 0
        sleep 0.05
    done
    return 1
}

check() {
    local what=$1
    shift
    if "$@"; then
        stamp_line demo "[ ok ] $what"
    else
        stamp_line demo "[FAIL] $what"
        FAILURES=$((FAILURES + 1))
    fi
}

has() { grep -Eq -- "$2" "$1"; }
lacks() { ! grep -Eq -- "$2" "$1"; }

# --- the two sides -----------------------------------------------------------

# Starts the instrument with options; sets SIM_PID, SIM_IN and SLAVE.
start_sim() {
    local run=$1
    shift
    SIM_LOG=$LOGS/sim$run.log
    : >"$SIM_LOG"
    mkfifo "$WORK/sim$run.in"
    say "instrument: tavrel-sim $*"
    "$SIM" "$@" <"$WORK/sim$run.in" > >(stamp_stream sim "$SIM_LOG") 2>&1 &
    SIM_PID=$!
    exec {SIM_IN}>"$WORK/sim$run.in"
    if ! wait_for "$SIM_LOG" '^READY ' 10; then
        say "the instrument did not start"
        return 1
    fi
    SLAVE=$(sed -n 's/^READY //p' "$SIM_LOG" | head -n 1)
}

sim_command() {
    say "instrument console: $1"
    printf '%s\n' "$1" >&"$SIM_IN"
}

# Maps COM<PORT> to the instrument's pty and starts the terminal with options.
start_term() {
    local run=$1
    shift
    TERM_LOG=$LOGS/term$run.log
    : >"$TERM_LOG"
    mkfifo "$WORK/term$run.in"
    if [ "$WINE_MODE" = 1 ]; then
        PORT_LINK=$WINEPREFIX/dosdevices/com$PORT
        ln -sfn "$SLAVE" "$PORT_LINK"
        say "COM$PORT -> $SLAVE (dosdevices link); $(basename "${WINE:-wine}") tavrel-term.exe $*"
        WINEDEBUG=-all "${WINE:-wine}" "$TERM_PROGRAM" "$@" "$PORT" <"$WORK/term$run.in" \
            > >(stamp_stream term "$TERM_LOG") 2> >(stamp_stream term "$TERM_LOG") \
            {SIM_IN}>&- &
    else
        say "COM$PORT -> $SLAVE (TAVRELCOM_COM$PORT); tavrel-term $*"
        env "TAVRELCOM_COM$PORT=$SLAVE" "$TERM_PROGRAM" "$@" "$PORT" <"$WORK/term$run.in" \
            > >(stamp_stream term "$TERM_LOG") 2> >(stamp_stream term "$TERM_LOG") \
            {SIM_IN}>&- &
    fi
    TERM_PID=$!
    exec {TERM_IN}>"$WORK/term$run.in"
}

type_line() {
    say "typed: $1"
    printf '%s\n' "$1" >&"$TERM_IN"
}

# Ends the terminal's input (or types /quit) and collects its exit status.
finish_term() {
    local how=$1 status
    if [ "$how" = quit ]; then
        type_line /quit
    else
        say "end of input"
        exec {TERM_IN}>&-
        TERM_IN=""
    fi
    for _ in $(seq 300); do
        kill -0 "$TERM_PID" 2>/dev/null || break
        sleep 0.05
    done
    wait "$TERM_PID"
    status=$?
    TERM_PID=""
    [ -n "$TERM_IN" ] && exec {TERM_IN}>&-
    TERM_IN=""
    # Its last lines may still be on their way through the stamping pipe.
    wait_for "$TERM_LOG" '^# COM[0-9] closed in' 2
    say "terminal exit status $status"
    TERM_STATUS=$status
}

stop_sim() {
    sim_command stats
    wait_for "$SIM_LOG" '^STATS ' 5
    sim_command quit
    exec {SIM_IN}>&-
    SIM_IN=""
    wait "$SIM_PID" 2>/dev/null
    SIM_PID=""
    [ -n "$PORT_LINK" ] && rm -f "$PORT_LINK"
    PORT_LINK=""
}

# --- run 1: identification at 9600, commands, a held write, the abort ------

HELD_LINE="ECHO this write is held"

run_one() {
    say "=== run 1: identification at 9600 baud, commands, XOFF and abort ==="
    start_sim 1 --name SIM --version 2.4.1 --trailer DEMO || return
    start_term 1 --name SIM --trailer DEMO --echo
    wait_for "$TERM_LOG" '# COM[0-9] open in|tavrel-term:' 15
    check "run 1: identification passed at 9600 baud" \
        has "$TERM_LOG" '^# COM[0-9] open in [0-9]+ ms; identification passed'

    type_line PING
    wait_for "$TERM_LOG" '^< PONG$' 5
    type_line "ECHO hello instrument"
    wait_for "$TERM_LOG" '^< hello instrument$' 5
    type_line COUNT
    wait_for "$TERM_LOG" '^< COUNT [0-9]+$' 5
    check "run 1: PING answered PONG" has "$TERM_LOG" '^< PONG$'
    check "run 1: ECHO answered its text" has "$TERM_LOG" '^< hello instrument$'
    check "run 1: COUNT answered a byte count" has "$TERM_LOG" '^< COUNT [0-9]+$'

    sim_command xoff
    wait_for "$SIM_LOG" '^STOPPED$' 5
    type_line "$HELD_LINE"
    sleep 0.5
    check "run 1: the write is held while the instrument's XOFF stands" \
        lacks "$SIM_LOG" "^RX $HELD_LINE\$"
    type_line /abort
    if [ "$WINE_MODE" = 1 ] && ! wait_for "$SIM_LOG" '^ESC$' 1; then
        # Wine on a pty neither cancels a held write on the purge nor lifts a
        # received XOFF on SETXON; only the XON byte itself releases it. The
        # held write then completes intact, and the ESC follows it.
        say "under Wine only the instrument's XON lifts its XOFF: sending it"
        sim_command xon
    fi
    wait_for "$SIM_LOG" '^ESC$' 5
    check "run 1: the abort sent ESC to the instrument" has "$SIM_LOG" '^ESC$'
    type_line /error
    wait_for "$TERM_LOG" '^# (error|no error)' 5
    if [ "$WINE_MODE" = 1 ]; then
        check "run 1: under Wine the held write was not cancelled, so nothing was latched" \
            has "$TERM_LOG" '^# no error'
    else
        check "run 1: the cancelled write latched error 995" has "$TERM_LOG" '^# error 995: '
        sim_command xon
    fi
    type_line PING
    wait_count "$TERM_LOG" '^< PONG$' 2 5
    check "run 1: the line works after the abort" wait_count "$TERM_LOG" '^< PONG$' 2 0
    if [ "$WINE_MODE" = 1 ]; then
        check "run 1: under Wine the held line arrived intact, then exactly one ESC" \
            eval 'grep -E "^(RX $HELD_LINE|ESC)\$" "$SIM_LOG" | tr "\n" "|" |
                  grep -qx "RX $HELD_LINE|ESC|"'
    else
        # PING went out after the held write would have: it is not coming.
        check "run 1: the held write never reached the instrument" \
            lacks "$SIM_LOG" "^RX $HELD_LINE\$"
    fi

    finish_term quit
    check "run 1: the terminal closed the port and exited with status 0" \
        eval '[ "$TERM_STATUS" = 0 ] && has "$TERM_LOG" "^# COM[0-9] closed in [0-9]+ ms"'
    stop_sim
}

# --- run 2: the instrument hears only 19200 baud ----------------------------

run_two() {
    say "=== run 2: the instrument hears only 19200 baud: fallback ==="
    start_sim 2 --name SIM --version 2.4.1 --hear 19200 || return
    start_term 2 --name SIM --echo
    wait_for "$TERM_LOG" '# COM[0-9] open in|tavrel-term:' 15
    check "run 2: identification passed after the fallback" \
        has "$TERM_LOG" '^# COM[0-9] open in [0-9]+ ms; identification passed'
    check "run 2: the instrument ignored the 9600 baud attempt" \
        has "$SIM_LOG" '^IGNORED [0-9]+ 9600$'
    check "run 2: the line was switched to 19200 baud" has "$SIM_LOG" '^BAUD 19200$'
    type_line PING
    wait_for "$TERM_LOG" '^< PONG$' 5
    check "run 2: PING answered PONG at 19200 baud" has "$TERM_LOG" '^< PONG$'
    finish_term eof
    check "run 2: end of input closed the port, exit status 0" \
        eval '[ "$TERM_STATUS" = 0 ] && has "$TERM_LOG" "^# COM[0-9] closed in [0-9]+ ms"'
    stop_sim
}

# --- run 0: which port is the instrument on? ---------------------------------

run_zero() {
    local other=$(((PORT + 1) % 10)) decoy_log=$LOGS/sim-decoy.log decoy_pid ports_log=$LOGS/ports.log
    say "=== run 0: tavrel-ports --probe SIM finds the instrument's port ==="
    start_sim 0 --name SIM --version 2.4.1 --trailer DEMO || return
    # A second instrument with another name, so the probe has a choice.
    "$SIM" --name OTHER --no-stdin >"$decoy_log" 2>&1 {SIM_IN}>&- &
    decoy_pid=$!
    wait_for "$decoy_log" '^READY ' 10
    local decoy=$(sed -n 's/^READY //p' "$decoy_log" | head -n 1)
    say "COM$PORT -> $SLAVE, COM$other -> $decoy (another instrument)"
    say "tavrel-ports --probe SIM --port $PORT --port $other"
    : >"$ports_log"
    env "TAVRELCOM_COM$PORT=$SLAVE" "TAVRELCOM_COM$other=$decoy" "$PORTS_PROGRAM" \
        --probe SIM --port "$PORT" --port "$other" {SIM_IN}>&- 2>&1 |
        stamp_stream ports "$ports_log"
    check "run 0: the probe found SIM on COM$PORT" \
        has "$ports_log" "^found \"SIM\" on COM$PORT \\($SLAVE\\)\$"
    check "run 0: the other instrument was not taken for it" \
        has "$ports_log" "probe: COM$other rejected"
    check "run 0: both ports got their line settings back" lacks "$ports_log" 'NOT restored'
    stop_pid "$decoy_pid"
    stop_sim
}

if [ -n "$PORTS_PROGRAM" ] && [ "$WINE_MODE" = 0 ]; then
    run_zero
fi
run_one
run_two
if [ "$FAILURES" = 0 ]; then
    say "session OK: every check passed"
    exit 0
fi
say "session FAILED: $FAILURES check(s) failed"
exit 1
