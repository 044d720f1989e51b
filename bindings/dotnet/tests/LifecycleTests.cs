// How objects end: disposing one ends the calls pending on it; objects
// dropped without Dispose are collected and finalized, also while calls are
// pending, without a crash and without leaving a library object behind. The
// library keeps a connection open while its Client or any stream made from
// it lives, and cancels a subscription at the hub when its stream is freed:
// the hub's cancels and this process's sockets show what was freed.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Threading.Tasks;
using Xunit;

namespace Vorc.Tests;

/// <summary>A call pending on an object when it is disposed: the script, the hub
/// method that sees it, the object (null: the Client) and the call.</summary>
public sealed record DisposeCase(string Name, string Script, string HubMethod, Func<Client, Task<VorcObject?>> Open,
                                 Func<Client, VorcObject?, Task> Call, bool ThrowsAtTheCall = true)
{
    public override string ToString() => Name;
}

public sealed class LifecycleTests : HubTest
{
    private static Task<VorcObject?> OnClient(Client _) => Task.FromResult<VorcObject?>(null);

    /// <summary>A stream whose first item has been read.</summary>
    private static async Task<VorcObject?> Read<TStream, TItem>(Task<TStream> opening, Func<TStream, Task<TItem>> next)
        where TStream : VorcObject
    {
        var stream = await opening;
        await next(stream);
        return stream;
    }

    public static IEnumerable<object[]> Disposals() => new DisposeCase[]
    {
        new("Client: request", "GetShotDelay hang-silent", "GetShotDelay", OnClient, (c, _) => c.GetShotDelayAsync(Dev)),
        new("Client: subscription", "SubscribeEvents hang-silent", "SubscribeEvents", OnClient, (c, _) => c.SubscribeEventsAsync()),
        new("EventStream: next", "SubscribeEvents stream 1 {dongle_pairing_result {dongle_id: \"a\"}} then-hang", "SubscribeEvents",
            c => Read(c.SubscribeEventsAsync(), s => s.NextAsync()), (_, s) => ((EventStream)s!).NextAsync()),
        new("DeviceListStream: next", "SubscribeDeviceList hang", "SubscribeDeviceList",
            async c => await c.SubscribeDeviceListAsync(), (_, s) => ((DeviceListStream)s!).NextAsync()),
        new("DeviceListStream: await foreach", "SubscribeDeviceList stream 1 - then-hang", "SubscribeDeviceList",
            async c => await c.SubscribeDeviceListAsync(),
            async (_, s) => { await foreach (var devices in (DeviceListStream)s!) Assert.Empty(devices); }, ThrowsAtTheCall: false),
        new("AccessoryMapStream: next", "SubscribeAccessoryMap stream 1 - then-hang", "SubscribeAccessoryMap",
            c => Read(c.SubscribeAccessoryMapAsync(), s => s.NextAsync()), (_, s) => ((AccessoryMapStream)s!).NextAsync()),
        new("ShotDelayStream: next", "SubscribeShotDelay stream 1 {delay_ms: 1} then-hang", "SubscribeShotDelay",
            c => Read(c.SubscribeShotDelayAsync(Dev), s => s.NextAsync()), (_, s) => ((ShotDelayStream)s!).NextAsync()),
    }.Select(d => new object[] { d });

    [Theory]
    [MemberData(nameof(Disposals))]
    public async Task DisposingAnObjectEndsItsPendingCalls(DisposeCase disposal)
    {
        Hub.SetScript(disposal.Script);
        var before = TestHub.Sockets();
        var client = await Connected();
        var connection = TestHub.Sockets().Except(before).ToList();
        var on = await disposal.Open(client).WaitAsync(TestHub.Timeout);
        VorcObject disposed = on ?? client;
        var call = disposal.Call(client, on);
        await Hub.WaitForLog(l => l.Contains(("call", disposal.HubMethod)));
        Assert.False(call.IsCompleted);
        Assert.Equal(1, Calls.PendingCount);

        await disposed.DisposeAsync();
        Assert.True(disposed.IsDisposed);
        await Assert.ThrowsAsync<ObjectDisposedException>(() => call.WaitAsync(TestHub.Timeout));
        Assert.Equal(0, Calls.PendingCount);
        if (disposal.ThrowsAtTheCall) Assert.Throws<ObjectDisposedException>(() => { _ = disposal.Call(client, on); }); // not in its task
        else await Assert.ThrowsAsync<ObjectDisposedException>(() => disposal.Call(client, on));
        var log = await Hub.WaitForLog(l => l.Any(x => x.Kind == "cancel"));
        Assert.Equal(new[] { disposal.HubMethod }, log.Where(x => x.Kind == "cancel").Select(x => x.Method));

        await client.DisposeAsync();
        Assert.True(await TestHub.Eventually(() => !TestHub.Sockets().Overlaps(connection)), "the connection is still open");
    }

    /// <summary>Collects until every one of <paramref name="objects"/> is gone
    /// (finalizers run), or the hub's time limit passes.</summary>
    private static Task<bool> Collected(IEnumerable<WeakReference> objects) =>
        TestHub.Eventually(() =>
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return objects.All(o => !o.IsAlive);
        });

    /// <summary>A connected Client with each of its four streams open (the
    /// first item read where the hub sends one), all dropped undisposed.</summary>
    [MethodImpl(MethodImplOptions.NoInlining)]
    private static async Task<List<WeakReference>> DropClientAndStreams()
    {
        var client = await Connected();
        var events = await client.SubscribeEventsAsync();
        var devices = await client.SubscribeDeviceListAsync();
        await devices.NextAsync();
        var accessories = await client.SubscribeAccessoryMapAsync();
        await accessories.NextAsync();
        var delays = await client.SubscribeShotDelayAsync(Dev);
        Assert.Equal(50, await delays.NextAsync());
        return new List<WeakReference> { new(client), new(events), new(devices), new(accessories), new(delays) };
    }

    [Fact]
    public async Task ObjectsDroppedWithoutDisposeAreFreedWhenCollected()
    {
        var before = TestHub.Sockets();
        var objects = await DropClientAndStreams().WaitAsync(TestHub.Timeout);
        var connection = TestHub.Sockets().Except(before).ToList();
        Assert.NotEmpty(connection);

        Assert.True(await Collected(objects), "an object was not collected");
        var log = await Hub.WaitForLog(l => l.Count(x => x.Kind == "cancel") >= 4);
        Assert.Equal(new[] { "SubscribeAccessoryMap", "SubscribeDeviceList", "SubscribeEvents", "SubscribeShotDelay" },
                     log.Where(x => x.Kind == "cancel").Select(x => x.Method).OrderBy(m => m));
        Assert.True(await TestHub.Eventually(() => !TestHub.Sockets().Overlaps(connection)), "the connection is still open");
    }

    /// <summary>One round: a stream with reads pending on it, a request, a
    /// request that fails with a GeneralError and a TrackingHistory, all
    /// dropped, nothing awaited.</summary>
    [MethodImpl(MethodImplOptions.NoInlining)]
    private static async Task<List<WeakReference>> DropWithCallsPending(Client client, Client unconnected)
    {
        var stream = await client.SubscribeShotDelayAsync(Dev);
        var dropped = new List<WeakReference> { new(stream), new(new TrackingHistory(8)) };
        for (int i = 0; i < 3; i++) _ = stream.NextAsync();
        _ = client.GetShotDelayAsync(Dev);
        _ = unconnected.GetDeviceListAsync().ContinueWith(t => t.Exception); // its GeneralError left to the finalizer
        return dropped;
    }

    [Fact]
    public async Task CollectingWhileCallsArePendingNeitherCrashesNorLeaks()
    {
        // A shot delay every 2 ms: the reads of each dropped stream end one by one.
        Hub.SetScript("SubscribeShotDelay stream-forever {delay_ms: 7} 500");
        var (clientRef, connection, objects) = await MakeAndDropClient();
        Assert.NotEmpty(connection);

        Assert.True(await TestHub.Eventually(() =>
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return Calls.PendingCount == 0;
        }), $"{Calls.PendingCount} call(s) still pending");
        Assert.True(await Collected(objects.Append(clientRef)), "an object was not collected");
        var log = await Hub.WaitForLog(l => l.Count(x => x.Kind == "cancel") >= Rounds);
        Assert.Equal(Rounds, log.Count(x => x == ("call", "SubscribeShotDelay")));
        Assert.Equal(Rounds, log.Count(x => x == ("cancel", "SubscribeShotDelay")));
        Assert.True(await TestHub.Eventually(() => !TestHub.Sockets().Overlaps(connection)), "the connection is still open");
    }

    private const int Rounds = 30;

    [MethodImpl(MethodImplOptions.NoInlining)]
    private async Task<(WeakReference, List<string>, List<WeakReference>)> MakeAndDropClient()
    {
        var before = TestHub.Sockets();
        var client = await Connected();
        var connection = TestHub.Sockets().Except(before).ToList();
        var unconnected = new Client();
        var objects = new List<WeakReference> { new(unconnected) };
        for (int round = 0; round < Rounds; round++)
        {
            objects.AddRange(await DropWithCallsPending(client, unconnected).WaitAsync(TestHub.Timeout));
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        return (new WeakReference(client), connection, objects);
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static async Task<(WeakReference, Task[])> DropClientWithCallsPending()
    {
        var client = await Connected();
        var calls = new Task[] { client.GetShotDelayAsync(Dev), client.ReadRegisterAsync(Dev, 1, 2, 3), client.FlashSettingsAsync(Dev) };
        return (new WeakReference(client), calls);
    }

    [Fact]
    public async Task AClientDroppedWithCallsPendingIsCollectedOnceTheyEnd()
    {
        Hub.SetScript("GetShotDelay hang-silent");
        var (client, calls) = await DropClientWithCallsPending().WaitAsync(TestHub.Timeout);
        await Hub.WaitForLog(l => l.Count > 0);
        for (int i = 0; i < 5; i++)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
        Assert.All(calls, call => Assert.False(call.IsCompleted));

        Hub.Stop(); // the hub goes away: every call pending on the Client ends
        foreach (var call in calls)
            await Assert.ThrowsAsync<ClientErrorException.NotConnected>(() => call.WaitAsync(TestHub.Timeout));
        Assert.Equal(0, Calls.PendingCount);
        Assert.True(await Collected(new[] { client }), "the Client was not collected");
    }
}
