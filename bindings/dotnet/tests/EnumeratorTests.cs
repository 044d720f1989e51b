// await foreach over a stream object: items already waiting in the library
// and items the reader waits for, leaving the loop and cancelling it; and
// repeated records shared by the decoder.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Xunit;

namespace Vorc.Tests;

public sealed class EnumeratorTests : HubTest
{
    [Fact]
    public async Task ItemsComeInOrderWhetherTheyWaitOrAreWaitedFor()
    {
        // 300 items at once: most are waiting in the library when asked for.
        Hub.SetScript("SubscribeShotDelay stream 300 {delay_ms: 1} {delay_ms: 2} {delay_ms: 3} then-status OK",
                      "SubscribeShotDelay stream-forever {delay_ms: 9} 400");
        await using var client = await Connected();
        var burst = new List<ushort>();
        await foreach (var item in await client.SubscribeShotDelayAsync(Dev)) burst.Add(item);
        Assert.Equal(Enumerable.Range(0, 300).Select(k => (ushort)(k % 3 + 1)), burst);

        // Paced items: each is waited for. Leaving the loop disposes the stream,
        // which ends its call at the hub.
        var paced = await client.SubscribeShotDelayAsync(Dev);
        var count = 0;
        await foreach (var item in paced)
        {
            Assert.Equal(9, item);
            if (++count == 10) break;
        }
        Assert.True(paced.IsDisposed);
        var log = await Hub.WaitForLog(l => l.Contains(("cancel", "SubscribeShotDelay")));
        Assert.Equal(new[] { ("call", "SubscribeShotDelay"), ("call", "SubscribeShotDelay"), ("cancel", "SubscribeShotDelay") }, log);
    }

    [Fact]
    public async Task WithCancellationEndsTheWaitAndTheStream()
    {
        Hub.SetScript("SubscribeDeviceList hang");
        await using var client = await Connected();
        var stream = await client.SubscribeDeviceListAsync();
        using var cancel = new CancellationTokenSource();
        var reading = Task.Run(async () =>
        {
            await foreach (var _ in stream.WithCancellation(cancel.Token)) { }
        });
        await Hub.WaitForLog(l => l.Contains(("call", "SubscribeDeviceList")));
        await Task.Delay(20);
        Assert.False(reading.IsCompleted);
        cancel.Cancel();
        var e = await Assert.ThrowsAnyAsync<OperationCanceledException>(() => reading.WaitAsync(TestHub.Timeout));
        Assert.Equal(cancel.Token, e.CancellationToken);
        Assert.True(stream.IsDisposed);
        await Hub.WaitForLog(l => l.Contains(("cancel", "SubscribeDeviceList")));
        Assert.Contains(("cancel", "SubscribeDeviceList"), Hub.Log());
    }

    [Fact]
    public void RepeatedRecordsAreSharedAndNeverConfused()
    {
        var a = Listed("alpha", new byte[] { 1, 2, 3, 4, 5, 6 });
        var longer = a with { Name = "alpha2" };  // a's encoding but for its end
        var other = a with { Uuid = new byte[] { 1, 2, 3, 4, 5, 7 } };
        var list = new[] { a, longer, a, other, other, a };
        var bytes = new byte[] { 0, 0, 0, (byte)list.Length }
            .Concat(list.SelectMany(d => Codec.Encode(d, Codec.Write_Device, "device"))).ToArray();
        var decoded = ValueReader.Lift(bytes, Codec.Read_list_Device, "devices");
        Assert.Equal(list, decoded);
        Assert.Same(decoded[0], decoded[2]);
        Assert.Same(decoded[0], decoded[5]);
        Assert.NotSame(decoded[0], decoded[1]);
        // Bytes that begin like a known device but are cut short are still refused.
        var one = Codec.Encode(a, Codec.Write_Device, "device");
        Assert.Throws<VorcInternalException>(() => ValueReader.Lift(one[..^1], Codec.Read_Device, "device"));
    }
}
