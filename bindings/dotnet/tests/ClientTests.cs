// The generated Client against the test hub: each method's request and
// result, how each declared error and each unexpected failure reaches the
// caller, and many calls at once on one Client. Every test with a hub
// carries the trait needs=hub and must run in a network namespace of its own
// (README.md).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Xunit;

namespace Vorc.Tests;

public class ClientWithoutHubTests
{
    private static readonly Device AnyDevice = new(new byte[6], Transport.Usb, 0, null, EventsTransport.Wired, false, null, "");

    [Fact]
    public async Task CallsBeforeConnectFailWithTheirDeclaredErrors()
    {
        await using var client = new Client();
        var general = await Assert.ThrowsAsync<GeneralErrorException>(() => client.GetDeviceListAsync());
        Assert.Equal("No service client", general.Message);
        Assert.False(general.Error.IsDisposed);
        general.Error.Dispose();
        await Assert.ThrowsAsync<ClientErrorException.NotConnected>(() => client.GetShotDelayAsync(AnyDevice));
        await Assert.ThrowsAsync<ClientErrorException.NotConnected>(() => client.SubscribeEventsAsync());
        Assert.Equal(0, Calls.PendingCount);
    }

    [Fact]
    public async Task ACancelledTokenStartsNothing()
    {
        await using var client = new Client();
        Assert.Throws<OperationCanceledException>(() => { _ = client.ConnectAsync(new CancellationToken(true)); });
        await client.DisposeAsync();
        Assert.Throws<ObjectDisposedException>(() => { _ = client.ConnectAsync(); });
    }
}

/// <summary>A method of Client: what the hub answers, the request it must
/// receive (hex; null: none is sent) and the result.</summary>
public sealed record MethodCase(string Name, string? HubMethod, string Answer, string? Request,
                                Func<Client, Task<object?>> Call, object? Expected)
{
    public override string ToString() => Name;
}

/// <summary>A call that fails: the hub's script (null: no hub at all), whether
/// the Client connects first, the exception and how its message starts.</summary>
public sealed record ErrorCase(string Name, string? Script, bool Connect, Func<Client, Task> Call,
                               Type Exception, string? Text = null)
{
    public override string ToString() => Name;
}

public sealed class ClientTests : HubTest
{
    private static MethodCase Case(string name, string? hubMethod, string answer, string? request,
                                   Func<Client, Task<object?>> call, object? expected) =>
        new(name, hubMethod, answer, request is null ? null : Wire.Hex(request), call, expected);

    private static async Task<object?> Done(Task task)
    {
        await task;
        return null;
    }

    public static IEnumerable<object[]> Methods() => new[]
    {
        Case("ConnectAsync", null, "", null, c => Done(c.ConnectAsync()), null),
        // The first device's fields cut to the record's widths (uuid to 6
        // bytes, capabilities to u8, firmware numbers and product id to u16);
        // the second all default, so without firmware and product id.
        Case("GetDeviceListAsync", "GetDeviceList",
            "reply {device_list {uuid: \"\\001\\002\\003\\004\\005\\006\\007\" transport: TRANSPORT_UDP_MUX " +
            "firmware_version {major: 1 patch: 65539} capabilities: 511 events_transport: EVENTS_TRANSPORT_BLUETOOTH " +
            "events_connected: true product_id: 74565 name: \"a\"} device_list {name: \"b\"}}",
            "", async c => await c.GetDeviceListAsync(),
            new[] { new Device(new byte[] { 1, 2, 3, 4, 5, 6 }, Transport.UdpMux, 0xFF, new ushort[] { 1, 0, 3 },
                               EventsTransport.Bluetooth, true, 0x2345, "a"),
                    Listed("b", new byte[6]) }),
        // The key cut to 48 bits.
        Case("GetAccessoryMapAsync", "GetAccessoryMap",
            "reply {accessory_map {key: 288093588619777 value {accessory {name: \"mag\" ty: ACCESSORY_TYPE_MANTIS_X " +
            "assignment: 9 features: ACCESSORY_FEATURE_DEFAULT} connected: true}}}",
            "", async c => await c.GetAccessoryMapAsync(),
            new[] { Accessory(0x060504030201, "mag", AccessoryType.MantisX, 9, true) }),
        // The hub's id cut to 8 bits; the hub sends br before bl.
        Case("GetScreenInfoByIdAsync", "GetScreenInfoById", "reply {id: 258 bounds {tl {x: 1} tr {x: 2} br {x: 3 y: 4} bl {y: 5}}}",
            "0807", async c => await c.GetScreenInfoByIdAsync(7),
            new ScreenInfo(2, new Vector2f32(1, 0), new Vector2f32(2, 0), new Vector2f32(0, 5), new Vector2f32(3, 4))),
        // Replies keep the low bits (2^16 + 5, 511).
        Case("GetShotDelayAsync", "GetShotDelay", "reply {delay_ms: 65541}", WireDev,
            async c => await c.GetShotDelayAsync(Dev), (ushort)5),
        Case("SetShotDelayAsync", "SetShotDelay", "reply -", DevField + "10ffff03",
            c => Done(c.SetShotDelayAsync(Dev, 65535)), null),
        Case("ResetShotDelayAsync", "ResetShotDelay", "reply {delay_ms: 65606}", WireDev,
            async c => await c.ResetShotDelayAsync(Dev), (ushort)70),
        Case("SaveShotDelayAsync", "SaveShotDelay", "reply -", WireDev, c => Done(c.SaveShotDelayAsync(Dev)), null),
        Case("ReadRegisterAsync", "ReadRegister", "reply {data: 511}", DevField + "1001 1802 2003",
            async c => await c.ReadRegisterAsync(Dev, 1, 2, 3), (byte)0xFF),
        Case("WriteRegisterAsync", "WriteRegister", "reply -", DevField + "1001 20ff01 2804",
            c => Done(c.WriteRegisterAsync(Dev, 1, 0, 255, 4)), null),
        Case("WriteVendorAsync", "WriteVendor", "reply -", DevField + "1009 1a02 00ff",
            c => Done(c.WriteVendorAsync(Dev, 9, new byte[] { 0, 255 })), null),
        Case("FlashSettingsAsync", "FlashSettings", "reply -", DevField, c => Done(c.FlashSettingsAsync(Dev)), null),
        Case("ResetZeroAsync", "ResetZero", "reply -", WireDev, c => Done(c.ResetZeroAsync(Dev)), null),
        // Zero coordinates are not sent; NaN is.
        Case("ZeroAsync", "Zero", "reply -", DevField + "120a 0d0000803f 15000000c0 1a0a 0d0000003f 150000c07f",
            c => Done(c.ZeroAsync(Dev, new Vector3f32(1, -2, 0), new Vector2f32(0.5f, BitConverter.Int32BitsToSingle(0x7FC00000)))), null),
        Case("UpdateAccessoryInfoMapAsync", "UpdateAccessoryInfoMap", "reply -", "0a0c 0801 1208 0a0178 1807 220100",
            c => Done(c.UpdateAccessoryInfoMapAsync(new[] { new AccessoryInfoMapEntry(1, new AccessoryInfo("x", AccessoryType.DryFireMag, 7)) })),
            null),
        // Streams: the first item. The address cut to 6 bytes.
        Case("SubscribeEventsAsync", "SubscribeEvents",
            "stream 1 {dongle_pairing_result {dongle_id: \"d\" success: true paired_address: \"\\001\\002\\003\\004\\005\\006\\007\" " +
            "error: \"e\" paired_name: \"n\"}} then-hang",
            "", async c => { await using var s = await c.SubscribeEventsAsync(); return await s.NextAsync(); },
            new Event.DonglePairingResult(new DonglePairingResult("d", true, new byte[] { 1, 2, 3, 4, 5, 6 }, "n", "e"))),
        Case("SubscribeDeviceListAsync", "SubscribeDeviceList",
            "stream 1 {device_list {uuid: \"\\001\\002\\003\\004\\005\\006\" name: \"a\"}} then-hang",
            "", async c => { await using var s = await c.SubscribeDeviceListAsync(); return await s.NextAsync(); },
            new[] { Listed("a") }),
        Case("SubscribeAccessoryMapAsync", "SubscribeAccessoryMap",
            "stream 1 {accessory_map {key: 1 value {accessory {name: \"q\" ty: ACCESSORY_TYPE_MANTIS_X} connected: true}}} then-hang",
            "", async c => { await using var s = await c.SubscribeAccessoryMapAsync(); return await s.NextAsync(); },
            new[] { Accessory(1, "q", AccessoryType.MantisX, null, true) }),
        Case("SubscribeShotDelayAsync", "SubscribeShotDelay", "stream 1 {delay_ms: 65543} then-hang", DevField,
            async c => { await using var s = await c.SubscribeShotDelayAsync(Dev); return await s.NextAsync(); }, (ushort)7),
    }.Select(c => new object[] { c });

    [Fact]
    public void TheTableHasEveryAsynchronousMethodOfClient()
    {
        var methods = typeof(Client).GetMethods().Where(m => m.DeclaringType == typeof(Client) && m.Name.EndsWith("Async"))
            .Select(m => m.Name).OrderBy(n => n);
        Assert.Equal(methods, Methods().Select(row => ((MethodCase)row[0]).Name).OrderBy(n => n));
    }

    [Theory]
    [MemberData(nameof(Methods))]
    public async Task EachMethodSendsItsRequestAndReturnsItsResult(MethodCase method)
    {
        if (method.HubMethod != null) Hub.SetScript($"{method.HubMethod} {method.Answer}");
        await using var client = method.HubMethod is null ? new Client() : await Connected();
        var result = await method.Call(client).WaitAsync(TestHub.Timeout);
        Assert.Equal(Wire.Bits(method.Expected), Wire.Bits(result)); // with the type of a number
        var log = await Hub.WaitForEntries(l => method.HubMethod is null || l.Count > 0);
        var expected = method.HubMethod is null ? new List<(string, string?)>() : new() { (method.HubMethod, method.Request) };
        Assert.Equal(expected, log.Where(e => e.Kind == "call").Select(e => (e.Method, e.Message)));
    }

    private const string Failing = "* status NOT_FOUND lost";

    public static IEnumerable<object[]> Errors() => new[]
    {
        new ErrorCase("command before connect", "", false, c => c.GetShotDelayAsync(Dev), typeof(ClientErrorException.NotConnected)),
        new ErrorCase("subscription before connect", "", false, c => c.SubscribeEventsAsync(), typeof(ClientErrorException.NotConnected)),
        new ErrorCase("command the hub fails", Failing, true, c => c.SetShotDelayAsync(Dev, 1), typeof(ClientErrorException.NotConnected)),
        new ErrorCase("subscription the hub fails", Failing, true, c => c.SubscribeShotDelayAsync(Dev), typeof(ClientErrorException.NotConnected)),
        new ErrorCase("stream that ends", "SubscribeDeviceList stream 0 then-status OK", true,
            async c => { await using var s = await c.SubscribeDeviceListAsync(); await s.NextAsync(); },
            typeof(ClientErrorException.StreamEnd)),
        new ErrorCase("connect without a hub", null, false, c => c.ConnectAsync(), typeof(GeneralErrorException), "transport error"),
        new ErrorCase("accessory map the hub fails", Failing, true, c => c.GetAccessoryMapAsync(), typeof(GeneralErrorException),
            "status: NotFound, message: \"lost\""),
        new ErrorCase("device list before connect", "", false, c => c.GetDeviceListAsync(), typeof(GeneralErrorException), "No service client"),
        // GetDeviceList reports a failed hub call as an unexpected error.
        new ErrorCase("device list the hub fails", Failing, true, c => c.GetDeviceListAsync(), typeof(VorcInternalException),
            "status: NotFound, message: \"lost\""),
        new ErrorCase("Device record with a 5-byte uuid", "", true, c => c.ReadRegisterAsync(Dev with { Uuid = new byte[5] }, 0, 0, 0),
            typeof(VorcInternalException), "invalid device: uuid must be 6 bytes, got 5"),
        new ErrorCase("Device record with 2 firmware numbers", "", true, c => c.FlashSettingsAsync(Dev with { FirmwareVersion = new ushort[] { 1, 2 } }),
            typeof(VorcInternalException), "invalid device: firmware_version must hold 3 numbers, got 2"),
        new ErrorCase("reply the library refuses (no bounds)", "GetScreenInfoById reply {id: 1}", true,
            c => c.GetScreenInfoByIdAsync(1), typeof(VorcInternalException)),
    }.Select(c => new object[] { c });

    [Theory]
    [MemberData(nameof(Errors))]
    public async Task FailuresThrowTheirExceptionTypes(ErrorCase error)
    {
        if (error.Script is null) Hub.Stop();
        else Hub.SetScript(error.Script);
        await using var client = new Client();
        if (error.Connect) await client.ConnectAsync().WaitAsync(TestHub.Timeout);

        var e = await Assert.ThrowsAnyAsync<VorcException>(() => error.Call(client).WaitAsync(TestHub.Timeout));
        Assert.IsType(error.Exception, e);
        if (error.Text != null) Assert.StartsWith(error.Text, e.Message);
        if (e is GeneralErrorException general)
        {
            Assert.Equal(general.Error.Message(), general.Message);
            general.Error.Dispose();
        }
        if (error.Exception == typeof(VorcInternalException) && error.Script == "")
        {
            // The Device was refused before anything was sent; the client still works.
            Assert.Equal(50, await client.GetShotDelayAsync(Dev).WaitAsync(TestHub.Timeout));
            var log = await Hub.WaitForEntries(l => l.Count > 0);
            Assert.Equal(new[] { "call GetShotDelay" }, log.Select(x => x.ToString()));
        }
    }

    [Fact]
    public async Task AStreamMessageTheLibraryCannotConvertFailsThatNextOnly()
    {
        // A tracking event without its aimpoint is refused; the stream goes on after it.
        const string device = "device {uuid: \"\\001\\002\\003\\004\\005\\006\"}";
        Hub.SetScript($"SubscribeEvents stream 3 {{device_event {{{device} impact_event {{timestamp: 1}}}}}} " +
                      $"{{device_event {{{device} tracking_event {{}}}}}} {{device_event {{{device} impact_event {{timestamp: 2}}}}}} " +
                      "then-status OK");
        await using var client = await Connected();
        await using var stream = await client.SubscribeEventsAsync().WaitAsync(TestHub.Timeout);
        Event Impact(uint timestamp) => new Event.DeviceEvent(new DeviceEvent(Listed(), new DeviceEventKind.ImpactEvent(new ImpactEvent(timestamp))));
        Assert.Equal(Impact(1), await stream.NextAsync().WaitAsync(TestHub.Timeout));
        var e = await Assert.ThrowsAsync<VorcInternalException>(() => stream.NextAsync().WaitAsync(TestHub.Timeout));
        Assert.Contains("TrackingEvent without aimpoint", e.Message);
        Assert.Equal(Impact(2), await stream.NextAsync().WaitAsync(TestHub.Timeout));
        await Assert.ThrowsAsync<ClientErrorException.StreamEnd>(() => stream.NextAsync().WaitAsync(TestHub.Timeout));
    }

    [Fact]
    public async Task AThousandConcurrentCallsOnOneClient()
    {
        // The hub's default screen info echoes the requested id.
        Hub.SetScript("GetShotDelay reply {delay_ms: 4242}");
        await using var client = await Connected();
        // Started from four threads at once, half of them each kind.
        var started = await Task.WhenAll(Enumerable.Range(0, 4).Select(k => Task.Run(() =>
            Enumerable.Range(k * 250, 250).Select(async i =>
                i % 2 == 0 ? (int)await client.GetShotDelayAsync(Dev) : (await client.GetScreenInfoByIdAsync((byte)i)).Id).ToArray())));
        var results = await Task.WhenAll(started.SelectMany(t => t)).WaitAsync(TimeSpan.FromSeconds(60));
        Assert.Equal(Enumerable.Range(0, 1000).Select(i => i % 2 == 0 ? 4242 : i % 256), results);
        Assert.Equal(0, Calls.PendingCount);
        var log = await Hub.WaitForEntries(l => l.Count >= 1000);
        Assert.Equal(new[] { ("GetScreenInfoById", 500), ("GetShotDelay", 500) },
                     log.Where(e => e.Kind == "call").GroupBy(e => e.Method).Select(g => (g.Key, g.Count())).OrderBy(g => g.Key));
        Assert.Equal(1000, log.Count);
    }
}
