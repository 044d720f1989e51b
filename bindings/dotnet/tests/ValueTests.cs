// The value encoding against the library (a TrackingHistory gives back what
// it was given, bit for bit), the encoding of a Device byte for byte, value
// equality of records with lists and bytes, and what the codec refuses.
using System;
using System.Collections.Generic;
using Xunit;

[assembly: CollectionBehavior(DisableTestParallelization = true)]

namespace Vorc.Tests;

public class ValueTests
{
    internal static TrackingEvent Tracking(uint timestamp = 0, float[]? aim = null, float[]? rotation = null,
                                           float[]? translation = null, float distance = 0, uint screenId = 0)
    {
        aim ??= new float[2];
        var r = rotation ?? new float[9];
        var t = translation ?? new float[3];
        return new TrackingEvent(timestamp, new Vector2f32(aim[0], aim[1]),
            new Pose(new Matrix3f32(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]),
                     new Matrix3x1f32(t[0], t[1], t[2])),
            distance, screenId);
    }

    private static string Hex(TrackingEvent? e) =>
        e is null ? "absent" : Convert.ToHexString(Codec.Encode(e, Codec.Write_TrackingEvent, "event"));

    public static IEnumerable<object[]> Events() => new[]
    {
        new object[] { "zeros", Tracking() },
        new object[] { "limits", Tracking(uint.MaxValue, new[] { float.NaN, -0f },
            new[] { float.MaxValue, -float.MaxValue, float.Epsilon, -float.Epsilon, float.PositiveInfinity,
                    float.NegativeInfinity, float.NaN, -0f, 1f },
            new[] { 1.5f, -2.5f, 1e30f }, float.NegativeInfinity, uint.MaxValue) },
    };

    [Theory]
    [MemberData(nameof(Events))]
    public void TrackingHistoryGivesPushedEventsBackBitForBit(string name, TrackingEvent pushed)
    {
        using var history = new TrackingHistory(4);
        Assert.Null(history.Latest());
        Assert.Null(history.GetClosest(0));
        history.Push(pushed);
        Assert.Equal(Hex(pushed), Hex(history.Latest()));
        Assert.Equal(Hex(pushed), Hex(history.GetClosest(pushed.Timestamp)));
        Assert.Equal(Hex(pushed), Hex(history.GetClosest(uint.MaxValue - pushed.Timestamp)));
        Assert.Equal(pushed, history.Latest()); // record equality (NaN equals NaN)
        Assert.True(name.Length > 0);
    }

    [Fact]
    public void TrackingHistoryKeepsItsCapacityAndFindsTheClosest()
    {
        using var history = new TrackingHistory(3);
        foreach (var t in new uint[] { 10, 20, 30, 40 }) history.Push(Tracking(t, screenId: t));
        Assert.Equal(40u, history.Latest()!.ScreenId);
        var closest = new List<uint>();
        foreach (var t in new uint[] { 0, 10, 24, 26, 100 }) closest.Add(history.GetClosest(t)!.ScreenId);
        Assert.Equal(new uint[] { 20, 20, 20, 30, 40 }, closest);
    }

    private static readonly Device FullDevice = new(new byte[] { 10, 11, 12, 13, 14, 15 }, Transport.UsbMux, 0x81,
        new ushort[] { 1, 2, 300 }, EventsTransport.Bluetooth, true, 0x1234, "dev");

    [Fact]
    public void ADeviceEncodesBigEndianWithCountsTagsAndVariantNumbersFromOne()
    {
        var expected = "00000006 0A0B0C0D0E0F" + "00000002" + "81" + "01 00000003 0001 0002 012C" + "00000002" +
                       "01" + "01 1234" + "00000003 646576";
        var bytes = Codec.Encode(FullDevice, Codec.Write_Device, "device");
        Assert.Equal(expected.Replace(" ", ""), Convert.ToHexString(bytes));
        Assert.Equal(FullDevice, ValueReader.Lift(bytes, Codec.Read_Device, "Device"));

        var bare = FullDevice with { FirmwareVersion = null, ProductId = null };
        var bareBytes = Codec.Encode(bare, Codec.Write_Device, "device");
        Assert.Equal(bytes.Length - 12, bareBytes.Length); // both options as a lone 0 tag
        Assert.Equal(bare, ValueReader.Lift(bareBytes, Codec.Read_Device, "Device"));
    }

    [Fact]
    public void RecordsWithListsAndBytesCompareByContent()
    {
        var copy = FullDevice with { Uuid = new byte[] { 10, 11, 12, 13, 14, 15 }, FirmwareVersion = new List<ushort> { 1, 2, 300 } };
        Assert.Equal(FullDevice, copy);
        Assert.Equal(FullDevice.GetHashCode(), copy.GetHashCode());
        Assert.NotEqual(FullDevice, copy with { Uuid = new byte[] { 10, 11, 12, 13, 14, 16 } });
        Assert.NotEqual(FullDevice, copy with { FirmwareVersion = new ushort[] { 1, 2 } });
        Assert.NotEqual(FullDevice, copy with { FirmwareVersion = null });
        // Through a variant enum too.
        Assert.Equal<Event>(new Event.DeviceEvent(new DeviceEvent(FullDevice, new DeviceEventKind.CapabilitiesChanged())),
                            new Event.DeviceEvent(new DeviceEvent(copy, new DeviceEventKind.CapabilitiesChanged())));
    }

    [Fact]
    public void VariantEnumsRoundTrip()
    {
        var events = new Event[]
        {
            new Event.DeviceEvent(new DeviceEvent(FullDevice, new DeviceEventKind.ZeroResult(true))),
            new Event.AccessoryEvent(new AccessoryEvent(new AccessoryInfo("m", AccessoryType.MantisX, 7),
                                                        new AccessoryEventKind.Connect(null))),
            new Event.DonglePairingResult(new DonglePairingResult("d", true, new byte[] { 1 }, "n", "")),
        };
        foreach (var e in events)
        {
            var bytes = Codec.Encode(e, Codec.Write_Event, "event");
            Assert.Equal(e, ValueReader.Lift(bytes, Codec.Read_Event, "Event"));
        }
        // AccessoryEvent is the first variant: number 1.
        Assert.Equal("00000001", Convert.ToHexString(Codec.Encode(events[1], Codec.Write_Event, "event"))[..8]);
    }

    public static IEnumerable<object[]> Undecodable() => new[]
    {
        // (bytes in hex, the decoder's complaint)
        new object[] { "00000004", "Invalid Transport enum value: 4" },
        new object[] { "00000000", "Invalid Transport enum value: 0" },
        new object[] { "0000000100", "1 byte(s) left over" },
        new object[] { "000000", "not enough bytes remaining in buffer (3 < 4)" },
    };

    [Theory]
    [MemberData(nameof(Undecodable))]
    public void BytesThatAreNoValueAreAnInternalError(string hex, string complaint)
    {
        var e = Assert.Throws<VorcInternalException>(() =>
            ValueReader.Lift(Convert.FromHexString(hex), Codec.Read_Transport, "Transport"));
        Assert.Equal($"cannot decode the Transport from the library: {complaint}", e.Message);
    }

    [Fact]
    public void DeviceDecodingRefusesBadTagsBoolsAndCounts()
    {
        var good = Codec.Encode(FullDevice, Codec.Write_Device, "device");
        (int at, byte value, string complaint)[] cases =
        {
            (15, 2, "unexpected tag byte for Option: 2"),       // the firmware option's tag
            (30, 2, "unexpected byte for Boolean"),              // events_connected
            (0, 0x80, "out of range integral type conversion attempted"), // uuid count < 0
            (3, 0x7F, "not enough bytes remaining in buffer"),   // uuid count past the end
        };
        foreach (var (at, value, complaint) in cases)
        {
            var bad = (byte[])good.Clone();
            bad[at] = value;
            var e = Assert.Throws<VorcInternalException>(() => ValueReader.Lift(bad, Codec.Read_Device, "Device"));
            Assert.Contains(complaint, e.Message);
        }
    }

    [Fact]
    public void ArgumentsThatDoNotFitAreRefusedBeforeAnyCall()
    {
        using var history = new TrackingHistory(1);
        Assert.Throws<ArgumentNullException>(() => history.Push(null!));
        Assert.Throws<ArgumentOutOfRangeException>(() =>
            Codec.Encode(FullDevice with { Transport = (Transport)9 }, Codec.Write_Device, "device"));
        Assert.Throws<ArgumentNullException>(() => Codec.Encode(FullDevice with { Name = null! }, Codec.Write_Device, "device"));
        var e = Assert.Throws<ArgumentException>(() =>
            Codec.Encode(FullDevice with { Name = "\ud800" }, Codec.Write_Device, "device"));
        Assert.StartsWith("device.name: not encodable as UTF-8", e.Message);
        Assert.Null(history.Latest());
    }

    [Fact]
    public void AFailureInsideTheLibraryIsAnInternalError()
    {
        using var history = new TrackingHistory(0);
        var e = Assert.Throws<VorcInternalException>(() => history.Push(Tracking()));
        Assert.Equal("cannot push into a tracking history of capacity 0", e.Message);
        e = Assert.Throws<VorcInternalException>(() => history.Latest());
        Assert.Equal("tracking history is unusable after an earlier failure", e.Message);
    }

    [Fact]
    public void ADisposedObjectRefusesCallsAndDisposesOnce()
    {
        var history = new TrackingHistory(1);
        history.Dispose();
        history.Dispose();
        Assert.True(history.IsDisposed);
        Assert.Throws<ObjectDisposedException>(() => history.Latest());
        Assert.Throws<ObjectDisposedException>(() => history.Push(Tracking()));
    }
}
