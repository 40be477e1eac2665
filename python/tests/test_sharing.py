"""One port shared by threads and tasks: close() and cancel_read() from elsewhere end the
waits, each received byte reaches one reader, each query gets its own reply."""

import asyncio
import threading

import pytest

import tavrelcom
from conftest import BOUND, PORT
from test_blocks import hold_output


def run_blocked(call):
    """Starts call() in a thread; (thread, outcome), where outcome gets ("returned", value)
    or ("raised", exception)."""
    outcome = []

    def body():
        try:
            outcome.append(("returned", call()))
        except BaseException as error:  # noqa: B902 - the test looks at it
            outcome.append(("raised", error))

    thread = threading.Thread(target=body, daemon=True)
    thread.start()
    return thread, outcome


def wait_for(condition, what):
    """Looks at condition() every 10 ms until it holds; fails after BOUND."""
    pause = threading.Event()
    for _ in range(int(BOUND * 100)):
        if condition():
            return
        pause.wait(0.01)
    raise AssertionError("never came: " + what)


def wait_until_blocked(port, count=1):
    """Until count calls wait on the port: each has its wake-up registered."""
    wait_for(lambda: len(port._waiters) >= count, "the call waiting")


def ended(thread, outcome):
    thread.join(BOUND)
    assert not thread.is_alive(), "still blocked"
    return outcome[0]


@pytest.mark.parametrize("blocked", [
    lambda port: port.read_line(),
    lambda port: port.read_line(BOUND * 3),  # learns of the close, not of its time-out
    lambda port: port.read_binary(10),
    lambda port: port.query("HOLD 1", timeout=None),  # answered by no line
    lambda port: port.wait_received(),
    lambda port: port.wait_error(),
])
def test_close_from_another_thread_ends_a_blocked_call(sim, blocked):
    port = tavrelcom.open(PORT)
    thread, outcome = run_blocked(lambda: blocked(port))
    wait_until_blocked(port)
    port.close()
    how, what = ended(thread, outcome)
    assert how == "raised" and isinstance(what, tavrelcom.PortClosed), outcome
    assert isinstance(what, ValueError)
    with tavrelcom.open(PORT) as again:  # released, not held by the ended call
        assert again.query("PING", timeout=BOUND) == "PONG"


def test_close_from_another_thread_ends_a_write_waiting_for_room(sim):
    port = tavrelcom.open(PORT)
    hold_output(sim, port)
    thread, outcome = run_blocked(lambda: port.write_binary(b"w" * 1000, timeout=None))
    wait_until_blocked(port)
    port.close()
    how, what = ended(thread, outcome)
    assert how == "raised" and isinstance(what, tavrelcom.PortClosed), outcome


def test_close_ends_read_line_async_in_another_task(sim):
    async def main():
        port = tavrelcom.open(PORT)
        reader = asyncio.ensure_future(port.read_line_async(None))
        while not port._waiters:
            await asyncio.sleep(0.01)
        port.close()  # from this very thread: it must not wait for the task
        with pytest.raises(tavrelcom.PortClosed):
            await asyncio.wait_for(reader, BOUND)

    asyncio.run(asyncio.wait_for(main(), BOUND * 2))
    with tavrelcom.open(PORT) as again:
        assert again.query("PING", timeout=BOUND) == "PONG"


def test_two_read_line_async_tasks_on_one_port_both_get_a_line(sim, port):
    async def main():
        readers = [asyncio.ensure_future(port.read_line_async(None)) for _ in range(2)]
        while len(port._waiters) < 2:
            await asyncio.sleep(0.01)
        port.write_line("ECHO first")
        port.write_line("ECHO second")
        return await asyncio.wait_for(asyncio.gather(*readers), BOUND)

    got = asyncio.run(asyncio.wait_for(main(), BOUND * 2))
    assert sorted(got) == ["first", "second"]


def test_two_threads_reading_one_port_get_every_line_once(sim, port):
    count = 2000
    got = [[], []]

    def reader(mine):
        while True:
            line = port.read_line(BOUND)
            if line is None or line == "END":
                return
            mine.append(line)

    threads = [threading.Thread(target=reader, args=(mine,), daemon=True) for mine in got]
    for thread in threads:
        thread.start()
    for n in range(count):
        port.write_line("ECHO L%05d" % n, timeout=BOUND)
    port.write_line("ECHO END")
    port.write_line("ECHO END")
    for thread in threads:
        thread.join(BOUND * 3)
        assert not thread.is_alive()
    every = got[0] + got[1]
    assert sorted(every) == ["L%05d" % n for n in range(count)]  # none lost, doubled or made up


def test_queries_from_eight_threads_each_get_their_own_reply(sim, port):
    wrong = []

    def asker(who):
        for n in range(100):
            question = "ECHO %d-%d" % (who, n)
            reply = port.query(question, timeout=BOUND)
            if reply != question[5:]:
                wrong.append((question, reply))

    threads = [threading.Thread(target=asker, args=(who,), daemon=True) for who in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(BOUND * 6)
        assert not thread.is_alive()
    assert wrong == []


@pytest.mark.parametrize("blocked, cancelled", [
    (lambda port: port.read_line(), None),
    (lambda port: port.read_line(BOUND * 3), None),
    (lambda port: port.wait_received(), False),
])
def test_cancel_read_ends_a_blocked_read_and_later_reads_wait_as_usual(sim, port, blocked,
                                                                       cancelled):
    thread, outcome = run_blocked(lambda: blocked(port))
    wait_until_blocked(port)
    port.cancel_read()
    assert ended(thread, outcome) == ("returned", cancelled)
    port.write_line("PING")
    assert port.read_line(BOUND) == "PONG"  # not cancelled: the cancel was for the one before


def test_cancel_read_gives_what_a_block_read_got_so_far_and_loses_nothing(sim, port):
    port.set_params(9600, tavrelcom.Flow.NONE)  # the pattern holds XON and XOFF bytes
    thread, outcome = run_blocked(lambda: port.read_binary(5000))
    wait_until_blocked(port)
    port.write_line("BLOCK 100")
    sim.wait_report("TXRAW 100")
    wait_for(lambda: port.in_waiting == 0, "the reader taking the 100 bytes")
    port.cancel_read()
    how, got = ended(thread, outcome)
    assert how == "returned"
    rest = port.read_binary(100 - len(got), BOUND)
    assert got + rest == bytes((i * 7 + 3) & 0xFF for i in range(100))


def test_cancel_read_ends_a_query_waiting_for_its_reply_and_ones_waiting_their_turn(start_sim):
    start_sim("--reply-delay", "60000")  # VER is answered only after a minute
    with tavrelcom.open(PORT) as port:
        first = run_blocked(lambda: port.query("VER", timeout=None))
        wait_until_blocked(port)
        second = run_blocked(lambda: port.query("PING", timeout=None))
        port.cancel_read()
        for thread, outcome in (first, second):
            how, what = ended(thread, outcome)
            assert how == "raised" and isinstance(what, TimeoutError), outcome


def test_cancel_read_ends_read_line_async(sim, port):
    async def main():
        reader = asyncio.ensure_future(port.read_line_async(None))
        while not port._waiters:
            await asyncio.sleep(0.01)
        port.cancel_read()
        return await asyncio.wait_for(reader, BOUND)

    assert asyncio.run(asyncio.wait_for(main(), BOUND * 2)) is None
