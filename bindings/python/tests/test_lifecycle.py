"""How calls end when their objects, their event loop or the interpreter go
away: close() and aclose() end the pending calls of their object, a call
left on a closed loop is freed, collecting an unclosed Client or stream
warns, and an interpreter that exits with calls pending in other threads
exits with its own status."""
from __future__ import annotations

import asyncio
import contextlib
import gc
import os
import subprocess
import sys
import textwrap
import time
import warnings

import pytest

import vorc
from vorc import _runtime
import support
from support import eventually, exact, open_sockets
from test_client import DEVICE, STREAMS


def wait_until(condition, timeout: float = support.TIMEOUT) -> bool:
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)
    return True


# ---- close() ends the object's pending calls --------------------------------


@pytest.mark.parametrize("closer", ["close", "aclose"])
@pytest.mark.parametrize("name, hub_method, subscribe, messages, items", STREAMS,
                         ids=[s[0] for s in STREAMS])
async def test_closing_a_stream_ends_a_next_that_another_task_awaits(
        hub, client, name, hub_method, subscribe, messages, items, closer):
    hub.set_script(f"{hub_method} stream 1 {messages[0]} then-hang")
    stream = await subscribe(client)
    assert exact(await stream.next()) == exact(items[0])
    task = asyncio.create_task(stream.next())
    assert await eventually(lambda: _runtime._waiters)

    if closer == "close":
        stream.close()
    else:
        await stream.aclose()
    with pytest.raises(vorc.ClosedError, match="was closed"):
        await asyncio.wait_for(task, support.TIMEOUT)
    assert stream.closed and _runtime._waiters == {}
    log = hub.wait_for(lambda log: any(e.kind == "cancel" for e in log))
    assert [e.method for e in log if e.kind == "cancel"] == [hub_method]
    with pytest.raises(vorc.ClosedError):
        await stream.next()


async def test_aclosing_closes_a_stream_whose_reader_is_cancelled(hub, client):
    hub.set_script("SubscribeEvents hang")

    async def reader(stream):
        async with contextlib.aclosing(stream):
            async for _ in stream:
                pass

    stream = await client.subscribe_events()
    task = asyncio.create_task(reader(stream))
    assert await eventually(lambda: _runtime._waiters)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert stream.closed
    assert [e.method for e in hub.wait_for(lambda log: any(e.kind == "cancel" for e in log))
            if e.kind == "cancel"] == ["SubscribeEvents"]


PENDING_ON_CLIENT = [
    ("request", "GetShotDelay hang-silent", lambda c: c.get_shot_delay(DEVICE), "GetShotDelay"),
    ("subscription", "SubscribeEvents hang-silent", lambda c: c.subscribe_events(),
     "SubscribeEvents"),
]


@pytest.mark.parametrize("name, script, pending, hub_method", PENDING_ON_CLIENT,
                         ids=[p[0] for p in PENDING_ON_CLIENT])
async def test_closing_a_client_ends_its_pending_calls(hub, name, script, pending, hub_method):
    hub.set_script(script)
    sockets = open_sockets()
    client = vorc.Client()
    await client.connect()
    task = asyncio.create_task(pending(client))
    assert await eventually(lambda: _runtime._waiters and hub.calls(hub_method))

    await client.aclose()
    with pytest.raises(vorc.ClosedError, match="Client was closed"):
        await asyncio.wait_for(task, support.TIMEOUT)
    assert _runtime._waiters == {}
    log = hub.wait_for(lambda log: any(e.kind == "cancel" for e in log))
    assert [e.method for e in log if e.kind == "cancel"] == [hub_method]
    assert await eventually(lambda: open_sockets() == sockets), "the connection is still open"


def test_closed_error_is_a_vorc_error_and_a_value_error():
    history = vorc.TrackingHistory(4)
    history.close()
    with pytest.raises(vorc.ClosedError) as raised:
        history.latest()
    assert isinstance(raised.value, vorc.Error) and isinstance(raised.value, ValueError)


# ---- A call left on a closed event loop -------------------------------------


@pytest.mark.parametrize("hub_answers", [False, True], ids=["hub silent", "hub answers later"])
def test_a_call_left_on_a_closed_loop_is_freed(hub, hub_answers):
    """The task that awaits the call is dropped with its loop: the call must
    not keep its stream, and so the connection, open for good."""
    hub.set_script("SubscribeShotDelay stream-forever {delay_ms: 7} 3" if hub_answers
                   else "SubscribeShotDelay stream 1 {delay_ms: 7} then-hang")
    sockets = open_sockets()
    client = vorc.Client()
    loop = asyncio.new_event_loop()

    async def reader():
        stream = await client.subscribe_shot_delay(DEVICE)
        while True:  # a next() is pending when the loop closes
            assert await stream.next() == 7

    try:
        loop.run_until_complete(client.connect())
        task = loop.create_task(reader())
        loop.run_until_complete(asyncio.sleep(0))
        assert wait_until(lambda: (loop.run_until_complete(asyncio.sleep(0.01)) or True)
                          and _runtime._waiters and not task.done())
    finally:
        loop.close()
    del task, loop

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ResourceWarning)  # the reader's unclosed stream
        if hub_answers:  # the item that comes finds the loop closed
            assert wait_until(lambda: not _runtime._waiters), "the call was not freed"
        client.close()
        assert _runtime._waiters == {}
        gc.collect()  # the dropped task, its coroutine and its stream
    assert wait_until(lambda: open_sockets() == sockets), "the connection is still open"
    log = hub.wait_for(lambda log: any(e.kind == "cancel" for e in log))
    assert [e.method for e in log if e.kind == "cancel"] == ["SubscribeShotDelay"]


# ---- Unclosed objects --------------------------------------------------------


def test_collecting_an_unclosed_client_or_stream_warns(hub):
    def collected(make):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            obj = make()
            del obj
            gc.collect()
        return [str(w.message) for w in caught if w.category is ResourceWarning]

    assert len(collected(vorc.Client)) == 1
    assert collected(lambda: vorc.Client().close()) == []
    assert collected(lambda: vorc.TrackingHistory(4)) == []  # holds no connection

    async def unclosed_stream():
        async with vorc.Client() as client:
            await client.connect()
            return await client.subscribe_device_list()
    (message,) = collected(lambda: asyncio.run(unclosed_stream()))
    assert message.startswith("unclosed DeviceListStream"), message


# ---- Interpreter exit --------------------------------------------------------


EXIT_SCRIPT = """
    import asyncio, sys, threading, time, vorc

    started = threading.Event()

    def in_thread():
        async def main():
            client = vorc.Client()
            await client.connect()
            {body}
        asyncio.run(main())

    threading.Thread(target=in_thread, daemon=True).start()
    started.wait(10)
    time.sleep({delay})
    sys.exit(7)
"""
EXITS = [
    ("reading an event stream",
     "SubscribeEvents stream-forever {dongle_pairing_result {dongle_id: \"a\"}} 2000",
     "async for event in await client.subscribe_events():\n"
     "            started.set()"),
    ("awaiting a request", "GetDeviceList hang-silent",
     "started.set()\n"
     "        await client.get_device_list()"),
]


@pytest.mark.parametrize("name, script, body", EXITS, ids=[e[0] for e in EXITS])
def test_exit_with_a_call_pending_in_a_daemon_thread_keeps_its_status(hub, name, script, body):
    hub.set_script(script)
    env = {**os.environ, "PYTHONPATH": str(support.PACKAGE_DIR)}
    for run in range(8):
        code = textwrap.dedent(EXIT_SCRIPT).format(body=body, delay=(run % 4) * 0.05)
        done = subprocess.run([sys.executable, "-X", "dev", "-c", code], env=env,
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 7, f"run {run}: status {done.returncode}\n{done.stderr}"
