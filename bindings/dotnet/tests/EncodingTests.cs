// The value encoding between C# and the library through the test hub, at
// its limits, both ways: hub replies and events decode to the expected C#
// values, C# arguments reach the hub as the expected request bytes, and
// arguments the hub received come back unchanged when the hub replays them
// as results. Floats compare bit for bit throughout. Arguments that do not
// encode are refused at the call, before anything is sent.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading.Tasks;
using Xunit;

namespace Vorc.Tests;

/// <summary>A value the hub sends: the hub method, its answer, the call and
/// the value the caller gets.</summary>
public sealed record DecodeCase(string Name, string HubMethod, string Answer, Func<Client, Task<object?>> Call, object? Expected)
{
    public override string ToString() => Name;
}

/// <summary>An argument: the call and the request message the hub must receive (hex).</summary>
public sealed record EncodeCase(string Name, Func<Client, Task> Call, string HubMethod, string Request)
{
    public override string ToString() => Name;
}

public sealed class EncodingTests : HubTest
{
    internal const string Text = "Zielgerät ✓ 名前 🎯"; // 1-, 2-, 3- and 4-byte UTF-8
    private static float F(uint bits) => BitConverter.UInt32BitsToSingle(bits);
    private static readonly float QuietNaN = F(0x7FC00000); // the hub's "nan"; float.NaN is 0xFFC00000
    private const float Max = float.MaxValue, Tiny = float.Epsilon; // Tiny: the smallest subnormal
    private static readonly byte[] Ff6 = Enumerable.Repeat((byte)0xFF, 6).ToArray();
    private static readonly byte[] PacketData = Enumerable.Range(1, 98).Select(i => (byte)i).ToArray(); // a vendor packet's 98 bytes

    private static Vector2f32 V2(float x, float y) => new(x, y);
    private static Vector3f32 V3(float x, float y, float z) => new(x, y, z);

    // ---- What the library decodes and gives to C# ------------------------

    private const string EventDevice = "device {uuid: \"\\001\\002\\003\\004\\005\\006\" name: \"d\"}";

    private static string DeviceEvent(string kind) => $"stream 1 {{device_event {{{EventDevice} {kind}}}}} then-hang";

    /// <summary>An Event carrying a device packet, as one hex message.</summary>
    private static string PacketEvent(string packet) =>
        $"stream 1 {Wire.Ld(1, Wire.Ld(1, Wire.Ld(1, "010203040506") + Wire.Text(8, "d")) + Wire.Ld(7, Wire.Ld(1, packet)))} then-hang";

    private static Event OfDevice(DeviceEventKind kind) => new Event.DeviceEvent(new DeviceEvent(Listed("d"), kind));

    private static async Task<object?> FirstEvent(Client c)
    {
        await using var events = await c.SubscribeEventsAsync();
        return await events.NextAsync();
    }

    public static IEnumerable<object[]> Decoded() => new DecodeCase[]
    {
        new("no devices", "GetDeviceList", "reply -", async c => await c.GetDeviceListAsync(), Array.Empty<Device>()),
        new("a device at its limits", "GetDeviceList",
            "reply {device_list {uuid: \"\\377\\377\\377\\377\\377\\377\" transport: TRANSPORT_USB_MUX " +
            $"firmware_version {{major: 65535 patch: 65535}} capabilities: 255 product_id: 65535 name: \"{Text}\"}}}}",
            async c => await c.GetDeviceListAsync(),
            new[] { new Device(Ff6, Transport.UsbMux, 255, new ushort[] { 65535, 0, 65535 }, EventsTransport.Wired, false, 65535, Text) }),
        new("10 000 devices", "GetDeviceList",
            "reply {" + string.Join(" ", Enumerable.Range(0, 10_000).Select(i => $"device_list {{product_id: {i + 1} name: \"d{i}\"}}")) + "}",
            async c => await c.GetDeviceListAsync(),
            Enumerable.Range(0, 10_000).Select(i => Listed($"d{i}", new byte[6]) with { ProductId = (ushort)(i + 1) }).ToArray()),
        new("no accessories", "GetAccessoryMap", "reply -", async c => await c.GetAccessoryMapAsync(), Array.Empty<AccessoryMapEntry>()),
        new("an accessory at its limits", "GetAccessoryMap",
            $"reply {{accessory_map {{key: 281474976710655 value {{accessory {{name: \"{Text}\" ty: ACCESSORY_TYPE_MANTIS_X " +
            $"assignment: {ulong.MaxValue}}} connected: true}}}}}}",
            async c => await c.GetAccessoryMapAsync(),
            new[] { Accessory((1UL << 48) - 1, Text, AccessoryType.MantisX, ulong.MaxValue, true) }),
        // The hub sends br before bl.
        new("screen floats", "GetScreenInfoById",
            "reply {id: 255 bounds {tl {x: nan y: inf} tr {x: -inf y: -0.0} br {x: 3.4028234663852886e38 y: 1e-45} bl {x: 0.1 y: -1}}}",
            async c => await c.GetScreenInfoByIdAsync(255),
            new ScreenInfo(255, V2(QuietNaN, float.PositiveInfinity), V2(float.NegativeInfinity, -0f), V2(0.1f, -1), V2(Max, Tiny))),
        new("shot delay 65535", "GetShotDelay", "reply {delay_ms: 65535}", async c => await c.GetShotDelayAsync(Dev), (ushort)65535),
        new("shot delay 0", "GetShotDelay", "reply -", async c => await c.GetShotDelayAsync(Dev), (ushort)0),
        new("reset shot delay 65535", "ResetShotDelay", "reply {delay_ms: 65535}", async c => await c.ResetShotDelayAsync(Dev), (ushort)65535),
        new("register 255", "ReadRegister", "reply {data: 255}", async c => await c.ReadRegisterAsync(Dev, 0, 0, 0), (byte)255),
        new("register 0", "ReadRegister", "reply -", async c => await c.ReadRegisterAsync(Dev, 0, 0, 0), (byte)0),
        new("accelerometer", "SubscribeEvents",
            DeviceEvent("accelerometer_event {timestamp: 4294967295 acceleration {x: nan y: inf z: -inf} " +
                        "angular_velocity {x: -0.0 y: 3.4028234663852886e38 z: 1e-45} euler_angles {x: 0.1 y: -1}}"),
            FirstEvent,
            OfDevice(new DeviceEventKind.AccelerometerEvent(new AccelerometerEvent(uint.MaxValue,
                V3(QuietNaN, float.PositiveInfinity, float.NegativeInfinity), V3(-0f, Max, Tiny), V3(0.1f, -1, 0))))),
        new("tracking", "SubscribeEvents",
            DeviceEvent("tracking_event {aimpoint {x: 0.5 y: -0.5} pose {rotation {m11: 1 m12: 2 m13: 3 m21: 4 m22: 5 m23: 6 " +
                        "m31: 7 m32: 8 m33: 9} translation {m11: 10 m21: 11 m31: 12}} distance: inf screen_id: 4294967295}"),
            FirstEvent,
            OfDevice(new DeviceEventKind.TrackingEvent(new TrackingEvent(0, V2(0.5f, -0.5f),
                new Pose(new Matrix3f32(1, 2, 3, 4, 5, 6, 7, 8, 9), new Matrix3x1f32(10, 11, 12)), float.PositiveInfinity, uint.MaxValue)))),
        new("impact", "SubscribeEvents", DeviceEvent("impact_event {timestamp: 4294967295}"), FirstEvent,
            OfDevice(new DeviceEventKind.ImpactEvent(new ImpactEvent(uint.MaxValue)))),
        new("zero result", "SubscribeEvents", DeviceEvent("zero_result {success: true}"), FirstEvent,
            OfDevice(new DeviceEventKind.ZeroResult(true))),
        new("save zero result", "SubscribeEvents", DeviceEvent("save_zero_result {}"), FirstEvent,
            OfDevice(new DeviceEventKind.SaveZeroResult(false))),
        new("capabilities changed", "SubscribeEvents", DeviceEvent("capabilities_changed {}"), FirstEvent,
            OfDevice(new DeviceEventKind.CapabilitiesChanged())),
        new("pairing result", "SubscribeEvents",
            DeviceEvent($"pairing_result {{success: true paired_address: \"\\001\\002\\003\\004\\005\\006\" error: \"{Text}\" paired_name: \"名前\"}}"),
            FirstEvent,
            OfDevice(new DeviceEventKind.PairingResult(new PairingResult(true, new byte[] { 1, 2, 3, 4, 5, 6 }, "名前", Text)))),
        new("battery", "SubscribeEvents", DeviceEvent("battery_event {percent: 255 charging: true}"), FirstEvent,
            OfDevice(new DeviceEventKind.BatteryEvent(new BatteryEvent(255, true)))),
        new("unsupported packet", "SubscribeEvents", PacketEvent("0800"), FirstEvent,
            OfDevice(new DeviceEventKind.PacketEvent(new PacketEvent(8, new PacketData.Unsupported())))),
        new("vendor packet", "SubscribeEvents", PacketEvent("14ab0362" + Convert.ToHexString(PacketData) + "07"), FirstEvent,
            OfDevice(new DeviceEventKind.PacketEvent(new PacketEvent(0xAB, new PacketData.VendorEvent(new VendorEventPacketData(3, PacketData)))))),
        new("dongle pairing", "SubscribeEvents",
            $"stream 1 {{dongle_pairing_result {{dongle_id: \"{Text}\" paired_address: \"\\377\\377\\377\\377\\377\\377\" " +
            "error: \"\" paired_name: \"🎯\"}} then-hang",
            FirstEvent, new Event.DonglePairingResult(new DonglePairingResult(Text, false, Ff6, "🎯", ""))),
    }.Select(d => new object[] { d });

    [Theory]
    [MemberData(nameof(Decoded))]
    public async Task LibraryValuesDecodeToCSharp(DecodeCase value)
    {
        Hub.SetScript($"{value.HubMethod} {value.Answer}");
        await using var client = await Connected();
        var got = await value.Call(client).WaitAsync(TestHub.Timeout);
        Assert.Equal(Wire.Bits(value.Expected), Wire.Bits(got));
    }

    // ---- What C# encodes and the library sends ----------------------------

    private static readonly Device MaxDevice = new(Ff6, Transport.UdpMux, 255, new ushort[] { 65535, 0, 65535 },
                                                   EventsTransport.Bluetooth, true, 65535, Text);
    private static readonly string MaxWire = Wire.Ld(1, "FFFFFFFFFFFF") + Wire.Vi(2, 2) + Wire.Ld(3, Wire.Vi(1, 65535) + Wire.Vi(3, 65535)) +
                                             Wire.Vi(4, 255) + Wire.Vi(5, 1) + Wire.Vi(6, 1) + Wire.Vi(7, 65535) + Wire.Text(8, Text);
    // Zero and absent fields are not sent.
    private static readonly Device ZeroDevice = new(new byte[6], Transport.Usb, 0, null, EventsTransport.Wired, false, null, "");
    private static readonly string ZeroWire = Wire.Ld(1, "000000000000");
    private static readonly byte[] Big = Enumerable.Range(0, 1 << 20).Select(i => (byte)i).ToArray(); // 1 MiB

    public static IEnumerable<object[]> Encoded() => new EncodeCase[]
    {
        new("device at its limits", c => c.GetShotDelayAsync(MaxDevice), "GetShotDelay", MaxWire),
        new("device at zero", c => c.GetShotDelayAsync(ZeroDevice), "GetShotDelay", ZeroWire),
        new("u16 max", c => c.SetShotDelayAsync(ZeroDevice, 65535), "SetShotDelay", Wire.Ld(1, ZeroWire) + Wire.Vi(2, 65535)),
        new("u16 zero", c => c.SetShotDelayAsync(ZeroDevice, 0), "SetShotDelay", Wire.Ld(1, ZeroWire)),
        new("u8 max", c => c.ReadRegisterAsync(ZeroDevice, 255, 255, 255), "ReadRegister",
            Wire.Ld(1, ZeroWire) + Wire.Vi(2, 255) + Wire.Vi(3, 255) + Wire.Vi(4, 255)),
        new("u8 zero", c => c.WriteRegisterAsync(ZeroDevice, 0, 0, 0, 0), "WriteRegister", Wire.Ld(1, ZeroWire)),
        new("u8 max, written", c => c.WriteRegisterAsync(ZeroDevice, 255, 255, 255, 255), "WriteRegister",
            Wire.Ld(1, ZeroWire) + Wire.Vi(2, 255) + Wire.Vi(3, 255) + Wire.Vi(4, 255) + Wire.Vi(5, 255)),
        new("screen id 255", c => c.GetScreenInfoByIdAsync(255), "GetScreenInfoById", Wire.Vi(1, 255)),
        new("screen id 0", c => c.GetScreenInfoByIdAsync(0), "GetScreenInfoById", ""),
        new("no vendor bytes", c => c.WriteVendorAsync(ZeroDevice, 255, ReadOnlyMemory<byte>.Empty), "WriteVendor",
            Wire.Ld(1, ZeroWire) + Wire.Vi(2, 255)),
        new("1 MiB of vendor bytes", c => c.WriteVendorAsync(ZeroDevice, 1, Big), "WriteVendor",
            Wire.Ld(1, ZeroWire) + Wire.Vi(2, 1) + Wire.Ld(3, Convert.ToHexString(Big))),
        new("a slice of vendor bytes", c => c.WriteVendorAsync(ZeroDevice, 2, Big.AsMemory(1, 3)), "WriteVendor",
            Wire.Ld(1, ZeroWire) + Wire.Vi(2, 2) + Wire.Ld(3, "010203")),
        // f32 arguments bit for bit; zeros (also -0) are not sent.
        new("f32 limits", c => c.ZeroAsync(ZeroDevice, V3(float.PositiveInfinity, Max, 0.1f), V2(-0f, Tiny)), "Zero",
            Wire.Ld(1, ZeroWire) + Wire.Ld(2, Wire.Fx(1, "7f800000") + Wire.Fx(2, "7f7fffff") + Wire.Fx(3, "3dcccccd")) +
            Wire.Ld(3, Wire.Fx(2, "00000001"))),
        new("f32 NaNs and -inf", c => c.ZeroAsync(ZeroDevice, V3(float.NaN, -0f, float.NegativeInfinity), V2(QuietNaN, -Max)), "Zero",
            Wire.Ld(1, ZeroWire) + Wire.Ld(2, Wire.Fx(1, "ffc00000") + Wire.Fx(3, "ff800000")) +
            Wire.Ld(3, Wire.Fx(1, "7fc00000") + Wire.Fx(2, "ff7fffff"))),
        new("f32 zeros", c => c.ZeroAsync(ZeroDevice, V3(0, 0, 0), V2(0, 0)), "Zero", Wire.Ld(1, ZeroWire) + Wire.Ld(2, "") + Wire.Ld(3, "")),
        new("no accessory infos", c => c.UpdateAccessoryInfoMapAsync(Array.Empty<AccessoryInfoMapEntry>()), "UpdateAccessoryInfoMap", ""),
        // The key is cut to 48 bits; every accessory has the default feature.
        new("accessory info at its limits",
            c => c.UpdateAccessoryInfoMapAsync(new[] { new AccessoryInfoMapEntry(ulong.MaxValue, new AccessoryInfo(Text, AccessoryType.MantisX, ulong.MaxValue)) }),
            "UpdateAccessoryInfoMap",
            Wire.Ld(1, Wire.Vi(1, (1UL << 48) - 1) + Wire.Ld(2, Wire.Text(1, Text) + Wire.Vi(2, 1) + Wire.Vi(3, ulong.MaxValue) + Wire.Ld(4, "00")))),
    }.Select(e => new object[] { e });

    [Theory]
    [MemberData(nameof(Encoded))]
    public async Task CSharpArgumentsReachTheHubEncoded(EncodeCase argument)
    {
        await using var client = await Connected();
        await argument.Call(client).WaitAsync(TestHub.Timeout); // the hub's default answers
        var log = await Hub.WaitForEntries(l => l.Count > 0);
        Assert.Equal(new[] { (argument.HubMethod, (string?)Wire.Hex(argument.Request)) }, log.Select(e => (e.Method, e.Message)));
    }

    // ---- Arguments the hub received, replayed as results -------------------

    /// <summary>(sent, what comes back): a product id of 0 and firmware
    /// 0.0.0 are not sent, so they come back absent.</summary>
    public static IEnumerable<object[]> Devices() => new (string Name, Device Sent, Device Back)[]
    {
        ("at its limits", MaxDevice, MaxDevice),
        ("at zero", ZeroDevice, ZeroDevice),
        ("non-ASCII name of 32 bytes", ZeroDevice with { Uuid = new byte[] { 0, 1, 127, 128, 254, 255 }, Name = "ä名前🎯🎯🎯🎯abcdefgh" },
         ZeroDevice with { Uuid = new byte[] { 0, 1, 127, 128, 254, 255 }, Name = "ä名前🎯🎯🎯🎯abcdefgh" }),
        // A device name holds 32 bytes.
        ("name of 40 bytes", ZeroDevice with { Name = new string('n', 40) }, ZeroDevice with { Name = new string('n', 32) }),
        // Cut inside its last character, a name is no text: it comes back empty.
        ("name of 33 bytes cut inside a character", ZeroDevice with { Name = "a" + new string('ä', 16) }, ZeroDevice),
        ("firmware 0.0.1, product 1", ZeroDevice with { FirmwareVersion = new ushort[] { 0, 0, 1 }, ProductId = 1, Transport = Transport.UsbMux },
         ZeroDevice with { FirmwareVersion = new ushort[] { 0, 0, 1 }, ProductId = 1, Transport = Transport.UsbMux }),
        ("firmware 0.0.0, product 0", ZeroDevice with { FirmwareVersion = new ushort[] { 0, 0, 0 }, ProductId = 0 }, ZeroDevice),
    }.Select(d => new object[] { d.Name, d.Sent, d.Back });

    [Theory]
    [MemberData(nameof(Devices))]
    public async Task ADeviceSentComesBackTheSame(string name, Device sent, Device back)
    {
        await using var client = await Connected();
        await client.GetShotDelayAsync(sent).WaitAsync(TestHub.Timeout); // its request is the Device message
        var request = (await Hub.WaitForEntries(l => l.Count > 0)).Single().Message!;
        Hub.SetScript($"GetDeviceList reply {Wire.Ld(1, request)}");
        var devices = await client.GetDeviceListAsync().WaitAsync(TestHub.Timeout);
        Assert.Equal(Wire.Bits(new[] { back }), Wire.Bits(devices));
        Assert.True(name.Length > 0);
    }

    /// <summary>An UpdateAccessoryInfoMap request replayed as a GetAccessoryMap
    /// reply: each entry's AccessoryInfo becomes a connected AccessoryStatus.</summary>
    private static string AsAccessoryMap(string request) =>
        string.Concat(Wire.Fields(request).Select(entry =>
            Wire.Ld(1, string.Concat(Wire.Fields(entry.Bytes).Select(f =>
                f.Number == 2 ? Wire.Ld(2, Wire.Ld(1, f.Bytes) + Wire.Vi(2, 1))
                              : Wire.Vi(f.Number, f.Varint))))));

    /// <summary>Accessory infos to send, named for the test's display.</summary>
    public sealed record AccessoryList(string Name, AccessoryInfoMapEntry[] Entries)
    {
        public override string ToString() => Name;
    }

    public static IEnumerable<object[]> AccessoryLists()
    {
        var names = new[] { "", Text, new string('x', 100_000), "名前" };
        var assignments = new ulong?[] { null, 1, ulong.MaxValue, 1UL << 63 };
        // The first keys at the limits (ulong.MaxValue - 1 is cut to 2^48 - 2), then distinct ones below 2^40.
        var keys = new ulong[] { 0, 1, 255, 256, (1UL << 48) - 1, ulong.MaxValue - 1, 0x0102030405060708 };
        var many = Enumerable.Range(0, 1000).Select(i => new AccessoryInfoMapEntry(
            i < keys.Length ? keys[i] : (ulong)i * 0x0101_0101,
            new AccessoryInfo(i < names.Length ? names[i] : $"n{i}", (AccessoryType)(i % 2 + 1), assignments[i % assignments.Length])));
        yield return new object[] { new AccessoryList("empty", Array.Empty<AccessoryInfoMapEntry>()) };
        yield return new object[] { new AccessoryList("1000 entries at the limits", many.ToArray()) };
    }

    [Theory]
    [MemberData(nameof(AccessoryLists))]
    public async Task AccessoryInfosSentComeBackTheSame(AccessoryList sent)
    {
        await using var client = await Connected();
        await client.UpdateAccessoryInfoMapAsync(sent.Entries).WaitAsync(TestHub.Timeout);
        var request = (await Hub.WaitForEntries(l => l.Count > 0)).Single().Message!;
        var reply = AsAccessoryMap(request);
        Hub.SetScript($"GetAccessoryMap reply {(reply.Length == 0 ? "-" : reply)}");
        var got = await client.GetAccessoryMapAsync().WaitAsync(TestHub.Timeout);
        // Keys are cut to 48 bits; the library orders the map its own way.
        var expected = sent.Entries.Select(e => Accessory(e.Key & ((1UL << 48) - 1), e.Info.Name, e.Info.Ty, e.Info.Assignment, true));
        Assert.Equal(Wire.Bits(expected.OrderBy(e => e.Key)), Wire.Bits(got.OrderBy(e => e.Key)));
    }

    [Fact]
    public async Task FloatsSentComeBackBitForBit()
    {
        // Every float the library sends, sent back as screen corners and
        // accelerometer vectors. -0 is not sent (a zero), so it comes back 0.
        var floats = new[] { float.NaN, QuietNaN, F(0x7FC00123), float.PositiveInfinity, float.NegativeInfinity, Max, -Max,
                             Tiny, -Tiny, F(0x00800000), 0.1f, 1, -1, 16777217f, 0, -0f };
        var pairs = floats.Chunk(2).Select(p => V2(p[0], p[1])).ToArray();  // 8
        var triples = floats.Take(15).Chunk(3).Select(t => V3(t[0], t[1], t[2])).Append(V3(floats[15], 1, 2)).ToArray(); // 6
        await using var client = await Connected();
        for (int k = 0; k < 8; k++) await client.ZeroAsync(Dev, triples[k % 6], pairs[k]).WaitAsync(TestHub.Timeout);
        var requests = (await Hub.WaitForEntries(l => l.Count >= 8)).Select(e => Wire.Fields(e.Message!)).ToList();
        var sentPairs = requests.Select(r => r.Single(f => f.Number == 3).Bytes).ToList();
        var sentTriples = requests.Take(6).Select(r => r.Single(f => f.Number == 2).Bytes).ToList();

        string Screen(int at) => Wire.Vi(1, 1) + Wire.Ld(2, Wire.Ld(1, sentPairs[at]) + Wire.Ld(2, sentPairs[at + 1]) +
                                                            Wire.Ld(4, sentPairs[at + 2]) + Wire.Ld(3, sentPairs[at + 3]));
        string Accelerometer(int at) =>
            Wire.Ld(1, Wire.Ld(1, Wire.Ld(1, "010203040506")) +
                       Wire.Ld(2, Wire.Vi(1, 7) + Wire.Ld(2, sentTriples[at]) + Wire.Ld(3, sentTriples[at + 1]) + Wire.Ld(4, sentTriples[at + 2])));
        Hub.SetScript($"GetScreenInfoById reply {Screen(0)}", $"GetScreenInfoById reply {Screen(4)}",
                      $"SubscribeEvents stream 2 {Accelerometer(0)} {Accelerometer(3)} then-hang");
        var screens = new[] { await client.GetScreenInfoByIdAsync(1), await client.GetScreenInfoByIdAsync(1) };
        var events = new List<Event>();
        await using (var stream = await client.SubscribeEventsAsync())
            for (int k = 0; k < 2; k++) events.Add(await stream.NextAsync().WaitAsync(TestHub.Timeout));

        static float Back(float f) => BitConverter.SingleToUInt32Bits(f) == 0x80000000 ? 0 : f;
        var backPairs = pairs.Select(p => V2(Back(p.X), Back(p.Y))).ToArray();
        var backTriples = triples.Select(t => V3(Back(t.X), Back(t.Y), Back(t.Z))).ToArray();
        Assert.Equal(Wire.Bits(backPairs), Wire.Bits(screens.SelectMany(s => new[] { s.Tl, s.Tr, s.Bl, s.Br })));
        var kinds = events.Select(e => ((DeviceEventKind.AccelerometerEvent)((Event.DeviceEvent)e).Value.Kind).Value);
        Assert.Equal(Wire.Bits(backTriples), Wire.Bits(kinds.SelectMany(a => new[] { a.Accel, a.Gyro, a.EulerAngles })));
    }

    // ---- Arguments that do not encode ---------------------------------------

    public static IEnumerable<object[]> Refused() => new (string, Func<Client, Task>, Type)[]
    {
        ("null Device", c => c.GetShotDelayAsync(null!), typeof(ArgumentNullException)),
        ("null name", c => c.FlashSettingsAsync(ZeroDevice with { Name = null! }), typeof(ArgumentNullException)),
        ("undefined enum value", c => c.ResetZeroAsync(ZeroDevice with { EventsTransport = (EventsTransport)3 }), typeof(ArgumentOutOfRangeException)),
        ("enum value 0", c => c.SaveShotDelayAsync(ZeroDevice with { Transport = 0 }), typeof(ArgumentOutOfRangeException)),
        ("lone surrogate", c => c.SubscribeShotDelayAsync(ZeroDevice with { Name = "a\udc00" }), typeof(ArgumentException)),
        ("null list", c => c.UpdateAccessoryInfoMapAsync(null!), typeof(ArgumentNullException)),
        ("null list entry", c => c.UpdateAccessoryInfoMapAsync(new AccessoryInfoMapEntry[] { null! }), typeof(ArgumentNullException)),
        ("undefined accessory type", c => c.UpdateAccessoryInfoMapAsync(new[] { new AccessoryInfoMapEntry(1, new AccessoryInfo("", (AccessoryType)3, null)) }),
         typeof(ArgumentOutOfRangeException)),
        ("null vector", c => c.ZeroAsync(ZeroDevice, null!, V2(0, 0)), typeof(ArgumentNullException)),
    }.Select(r => new object[] { r.Item1, r.Item2, r.Item3 });

    [Theory]
    [MemberData(nameof(Refused))]
    public async Task ArgumentsThatDoNotEncodeAreRefusedAtTheCall(string name, Func<Client, Task> call, Type exception)
    {
        await using var client = await Connected();
        var e = Assert.ThrowsAny<ArgumentException>(() => { _ = call(client); });
        Assert.True(e.GetType() == exception, $"{name}: {e.GetType()}: {e.Message}");
        Assert.Equal(0, Calls.PendingCount);
        // Nothing was sent, and the client still works.
        Assert.Equal(50, await client.GetShotDelayAsync(Dev).WaitAsync(TestHub.Timeout));
        Assert.Equal(new[] { "call GetShotDelay" }, (await Hub.WaitForEntries(l => l.Count > 0)).Select(x => x.ToString()));
    }
}
