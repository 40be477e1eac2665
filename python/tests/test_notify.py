"""Notifications: the port in selectors and asyncio, its events, message targets."""

import asyncio
import selectors
import threading

import pytest

import tavrelcom
from conftest import BOUND, PORT


def test_a_port_works_in_a_selector(sim, port):
    with selectors.DefaultSelector() as selector:
        selector.register(port, selectors.EVENT_READ)
        assert selector.select(0) == []           # nothing arrived yet
        port.write_line("PING")
        assert [key.fileobj for key, _ in selector.select(BOUND)] == [port]
        got = []
        while not got:  # a line may take several arrivals
            got = list(port.lines(timeout=0))
            if not got:
                assert selector.select(BOUND)
        assert got == ["PONG"]
        assert selector.select(0) == []           # reading until None re-armed it


def test_the_notification_descriptors_follow_their_events(sim, port):
    with selectors.DefaultSelector() as selector:
        for code in (tavrelcom.NOTIFY_RECEIVED, tavrelcom.NOTIFY_TX_EMPTY, tavrelcom.NOTIFY_ERROR):
            selector.register(port.notification_fd(code), selectors.EVENT_READ, code)

        def ready(timeout):
            return sorted(key.data for key, _ in selector.select(timeout))

        def becomes_ready(code):
            # Watched alone: another descriptor may be ready first (a line end
            # arriving on its own after the line was read sets the received
            # event again).
            with selectors.DefaultSelector() as alone:
                alone.register(port.notification_fd(code), selectors.EVENT_READ)
                return bool(alone.select(BOUND)) and code in ready(0)

        assert ready(0) == []
        port.write_line("PING")
        assert port.read_line(BOUND) == "PONG"
        # The PING went out before the PONG came, but the transmit worker may
        # not have marked its queue empty yet when the reply is read.
        assert becomes_ready(tavrelcom.NOTIFY_TX_EMPTY)
        assert port.wait_tx_empty(0)
        assert tavrelcom.NOTIFY_TX_EMPTY not in ready(0)
        sim.command("hangup")
        assert becomes_ready(tavrelcom.NOTIFY_ERROR)
        assert port.error.winerror == 109
        assert tavrelcom.NOTIFY_ERROR not in ready(0)  # looking re-armed the error event


def test_waits_for_received_and_transmit_empty(sim, port):
    assert not port.wait_received(0.2)
    port.write_line("PING")
    assert port.wait_tx_empty(BOUND)
    assert port.wait_received(BOUND)
    assert port.read_line(BOUND) == "PONG"


def test_events_of_the_platform(sim):
    for manual in (False, True):
        event = tavrelcom.Event(manual)
        try:
            assert not event.wait(0) and not event.is_set()
            with tavrelcom.open(PORT) as port:
                port._lib.TavrelCOMAttachEvent(port._handle, tavrelcom.NOTIFY_RECEIVED,
                                               event.handle)
                port.write_line("PING")
                assert event.wait(BOUND)
                assert event.is_set() == manual  # an automatic event was reset by the wait
                event.reset()
                assert not event.is_set()
        finally:
            event.close()
            event.close()


def test_message_targets_get_the_codes_they_were_attached_for(sim, port):
    with tavrelcom.MessageTarget() as target:
        port.attach_messages(target, 0x400, tavrelcom.NOTIFY_RECEIVED | tavrelcom.NOTIFY_TX_EMPTY)
        with selectors.DefaultSelector() as selector:
            selector.register(target, selectors.EVENT_READ)
            port.write_line("PING")
            assert selector.select(BOUND)
        posts = set()
        while len(posts) < 2:
            post = target.get(BOUND)
            assert post is not None, "posts so far: %r" % posts
            posts.add(post)
        assert posts == {(0x400, tavrelcom.NOTIFY_RECEIVED), (0x400, tavrelcom.NOTIFY_TX_EMPTY)}
        assert port.read_line(BOUND) == "PONG"
        port.attach_messages(target, 0, 0)   # messages off
        port.write_line("PING")
        assert port.read_line(BOUND) == "PONG"
        while target.get(0) is not None:     # posts made before the switch
            pass
        port.write_line("PING")
        assert port.read_line(BOUND) == "PONG"
        assert target.get(0.2) is None
    with pytest.raises(ValueError):
        target.get(0)


def test_read_line_async_waits_in_the_event_loop(sim, port):
    async def session():
        ticks = 0
        stop = asyncio.Event()

        async def ticker():  # runs while the read waits: the loop is not blocked
            nonlocal ticks
            while not stop.is_set():
                ticks += 1
                await asyncio.sleep(0)

        task = asyncio.ensure_future(ticker())
        port.write_line("ECHO one")
        first = await port.read_line_async(BOUND)
        assert await port.read_line_async(0.2) is None   # time-out: None, as read_line
        loop = asyncio.get_running_loop()
        loop.call_soon(port.write_line, "ECHO two")
        second = await port.read_line_async()
        port.set_params(9600, tavrelcom.Flow.NONE)  # the block holds an XON byte
        port.write_line("BLOCK 10")
        block = await port.read_binary_async(10, BOUND)
        stop.set()
        await task
        return first, second, block, ticks

    first, second, block, ticks = asyncio.run(session())
    assert (first, second) == ("one", "two")
    assert block == bytes((i * 7 + 3) & 0xFF for i in range(10))
    assert ticks > 0


def test_two_ports_read_concurrently_in_one_loop(start_sim):
    start_sim("--name", "A", port=PORT)
    start_sim("--name", "B", port=PORT + 1)

    async def ask(port, count):
        replies = []
        for n in range(count):
            port.write_line("ECHO %d" % n)
            replies.append(await port.read_line_async(BOUND))
        return replies

    async def session():
        with tavrelcom.open(PORT, "A") as a, tavrelcom.open(PORT + 1, "B") as b:
            return await asyncio.gather(ask(a, 20), ask(b, 20))

    expected = [str(n) for n in range(20)]
    assert asyncio.run(session()) == [expected, expected]


def test_an_async_read_raises_when_the_far_end_goes(sim, port):
    async def session():
        threading.Timer(0, sim.command, ["hangup"]).start()
        await port.read_line_async()

    with pytest.raises(tavrelcom.PortError) as caught:
        asyncio.run(session())
    assert caught.value.winerror == 109


def test_an_async_read_cancelled_by_wait_for_leaves_the_port_usable(sim, port):
    async def session():
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(port.read_line_async(), 0.2)
        port.write_line("PING")
        return await port.read_line_async(BOUND)

    assert asyncio.run(session()) == "PONG"
