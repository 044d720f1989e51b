// The four streams of a Client read to their end, however the hub ends them.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading.Tasks;
using Xunit;

namespace Vorc.Tests;

/// <summary>A stream: the hub method, the messages the hub sends, the items
/// they become, and how to open and read the stream to its end (by await
/// foreach, or by NextAsync).</summary>
public sealed record StreamCase(string Name, string HubMethod, string[] Messages, object[] Items,
                                Func<Client, bool, Task<List<object?>>> ReadToEnd)
{
    public override string ToString() => Name;
}

public sealed class StreamTests : HubTest
{
    /// <summary>Every item until the stream ends: by enumeration, or by NextAsync
    /// until it throws StreamEnd, which it then keeps throwing.</summary>
    private static async Task<List<object?>> ReadToEnd<TStream, TItem>(Task<TStream> opening, Func<TStream, Task<TItem>> next,
                                                                       bool enumerate)
        where TStream : VorcObject, IAsyncEnumerable<TItem>
    {
        var items = new List<object?>();
        await using var stream = await opening;
        if (enumerate)
        {
            await foreach (var item in stream) items.Add(item);
            return items;
        }
        while (true)
        {
            try
            {
                items.Add(await next(stream));
            }
            catch (ClientErrorException.StreamEnd)
            {
                break;
            }
        }
        await Assert.ThrowsAsync<ClientErrorException.StreamEnd>(() => next(stream));
        return items;
    }

    private static Event Dongle(string id) => new Event.DonglePairingResult(new DonglePairingResult(id, false, new byte[6], "", ""));

    internal static readonly StreamCase[] All =
    {
        new("events", "SubscribeEvents",
            new[] { "{dongle_pairing_result {dongle_id: \"a\"}}", "{dongle_pairing_result {dongle_id: \"b\"}}" },
            new object[] { Dongle("a"), Dongle("b") },
            (c, e) => ReadToEnd(c.SubscribeEventsAsync(), s => s.NextAsync(), e)),
        new("device list", "SubscribeDeviceList",
            new[] { "{device_list {name: \"a\"}}", "-", "{device_list {name: \"b\"} device_list {name: \"c\"}}" },
            new object[] { new[] { Listed("a", new byte[6]) }, Array.Empty<Device>(), new[] { Listed("b", new byte[6]), Listed("c", new byte[6]) } },
            (c, e) => ReadToEnd(c.SubscribeDeviceListAsync(), s => s.NextAsync(), e)),
        new("accessory map", "SubscribeAccessoryMap",
            new[] { "{accessory_map {key: 5 value {accessory {name: \"m\"}}}}", "-" },
            new object[] { new[] { Accessory(5, "m", AccessoryType.DryFireMag, null, false) }, Array.Empty<AccessoryMapEntry>() },
            (c, e) => ReadToEnd(c.SubscribeAccessoryMapAsync(), s => s.NextAsync(), e)),
        new("shot delay", "SubscribeShotDelay",
            new[] { "{delay_ms: 1}", "{delay_ms: 65535}", "-" },
            new object[] { (ushort)1, (ushort)65535, (ushort)0 },
            (c, e) => ReadToEnd(c.SubscribeShotDelayAsync(Dev), s => s.NextAsync(), e)),
    };

    public static IEnumerable<object[]> Ends() =>
        from stream in All
        from end in new[] { "then-status OK", "then-status UNAVAILABLE gone" }
        from enumerate in new[] { true, false }
        select new object[] { stream, end, enumerate };

    [Theory]
    [MemberData(nameof(Ends))]
    public async Task StreamsAreReadToTheirEnd(StreamCase stream, string end, bool enumerate)
    {
        Hub.SetScript($"{stream.HubMethod} stream {stream.Messages.Length} {string.Join(" ", stream.Messages)} {end}");
        await using var client = await Connected();
        var items = await stream.ReadToEnd(client, enumerate).WaitAsync(TestHub.Timeout);
        Assert.Equal(Wire.Bits(stream.Items), Wire.Bits(items));
        var log = await Hub.WaitForEntries(l => l.Count > 0);
        Assert.Equal(new[] { $"call {stream.HubMethod}" }, log.Select(e => e.ToString()));
    }

    [Fact]
    public async Task NextCallsMadeAtOnceGetTheItemsInTheirOrder()
    {
        var delays = Enumerable.Range(1, 100).ToArray();
        Hub.SetScript($"SubscribeShotDelay stream 100 {string.Join(" ", delays.Select(d => $"{{delay_ms: {d}}}"))} then-status OK");
        await using var client = await Connected();
        await using var stream = await client.SubscribeShotDelayAsync(Dev).WaitAsync(TestHub.Timeout);
        var nexts = new Task<ushort>[101];
        for (int i = 0; i < nexts.Length; i++) nexts[i] = stream.NextAsync();
        var items = await Task.WhenAll(nexts.Take(100)).WaitAsync(TestHub.Timeout);
        Assert.Equal(delays.Select(d => (ushort)d), items);
        await Assert.ThrowsAsync<ClientErrorException.StreamEnd>(() => nexts[100].WaitAsync(TestHub.Timeout));
    }
}
