"""The generated Client and its streams against the test hub: each method's
request and Python result, how each declared error reaches the caller,
streams read to their end, cancelled calls, and calls from many tasks and
threads at once."""
from __future__ import annotations

import asyncio
import dataclasses
import threading
from typing import Any, Awaitable, Callable

import pytest

import vorc
from vorc import _runtime
from support import eventually, exact, ld, open_sockets, unhex

# A Device with every field set: uuid 0a..0f, UsbMux, capabilities 0x81,
# firmware 1.2.300, events over Bluetooth and connected, product 0x1234.
DEVICE = vorc.Device(uuid=unhex("0a0b0c0d0e0f"), transport=vorc.Transport.UsbMux,
                     capabilities=0x81, firmware_version=(1, 2, 300),
                     events_transport=vorc.EventsTransport.Bluetooth, events_connected=True,
                     product_id=0x1234, name="dev")
# The same device as the hub's Device message, and as field 1 of a request.
WIRE_DEVICE = unhex("0a06 0a0b0c0d0e0f 1001 1a07 0801 1002 18ac02 208101 2801 3001 38b424"
                    " 4203 646576")
DEVICE_FIELD = ld(1, WIRE_DEVICE)


def device(uuid: bytes = b"\1\2\3\4\5\6", name: str = "", **fields) -> vorc.Device:
    """A Device as the library reports one with only these fields set."""
    values = dict(uuid=uuid, transport=vorc.Transport.Usb, capabilities=0, firmware_version=None,
                  events_transport=vorc.EventsTransport.Wired, events_connected=False,
                  product_id=None, name=name)
    return vorc.Device(**{**values, **fields})


def accessory(key: int, name: str, ty: vorc.AccessoryType, assignment: int | None,
              connected: bool) -> vorc.AccessoryMapEntry:
    return vorc.AccessoryMapEntry(key, vorc.AccessoryStatus(
        vorc.AccessoryInfo(name, ty, assignment), connected))


async def first_item(opening: Awaitable, stream_class: type):
    """Opens a stream, checks its class, and takes its first item."""
    stream = await opening
    assert type(stream) is stream_class
    async with stream:
        return await stream.next()


# ---- Each method once ------------------------------------------------------


@dataclasses.dataclass
class MethodCase:
    name: str
    call: Callable[[vorc.Client], Awaitable]
    hub_method: str | None  # None: the method sends no request
    answer: str  # the hub's script action
    request: bytes | None  # the request message the hub must receive
    result: Any


METHODS = [
    MethodCase("connect", lambda c: c.connect(), None, "", None, None),
    # The first device's fields narrowed to the record's widths (uuid to 6
    # bytes, capabilities to u8, the firmware numbers and product id to u16); the
    # second all default, so without firmware and product id.
    MethodCase(
        "get_device_list", lambda c: c.get_device_list(), "GetDeviceList",
        r'reply {device_list {uuid: "\001\002\003\004\005\006\007" '
        r"transport: TRANSPORT_UDP_MUX firmware_version {major: 1 patch: 65539} "
        r"capabilities: 511 events_transport: EVENTS_TRANSPORT_BLUETOOTH "
        r'events_connected: true product_id: 74565 name: "a"} device_list {name: "b"}}',
        b"",
        [vorc.Device(unhex("010203040506"), vorc.Transport.UdpMux, 0xFF, (1, 0, 3),
                     vorc.EventsTransport.Bluetooth, True, 0x2345, "a"),
         device(uuid=bytes(6), name="b")]),
    # The key cut to 48 bits.
    MethodCase(
        "get_accessory_map", lambda c: c.get_accessory_map(), "GetAccessoryMap",
        'reply {accessory_map {key: 288093588619777 value {accessory {name: "mag" '
        "ty: ACCESSORY_TYPE_MANTIS_X assignment: 9 features: ACCESSORY_FEATURE_DEFAULT} "
        "connected: true}}}",
        b"", [accessory(0x060504030201, "mag", vorc.AccessoryType.MantisX, 9, True)]),
    # The hub's id cut to 8 bits; the hub sends br before bl.
    MethodCase(
        "get_screen_info_by_id", lambda c: c.get_screen_info_by_id(7), "GetScreenInfoById",
        "reply {id: 258 bounds {tl {x: 1} tr {x: 2} br {x: 3 y: 4} bl {y: 5}}}",
        unhex("0807"),
        vorc.ScreenInfo(2, vorc.Vector2f32(1.0, 0.0), vorc.Vector2f32(2.0, 0.0),
                        vorc.Vector2f32(0.0, 5.0), vorc.Vector2f32(3.0, 4.0))),
    # Replies keep the low 16 bits (2^16 + 5).
    MethodCase("get_shot_delay", lambda c: c.get_shot_delay(DEVICE), "GetShotDelay",
               "reply {delay_ms: 65541}", WIRE_DEVICE, 5),
    MethodCase("set_shot_delay", lambda c: c.set_shot_delay(DEVICE, 65535), "SetShotDelay",
               "reply -", DEVICE_FIELD + unhex("10ffff03"), None),
    MethodCase("reset_shot_delay", lambda c: c.reset_shot_delay(DEVICE), "ResetShotDelay",
               "reply {delay_ms: 65606}", WIRE_DEVICE, 70),
    MethodCase("save_shot_delay", lambda c: c.save_shot_delay(DEVICE), "SaveShotDelay",
               "reply -", WIRE_DEVICE, None),
    MethodCase("read_register", lambda c: c.read_register(DEVICE, 1, 2, 3), "ReadRegister",
               "reply {data: 511}", DEVICE_FIELD + unhex("1001 1802 2003"), 0xFF),
    MethodCase("write_register", lambda c: c.write_register(DEVICE, 1, 0, 255, 4),
               "WriteRegister", "reply -", DEVICE_FIELD + unhex("1001 20ff01 2804"), None),
    MethodCase("write_vendor", lambda c: c.write_vendor(DEVICE, 9, b"\x00\xff"), "WriteVendor",
               "reply -", DEVICE_FIELD + unhex("1009 1a02 00ff"), None),
    MethodCase("flash_settings", lambda c: c.flash_settings(DEVICE), "FlashSettings",
               "reply -", DEVICE_FIELD, None),
    MethodCase("reset_zero", lambda c: c.reset_zero(DEVICE), "ResetZero",
               "reply -", WIRE_DEVICE, None),
    # Zero coordinates are not sent; NaN is.
    MethodCase(
        "zero",
        lambda c: c.zero(DEVICE, vorc.Vector3f32(1, -2, 0), vorc.Vector2f32(0.5, float("nan"))),
        "Zero", "reply -",
        DEVICE_FIELD + unhex("120a 0d0000803f 15000000c0 1a0a 0d0000003f 150000c07f"), None),
    MethodCase(
        "update_accessory_info_map",
        lambda c: c.update_accessory_info_map([vorc.AccessoryInfoMapEntry(
            1, vorc.AccessoryInfo("x", vorc.AccessoryType.DryFireMag, 7))]),
        "UpdateAccessoryInfoMap", "reply -", unhex("0a0c 0801 1208 0a0178 1807 220100"), None),
    MethodCase(
        "subscribe_events", lambda c: first_item(c.subscribe_events(), vorc.EventStream),
        "SubscribeEvents",
        r'stream 1 {dongle_pairing_result {dongle_id: "d" success: true '
        r'paired_address: "\001\002\003\004\005\006\007" error: "e" paired_name: "n"}} '
        "then-hang",
        b"",
        vorc.Event.DonglePairingResult(vorc.DonglePairingResult(
            "d", True, unhex("010203040506"), "n", "e"))),
    MethodCase(
        "subscribe_device_list",
        lambda c: first_item(c.subscribe_device_list(), vorc.DeviceListStream),
        "SubscribeDeviceList",
        r'stream 1 {device_list {uuid: "\001\002\003\004\005\006" name: "a"}} then-hang',
        b"", [device(name="a")]),
    MethodCase(
        "subscribe_accessory_map",
        lambda c: first_item(c.subscribe_accessory_map(), vorc.AccessoryMapStream),
        "SubscribeAccessoryMap",
        'stream 1 {accessory_map {key: 1 value {accessory {name: "q" '
        "ty: ACCESSORY_TYPE_MANTIS_X} connected: true}}} then-hang",
        b"", [accessory(1, "q", vorc.AccessoryType.MantisX, None, True)]),
    MethodCase(
        "subscribe_shot_delay",
        lambda c: first_item(c.subscribe_shot_delay(DEVICE), vorc.ShotDelayStream),
        "SubscribeShotDelay", "stream 1 {delay_ms: 65543} then-hang", DEVICE_FIELD, 7),
]


def test_the_table_has_every_client_method():
    methods = {name for name, value in vars(vorc.Client).items()
               if callable(value) and not name.startswith("_")}
    assert methods - {"close"} == {case.name for case in METHODS}


@pytest.mark.parametrize("case", METHODS, ids=lambda case: case.name)
async def test_each_method_sends_its_request_and_returns_its_result(hub, client, case):
    if case.hub_method:
        hub.set_script(f"{case.hub_method} {case.answer}")
    result = await case.call(client)

    assert type(result) is type(case.result)
    assert exact(result) == exact(case.result), result
    log = hub.wait_for(lambda log: case.hub_method is None or log)
    expected = [] if case.hub_method is None else [(case.hub_method, case.request)]
    assert [(e.method, e.message) for e in log if e.kind == "call"] == expected


# ---- Declared errors -------------------------------------------------------


@dataclasses.dataclass
class ErrorCase:
    name: str
    script: str | None  # None: no hub at all
    connected: bool
    call: Callable[[vorc.Client], Awaitable]
    error: type
    text: str | None = None  # how the error's report starts


FAILING = "* status NOT_FOUND lost"
ERRORS = [
    ErrorCase("command before connect", "", False, lambda c: c.get_shot_delay(DEVICE),
              vorc.ClientError.NotConnected),
    ErrorCase("subscription before connect", "", False, lambda c: c.subscribe_events(),
              vorc.ClientError.NotConnected),
    ErrorCase("command the hub fails", FAILING, True, lambda c: c.set_shot_delay(DEVICE, 1),
              vorc.ClientError.NotConnected),
    ErrorCase("subscription the hub fails", FAILING, True,
              lambda c: c.subscribe_shot_delay(DEVICE), vorc.ClientError.NotConnected),
    ErrorCase("stream that ends", "SubscribeDeviceList stream 0 then-status OK", True,
              lambda c: first_item(c.subscribe_device_list(), vorc.DeviceListStream),
              vorc.ClientError.StreamEnd),
    ErrorCase("connect without a hub", None, False, lambda c: c.connect(),
              vorc.GeneralError, "transport error"),
    ErrorCase("accessory map the hub fails", FAILING, True, lambda c: c.get_accessory_map(),
              vorc.GeneralError, 'status: NotFound, message: "lost"'),
    ErrorCase("device list before connect", "", False, lambda c: c.get_device_list(),
              vorc.GeneralError, "No service client"),
    # get_device_list reports a failed call as an unexpected error.
    ErrorCase("device list the hub fails", FAILING, True, lambda c: c.get_device_list(),
              vorc.InternalError, 'status: NotFound, message: "lost"'),
    ErrorCase("Device record with a 5-byte uuid", "", True,
              lambda c: c.read_register(dataclasses.replace(DEVICE, uuid=b"12345"), 0, 0, 0),
              vorc.InternalError, "invalid device: uuid must be 6 bytes, got 5"),
    ErrorCase("reply the library refuses (no bounds)", "GetScreenInfoById reply {id: 1}", True,
              lambda c: c.get_screen_info_by_id(1), vorc.InternalError),
]


@pytest.mark.parametrize("case", ERRORS, ids=lambda case: case.name)
async def test_failures_raise_the_declared_error(hub, case):
    if case.script is None:
        hub.stop()
    else:
        hub.set_script(case.script)
    with vorc.Client() as client:
        if case.connected:
            await client.connect()
        with pytest.raises(vorc.Error) as raised:
            await case.call(client)

    error = raised.value
    assert type(error) is case.error
    if isinstance(error, vorc.GeneralError):
        assert error.message() == str(error)
        error.close()
    if case.text is not None:
        assert str(error).startswith(case.text), str(error)
    if case.error is vorc.InternalError and case.script == "":
        assert hub.calls() == []  # the Device was refused before anything was sent


def test_error_variants_are_classes_of_their_own():
    assert vorc.NotConnected is vorc.ClientError.NotConnected
    assert vorc.StreamEnd is vorc.ClientError.StreamEnd
    assert not issubclass(vorc.StreamEnd, vorc.NotConnected)
    for error in (vorc.ClientError.NotConnected, vorc.GeneralError, vorc.InternalError):
        assert issubclass(error, vorc.Error)


# ---- Streams ---------------------------------------------------------------


STREAMS = [
    ("events", "SubscribeEvents", lambda c: c.subscribe_events(),
     ['{dongle_pairing_result {dongle_id: "a"}}', '{dongle_pairing_result {dongle_id: "b"}}'],
     [vorc.Event.DonglePairingResult(vorc.DonglePairingResult(n, False, bytes(6), "", ""))
      for n in "ab"]),
    ("device list", "SubscribeDeviceList", lambda c: c.subscribe_device_list(),
     ['{device_list {name: "a"}}', "-", '{device_list {name: "b"} device_list {name: "c"}}'],
     [[device(bytes(6), "a")], [], [device(bytes(6), "b"), device(bytes(6), "c")]]),
    ("accessory map", "SubscribeAccessoryMap", lambda c: c.subscribe_accessory_map(),
     ['{accessory_map {key: 5 value {accessory {name: "m"}}}}', "-"],
     [[accessory(5, "m", vorc.AccessoryType.DryFireMag, None, False)], []]),
    ("shot delay", "SubscribeShotDelay", lambda c: c.subscribe_shot_delay(DEVICE),
     ["{delay_ms: 1}", "{delay_ms: 65535}", "-"], [1, 65535, 0]),
]


@pytest.mark.parametrize("end", ["then-status OK", "then-status UNAVAILABLE gone"])
@pytest.mark.parametrize("name, hub_method, subscribe, messages, items", STREAMS,
                         ids=[s[0] for s in STREAMS])
async def test_streams_are_read_to_their_end(hub, client, name, hub_method, subscribe, messages,
                                             items, end):
    hub.set_script(f"{hub_method} stream {len(messages)} {' '.join(messages)} {end}")
    async with await subscribe(client) as stream:
        got = [item async for item in stream]
        # Once ended, the stream stays ended.
        with pytest.raises(vorc.ClientError.StreamEnd):
            await stream.next()
    assert stream.closed
    assert exact(got) == exact(items)


async def test_reading_a_busy_stream_lets_other_tasks_run(hub, client):
    """Items that are already waiting are taken without a trip through the
    loop; the reader must still yield now and then."""
    hub.set_script("SubscribeShotDelay stream-forever {delay_ms: 7}")
    ticks = 0

    async def ticker():
        nonlocal ticks
        while True:
            ticks += 1
            await asyncio.sleep(0)

    async with await client.subscribe_shot_delay(DEVICE) as stream:
        assert await stream.next() == 7
        await asyncio.sleep(0.2)  # let items pile up
        task = asyncio.create_task(ticker())
        await asyncio.sleep(0)
        start = ticks
        for _ in range(1000):
            assert await stream.next() == 7
        task.cancel()
    assert ticks - start >= 1000 // 16


# ---- Cancellation ----------------------------------------------------------


PENDING = [
    # (name, script, on a stream, the pending call, the hub method it cancels)
    ("request", "GetShotDelay hang-silent", False, lambda c: c.get_shot_delay(DEVICE),
     "GetShotDelay"),
    ("subscription", "SubscribeEvents hang-silent", False, lambda c: c.subscribe_events(),
     "SubscribeEvents"),
    ("next on a stream", "SubscribeDeviceList hang", True, lambda s: s.next(),
     "SubscribeDeviceList"),
]


@pytest.mark.parametrize("name, script, on_stream, pending, hub_method", PENDING,
                         ids=[p[0] for p in PENDING])
async def test_a_cancelled_call_ends_at_the_hub_and_leaves_nothing(hub, name, script, on_stream,
                                                                    pending, hub_method):
    hub.set_script(script)
    sockets = open_sockets()
    client = vorc.Client()
    await client.connect()
    stream = await client.subscribe_device_list() if on_stream else None

    task = asyncio.create_task(pending(stream or client))
    assert await eventually(lambda: _runtime._waiters and hub.calls(hub_method))
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert _runtime._waiters == {}

    if stream is not None:
        stream.close()  # a cancelled next leaves its stream open until then
    client.close()
    assert client.closed and (stream is None or stream.closed)
    log = hub.wait_for(lambda log: any(e.kind == "cancel" for e in log))
    assert [e.method for e in log if e.kind == "cancel"] == [hub_method]
    # The connection closes once nothing holds the Client any more.
    assert await eventually(lambda: open_sockets() == sockets), "the connection is still open"


async def test_calls_cancelled_at_any_moment_leave_nothing_behind(hub):
    """Cancels land before, during and after each call's completion; a stream
    that was already made when its cancel came must be closed all the same,
    or it would keep the connection open."""
    sockets = open_sockets()
    client = vorc.Client()
    await client.connect()
    for i in range(200):
        call = client.subscribe_events() if i % 2 else client.get_shot_delay(DEVICE)
        task = asyncio.create_task(call)
        await asyncio.sleep((i % 10) * 0.0002)
        task.cancel()
        try:
            result = await task
        except asyncio.CancelledError:
            continue
        if isinstance(result, vorc.EventStream):
            result.close()
        else:
            assert result == 50
    client.close()
    assert _runtime._waiters == {}
    assert await eventually(lambda: open_sockets() == sockets), "a stream or call leaked"


# ---- Concurrency -----------------------------------------------------------


async def test_a_thousand_concurrent_calls_on_one_client(hub, client):
    # The hub's default screen info echoes the requested id.
    ids = [i % 256 for i in range(1000)]
    results = await asyncio.gather(*(client.get_screen_info_by_id(i) for i in ids))
    assert [r.id for r in results] == ids
    assert len(hub.wait_for(lambda log: len(log) >= 1000)) == 1000


def test_calls_from_four_threads_each_with_its_own_loop(hub, client):
    results: dict[int, list[int]] = {}
    failures = []
    start = threading.Barrier(4)

    def thread(k: int) -> None:
        async def calls():
            ids = range(k * 60, k * 60 + 60)
            screens = await asyncio.gather(*(client.get_screen_info_by_id(i) for i in ids))
            delays = await asyncio.gather(*(client.get_shot_delay(DEVICE) for _ in range(20)))
            return [s.id for s in screens] + delays
        try:
            start.wait()
            results[k] = asyncio.run(asyncio.wait_for(calls(), 30))
        except BaseException as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=thread, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert results == {k: list(range(k * 60, k * 60 + 60)) + [50] * 20 for k in range(4)}
