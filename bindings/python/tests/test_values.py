"""The value encoding between Python and the library, at its limits: values
the library encodes (hub replies, events, TrackingHistory results) decode to
the expected Python records, and Python arguments reach the hub as the
expected request bytes; arguments that do not fit are refused before any
call."""
from __future__ import annotations

import inspect
import struct

import pytest

import vorc
from support import exact, f32, fx, ld, unhex, vi
from test_client import device

NAN, INF = float("nan"), float("inf")
F32_MAX = struct.unpack(">f", unhex("7f7fffff"))[0]
F32_TINY = 2.0 ** -149  # the smallest subnormal
U32_MAX, U64_MAX = 2**32 - 1, 2**64 - 1
TEXT = "Zielgerät ✓ 名前 🎯"  # 1-, 2-, 3- and 4-byte UTF-8
PACKET_DATA = bytes(range(1, 99))  # a vendor packet carries 98 bytes


def V2(x, y):
    return vorc.Vector2f32(x, y)


def V3(x, y, z):
    return vorc.Vector3f32(x, y, z)


# ---- Decoding: what the library encodes -----------------------------------

EVENT_DEVICE = r'device {uuid: "\001\002\003\004\005\006" name: "d"}'
EVENT_DEVICE_RECORD = device(name="d")


def device_event(kind: str) -> str:
    return f"{{device_event {{{EVENT_DEVICE} {kind}}}}}"


def packet_event(packet: bytes) -> str:
    """An Event carrying a device packet, as one hex message."""
    device_message = ld(1, b"\1\2\3\4\5\6") + ld(8, "d")
    return (ld(1, ld(1, device_message) + ld(7, ld(1, packet)))).hex()


def of_device(kind: vorc.DeviceEventKind) -> vorc.Event:
    return vorc.Event.DeviceEvent(vorc.DeviceEvent(EVENT_DEVICE_RECORD, kind))


async def read_event(client: vorc.Client) -> vorc.Event:
    async with await client.subscribe_events() as events:
        return await events.next()


def many_devices(n: int) -> str:
    return "reply {" + " ".join(f'device_list {{product_id: {i + 1} name: "d{i}"}}'
                                for i in range(n)) + "}"


DECODED = [
    # (name, hub method, answer, call, expected value)
    ("no devices", "GetDeviceList", "reply -", lambda c: c.get_device_list(), []),
    ("a device at its limits", "GetDeviceList",
     r'reply {device_list {uuid: "\377\377\377\377\377\377" transport: TRANSPORT_USB_MUX '
     "firmware_version {major: 65535 patch: 65535} capabilities: 255 product_id: 65535 "
     f'name: "{TEXT}"}}}}',
     lambda c: c.get_device_list(),
     [device(b"\xff" * 6, TEXT, transport=vorc.Transport.UsbMux, capabilities=255,
             firmware_version=(65535, 0, 65535), product_id=65535)]),
    ("10 000 devices", "GetDeviceList", many_devices(10_000), lambda c: c.get_device_list(),
     [device(bytes(6), f"d{i}", product_id=i + 1) for i in range(10_000)]),
    ("no accessories", "GetAccessoryMap", "reply -", lambda c: c.get_accessory_map(), []),
    ("an accessory at its limits", "GetAccessoryMap",
     f"reply {{accessory_map {{key: 281474976710655 value {{accessory {{name: \"{TEXT}\" "
     f"ty: ACCESSORY_TYPE_MANTIS_X assignment: {U64_MAX}}} connected: true}}}}}}",
     lambda c: c.get_accessory_map(),
     [vorc.AccessoryMapEntry(2**48 - 1, vorc.AccessoryStatus(
         vorc.AccessoryInfo(TEXT, vorc.AccessoryType.MantisX, U64_MAX), True))]),
    ("screen floats", "GetScreenInfoById",
     "reply {id: 255 bounds {tl {x: nan y: inf} tr {x: -inf y: -0.0} "
     "br {x: 3.4028234663852886e38 y: 1e-45} bl {x: 0.1 y: -1}}}",
     lambda c: c.get_screen_info_by_id(255),
     vorc.ScreenInfo(255, V2(NAN, INF), V2(-INF, -0.0), V2(f32(0.1), -1.0),
                     V2(F32_MAX, F32_TINY))),
    ("shot delay 65535", "GetShotDelay", "reply {delay_ms: 65535}",
     lambda c: c.get_shot_delay(device()), 65535),
    ("shot delay 0", "GetShotDelay", "reply -", lambda c: c.get_shot_delay(device()), 0),
    ("register 255", "ReadRegister", "reply {data: 255}",
     lambda c: c.read_register(device(), 0, 0, 0), 255),
    ("accelerometer", "SubscribeEvents",
     "stream 1 " + device_event(
         "accelerometer_event {timestamp: 4294967295 acceleration {x: nan y: inf z: -inf} "
         "angular_velocity {x: -0.0 y: 3.4028234663852886e38 z: 1e-45} "
         "euler_angles {x: 0.1 y: -1}}") + " then-hang",
     read_event,
     of_device(vorc.DeviceEventKind.AccelerometerEvent(vorc.AccelerometerEvent(
         U32_MAX, V3(NAN, INF, -INF), V3(-0.0, F32_MAX, F32_TINY), V3(f32(0.1), -1.0, 0.0))))),
    ("tracking", "SubscribeEvents",
     "stream 1 " + device_event(
         "tracking_event {aimpoint {x: 0.5 y: -0.5} pose {rotation {m11: 1 m12: 2 m13: 3 "
         "m21: 4 m22: 5 m23: 6 m31: 7 m32: 8 m33: 9} translation {m11: 10 m21: 11 m31: 12}} "
         "distance: inf screen_id: 4294967295}") + " then-hang",
     read_event,
     of_device(vorc.DeviceEventKind.TrackingEvent(vorc.TrackingEvent(
         0, V2(0.5, -0.5),
         vorc.Pose(vorc.Matrix3f32(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0),
                   vorc.Matrix3x1f32(10.0, 11.0, 12.0)),
         INF, U32_MAX)))),
    ("impact", "SubscribeEvents",
     "stream 1 " + device_event("impact_event {timestamp: 4294967295}") + " then-hang",
     read_event, of_device(vorc.DeviceEventKind.ImpactEvent(vorc.ImpactEvent(U32_MAX)))),
    ("zero result", "SubscribeEvents",
     "stream 1 " + device_event("zero_result {success: true}") + " then-hang",
     read_event, of_device(vorc.DeviceEventKind.ZeroResult(True))),
    ("save zero result", "SubscribeEvents",
     "stream 1 " + device_event("save_zero_result {}") + " then-hang",
     read_event, of_device(vorc.DeviceEventKind.SaveZeroResult(False))),
    ("capabilities changed", "SubscribeEvents",
     "stream 1 " + device_event("capabilities_changed {}") + " then-hang",
     read_event, of_device(vorc.DeviceEventKind.CapabilitiesChanged())),
    ("pairing result", "SubscribeEvents",
     "stream 1 " + device_event(
         r'pairing_result {success: true paired_address: "\001\002\003\004\005\006" '
         f'error: "{TEXT}" paired_name: "名前"}}') + " then-hang",
     read_event,
     of_device(vorc.DeviceEventKind.PairingResult(vorc.PairingResult(
         True, b"\1\2\3\4\5\6", "名前", TEXT)))),
    ("battery", "SubscribeEvents",
     "stream 1 " + device_event("battery_event {percent: 255 charging: true}") + " then-hang",
     read_event, of_device(vorc.DeviceEventKind.BatteryEvent(vorc.BatteryEvent(255, True)))),
    ("unsupported packet", "SubscribeEvents",
     f"stream 1 {packet_event(unhex('08 00'))} then-hang", read_event,
     of_device(vorc.DeviceEventKind.PacketEvent(vorc.PacketEvent(
         8, vorc.PacketData.Unsupported())))),
    ("vendor packet", "SubscribeEvents",
     f"stream 1 {packet_event(unhex('14 ab 03 62') + PACKET_DATA + unhex('07'))} then-hang",
     read_event,
     of_device(vorc.DeviceEventKind.PacketEvent(vorc.PacketEvent(
         0xAB, vorc.PacketData.VendorEvent(vorc.VendorEventPacketData(3, PACKET_DATA)))))),
    ("dongle pairing", "SubscribeEvents",
     f'stream 1 {{dongle_pairing_result {{dongle_id: "{TEXT}" '
     r'paired_address: "\377\377\377\377\377\377" error: "" paired_name: "🎯"}} then-hang',
     read_event,
     vorc.Event.DonglePairingResult(vorc.DonglePairingResult(
         TEXT, False, b"\xff" * 6, "🎯", ""))),
]


@pytest.mark.parametrize("name, hub_method, answer, call, expected", DECODED,
                         ids=[d[0] for d in DECODED])
async def test_library_values_decode_to_python(hub, client, name, hub_method, answer, call,
                                               expected):
    hub.set_script(f"{hub_method} {answer}")
    got = await call(client)
    assert exact(got) == exact(expected)


# ---- Encoding: what the library decodes -----------------------------------

MAX_DEVICE = vorc.Device(b"\xff" * 6, vorc.Transport.UdpMux, 255, (65535, 0, 65535),
                         vorc.EventsTransport.Bluetooth, True, 65535, TEXT)
MAX_WIRE = (ld(1, b"\xff" * 6) + vi(2, 2) + ld(3, vi(1, 65535) + vi(3, 65535)) + vi(4, 255)
            + vi(5, 1) + vi(6, 1) + vi(7, 65535) + ld(8, TEXT))
# Zero and absent fields are not sent.
ZERO_DEVICE = vorc.Device(bytes(6), vorc.Transport.Usb, 0, None, vorc.EventsTransport.Wired,
                          False, None, "")
ZERO_WIRE = ld(1, bytes(6))
BIG = bytes(range(256)) * 4096  # 1 MiB

ENCODED = [
    # (name, call, hub method, the request message the hub must receive)
    ("device at its limits", lambda c: c.get_shot_delay(MAX_DEVICE), "GetShotDelay", MAX_WIRE),
    ("device at zero", lambda c: c.get_shot_delay(ZERO_DEVICE), "GetShotDelay", ZERO_WIRE),
    ("u16 max", lambda c: c.set_shot_delay(ZERO_DEVICE, 65535), "SetShotDelay",
     ld(1, ZERO_WIRE) + vi(2, 65535)),
    ("u16 zero", lambda c: c.set_shot_delay(ZERO_DEVICE, 0), "SetShotDelay", ld(1, ZERO_WIRE)),
    ("u8 max", lambda c: c.read_register(ZERO_DEVICE, 255, 255, 255), "ReadRegister",
     ld(1, ZERO_WIRE) + vi(2, 255) + vi(3, 255) + vi(4, 255)),
    ("u8 zero", lambda c: c.write_register(ZERO_DEVICE, 0, 0, 0, 0), "WriteRegister",
     ld(1, ZERO_WIRE)),
    ("screen id 255", lambda c: c.get_screen_info_by_id(255), "GetScreenInfoById", vi(1, 255)),
    ("no vendor bytes", lambda c: c.write_vendor(ZERO_DEVICE, 255, b""), "WriteVendor",
     ld(1, ZERO_WIRE) + vi(2, 255)),
    ("1 MiB of vendor bytes", lambda c: c.write_vendor(ZERO_DEVICE, 1, bytearray(BIG)),
     "WriteVendor", ld(1, ZERO_WIRE) + vi(2, 1) + ld(3, BIG)),
    # f32 arguments: rounded to single precision, zeros (also -0.0) not sent.
    ("f32 limits", lambda c: c.zero(ZERO_DEVICE, V3(INF, F32_MAX, 0.1), V2(-0.0, F32_TINY)),
     "Zero",
     ld(1, ZERO_WIRE) + ld(2, fx(1, "7f800000") + fx(2, "7f7fffff") + fx(3, "3dcccccd"))
     + ld(3, fx(2, "00000001"))),
    ("f32 NaN and -inf", lambda c: c.zero(ZERO_DEVICE, V3(NAN, -0.0, -INF), V2(0.0, 0.0)),
     "Zero", ld(1, ZERO_WIRE) + ld(2, fx(1, "7fc00000") + fx(3, "ff800000")) + ld(3, b"")),
    ("no accessory infos", lambda c: c.update_accessory_info_map([]), "UpdateAccessoryInfoMap",
     b""),
    # The key is cut to 48 bits; every accessory has the default feature.
    ("accessory info at its limits",
     lambda c: c.update_accessory_info_map([vorc.AccessoryInfoMapEntry(
         U64_MAX, vorc.AccessoryInfo(TEXT, vorc.AccessoryType.MantisX, U64_MAX))]),
     "UpdateAccessoryInfoMap",
     ld(1, vi(1, 2**48 - 1) + ld(2, ld(1, TEXT) + vi(2, 1) + vi(3, U64_MAX) + ld(4, b"\0")))),
]


@pytest.mark.parametrize("name, call, hub_method, message", ENCODED, ids=[e[0] for e in ENCODED])
async def test_python_arguments_reach_the_hub_encoded(hub, client, name, call, hub_method,
                                                      message):
    await call(client)  # the hub's default answers
    calls = hub.wait_for(lambda log: log)
    assert [(e.method, e.message) for e in calls] == [(hub_method, message)]


def tracking(timestamp=0, aimpoint=(0.0, 0.0), rotation=(0.0,) * 9, translation=(0.0,) * 3,
             distance=0.0, screen_id=0) -> vorc.TrackingEvent:
    return vorc.TrackingEvent(timestamp, V2(*aimpoint),
                              vorc.Pose(vorc.Matrix3f32(*rotation),
                                        vorc.Matrix3x1f32(*translation)),
                              distance, screen_id)


ROUND_TRIPS = [
    # (name, the event pushed, the event read back)
    ("zeros", tracking(), tracking()),
    ("limits", tracking(U32_MAX, (NAN, -0.0), (F32_MAX, -F32_MAX, F32_TINY, -F32_TINY, INF,
                                               -INF, NAN, -0.0, 1.0),
                        (1.5, -2.5, 1e30), -INF, U32_MAX),
     tracking(U32_MAX, (NAN, -0.0), (F32_MAX, -F32_MAX, F32_TINY, -F32_TINY, INF, -INF, NAN,
                                     -0.0, 1.0),
              (1.5, -2.5, f32(1e30)), -INF, U32_MAX)),
    # Python floats and ints become the nearest single.
    ("rounded", tracking(7, (0.1, 1 / 3), tuple(range(9)), (2**-150 * 3, 1e-50, 16777217), 1e38),
     tracking(7, (f32(0.1), f32(1 / 3)), tuple(float(i) for i in range(9)),
              (f32(2**-150 * 3), 0.0, 16777216.0), f32(1e38))),
]


@pytest.mark.parametrize("name, pushed, expected", ROUND_TRIPS, ids=[r[0] for r in ROUND_TRIPS])
def test_tracking_history_gives_pushed_events_back(name, pushed, expected):
    with vorc.TrackingHistory(4) as history:
        assert history.latest() is None and history.get_closest(0) is None
        history.push(pushed)
        assert exact(history.latest()) == exact(expected)
        assert exact(history.get_closest(pushed.timestamp)) == exact(expected)
        assert exact(history.get_closest(U32_MAX - pushed.timestamp)) == exact(expected)


def test_tracking_history_keeps_its_capacity_and_finds_the_closest():
    with vorc.TrackingHistory(3) as history:
        for timestamp in (10, 20, 30, 40):
            history.push(tracking(timestamp, screen_id=timestamp))
        assert history.latest().screen_id == 40
        assert [history.get_closest(t).screen_id for t in (0, 10, 24, 26, 100)] == \
            [20, 20, 20, 30, 40]


# ---- Arguments that do not fit ---------------------------------------------

REFUSED = [
    # (name, call, exception)
    ("u16 above max", lambda c: c.set_shot_delay(ZERO_DEVICE, 65536), ValueError),
    ("negative u16", lambda c: c.set_shot_delay(ZERO_DEVICE, -1), ValueError),
    ("bool for u16", lambda c: c.set_shot_delay(ZERO_DEVICE, True), TypeError),
    ("float for u8", lambda c: c.read_register(ZERO_DEVICE, 1.0, 0, 0), TypeError),
    ("u8 above max", lambda c: c.get_screen_info_by_id(256), ValueError),
    ("not a Device", lambda c: c.get_shot_delay(b"dev"), TypeError),
    ("u8 field above max",
     lambda c: c.reset_zero(vorc.Device(b"", 1, 256, None, 1, False, None, "")), ValueError),
    ("u16 list item above max",
     lambda c: c.flash_settings(vorc.Device(b"", 1, 0, (1, 2, 65536), 1, False, None, "")),
     ValueError),
    ("str for bytes",
     lambda c: c.save_shot_delay(vorc.Device("abc", 1, 0, None, 1, False, None, "")),
     TypeError),
    # Transport and EventsTransport share numbers: a swapped field is refused.
    ("another enum's member",
     lambda c: c.get_shot_delay(vorc.Device(b"", vorc.EventsTransport.Bluetooth, 0, None,
                                            vorc.Transport.Usb, False, None, "")),
     TypeError),
    ("unknown enum number",
     lambda c: c.reset_shot_delay(vorc.Device(b"", 4, 0, None, 1, False, None, "")),
     ValueError),
    ("lone surrogate in a string",
     lambda c: c.get_shot_delay(vorc.Device(b"", 1, 0, None, 1, False, None, "\ud800")),
     ValueError),
    ("f32 out of range", lambda c: c.zero(ZERO_DEVICE, V3(1e39, 0.0, 0.0), V2(0.0, 0.0)),
     ValueError),
    ("str for f32", lambda c: c.zero(ZERO_DEVICE, V3(0.0, 0.0, 0.0), V2("1", 0.0)), TypeError),
    ("u64 above max",
     lambda c: c.update_accessory_info_map([vorc.AccessoryInfoMapEntry(
         2**64, vorc.AccessoryInfo("", vorc.AccessoryType.MantisX, None))]), ValueError),
    ("dict for a list", lambda c: c.update_accessory_info_map({}), TypeError),
    ("u32 above max", lambda c: vorc.TrackingHistory(2**32), ValueError),
    ("not a TrackingEvent", lambda c: vorc.TrackingHistory(1).push(tracking().pose), TypeError),
]


@pytest.mark.parametrize("name, call, exception", REFUSED, ids=[r[0] for r in REFUSED])
async def test_arguments_that_do_not_fit_are_refused_before_any_call(hub, client, name, call,
                                                                     exception):
    with pytest.raises(exception):
        result = call(client)
        if inspect.isawaitable(result):
            await result
    assert hub.calls() == []
    # Nothing half-done: the client still works.
    assert await client.get_shot_delay(ZERO_DEVICE) == 50
