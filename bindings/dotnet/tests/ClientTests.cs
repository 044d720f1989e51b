// The generated Client and its streams against the test hub: results,
// declared errors, a stream read to its end, cancellation and disposal of
// pending calls. Every test with a hub carries the trait needs=hub and must
// run in a network namespace of its own (README.md).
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

[Trait("needs", "hub")]
public sealed class ClientTests : IDisposable
{
    // uuid 0a..0f, UsbMux, capabilities 0x81, firmware 1.2.300, Bluetooth,
    // connected, product 0x1234, "dev".
    private static readonly Device Dev = new(new byte[] { 10, 11, 12, 13, 14, 15 }, Transport.UsbMux, 0x81,
        new ushort[] { 1, 2, 300 }, EventsTransport.Bluetooth, true, 0x1234, "dev");

    private readonly TestHub _hub = new();

    public void Dispose()
    {
        _hub.Dispose();
        Assert.Equal(0, Calls.PendingCount);
    }

    private static async Task<Client> Connected()
    {
        var client = new Client();
        await client.ConnectAsync().WaitAsync(TestHub.Timeout);
        return client;
    }

    public static IEnumerable<object[]> Methods() => new[]
    {
        // (hub method, its scripted answer, the call, the result expected)
        new object[] { "GetShotDelay", "reply {delay_ms: 65541}", (Func<Client, Task<object?>>)(async c => await c.GetShotDelayAsync(Dev)), (ushort)5 },
        new object[] { "ReadRegister", "reply {data: 511}", (Func<Client, Task<object?>>)(async c => await c.ReadRegisterAsync(Dev, 1, 2, 3)), (byte)0xFF },
        new object[] { "SetShotDelay", "reply -", (Func<Client, Task<object?>>)(async c => { await c.SetShotDelayAsync(Dev, 65535); return null; }), null! },
        new object[] { "WriteVendor", "reply -", (Func<Client, Task<object?>>)(async c => { await c.WriteVendorAsync(Dev, 9, new byte[] { 0, 255 }); return null; }), null! },
        new object[] { "GetDeviceList",
            "reply {device_list {uuid: \"\\001\\002\\003\\004\\005\\006\" transport: TRANSPORT_UDP_MUX firmware_version {major: 1 patch: 3} " +
            "capabilities: 255 events_transport: EVENTS_TRANSPORT_BLUETOOTH events_connected: true product_id: 9029 name: \"a\"} device_list {name: \"b\"}}",
            (Func<Client, Task<object?>>)(async c => await c.GetDeviceListAsync()),
            new[] { new Device(new byte[] { 1, 2, 3, 4, 5, 6 }, Transport.UdpMux, 0xFF, new ushort[] { 1, 0, 3 }, EventsTransport.Bluetooth, true, 0x2345, "a"),
                    new Device(new byte[6], Transport.Usb, 0, null, EventsTransport.Wired, false, null, "b") } },
        new object[] { "GetScreenInfoById", "reply {id: 258 bounds {tl {x: 1} tr {x: 2} br {x: 3 y: 4} bl {y: 5}}}",
            (Func<Client, Task<object?>>)(async c => await c.GetScreenInfoByIdAsync(7)),
            new ScreenInfo(2, new Vector2f32(1, 0), new Vector2f32(2, 0), new Vector2f32(0, 5), new Vector2f32(3, 4)) },
    };

    [Theory]
    [MemberData(nameof(Methods))]
    public async Task EachMethodReachesTheHubAndReturnsItsResult(string hubMethod, string answer, Func<Client, Task<object?>> call, object? expected)
    {
        _hub.SetScript($"{hubMethod} {answer}");
        await using var client = await Connected();
        var result = await call(client).WaitAsync(TestHub.Timeout);
        if (expected is Device[] devices) Assert.Equal(devices, (IReadOnlyList<Device>)result!);
        else Assert.Equal(expected, result);
        var log = await _hub.WaitForLog(l => l.Count > 0);
        Assert.Equal(new[] { ("call", hubMethod) }, log);
    }

    [Fact]
    public async Task AStreamIsReadToItsEndAndStaysEnded()
    {
        _hub.SetScript("SubscribeShotDelay stream 3 {delay_ms: 1} {delay_ms: 65535} - then-status UNAVAILABLE gone");
        await using var client = await Connected();
        await using var stream = await client.SubscribeShotDelayAsync(Dev).WaitAsync(TestHub.Timeout);
        var items = new List<ushort>();
        await foreach (var item in stream) items.Add(item);
        Assert.Equal(new ushort[] { 1, 65535, 0 }, items);
        await Assert.ThrowsAsync<ClientErrorException.StreamEnd>(() => stream.NextAsync());
    }

    [Fact]
    public async Task ACancelledCallEndsAtTheHubAndLeavesNothing()
    {
        _hub.SetScript("GetShotDelay hang-silent");
        await using var client = await Connected();
        using var cancel = new CancellationTokenSource();
        var call = client.GetShotDelayAsync(Dev, cancel.Token);
        await _hub.WaitForLog(l => l.Contains(("call", "GetShotDelay")));
        Assert.Equal(1, Calls.PendingCount);
        cancel.Cancel();
        var e = await Assert.ThrowsAnyAsync<OperationCanceledException>(() => call.WaitAsync(TestHub.Timeout));
        Assert.Equal(cancel.Token, e.CancellationToken);
        Assert.Equal(0, Calls.PendingCount);
        var log = await _hub.WaitForLog(l => l.Any(x => x.Kind == "cancel"));
        Assert.Contains(("cancel", "GetShotDelay"), log);
        // The client's turn was given up: the next request goes through.
        _hub.SetScript("GetShotDelay reply {delay_ms: 3}");
        Assert.Equal(3, await client.GetShotDelayAsync(Dev).WaitAsync(TestHub.Timeout));
    }

    [Fact]
    public async Task DisposingAStreamEndsItsPendingNext()
    {
        _hub.SetScript("SubscribeDeviceList hang");
        await using var client = await Connected();
        var stream = await client.SubscribeDeviceListAsync().WaitAsync(TestHub.Timeout);
        var next = stream.NextAsync();
        await Task.Delay(50);
        Assert.False(next.IsCompleted);
        await stream.DisposeAsync();
        await Assert.ThrowsAsync<ObjectDisposedException>(() => next.WaitAsync(TestHub.Timeout));
        var log = await _hub.WaitForLog(l => l.Any(x => x.Kind == "cancel"));
        Assert.Contains(("cancel", "SubscribeDeviceList"), log);
    }
}
