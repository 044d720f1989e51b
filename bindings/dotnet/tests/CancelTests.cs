// Calls cancelled through their CancellationToken: while the hub holds them,
// and at random moments against calls the hub answers at once.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Xunit;

namespace Vorc.Tests;

/// <summary>A call the hub never answers: the script, the hub method that sees
/// it, the object it is made on (null: the Client itself) and the call.</summary>
public sealed record PendingCase(string Name, string Script, string HubMethod, Func<Client, Task<VorcObject?>> Open,
                                 Func<Client, VorcObject?, CancellationToken, Task> Call)
{
    public override string ToString() => Name;

    internal static readonly PendingCase[] All =
    {
        new("request", "GetShotDelay hang-silent", "GetShotDelay", _ => Task.FromResult<VorcObject?>(null),
            (c, _, t) => c.GetShotDelayAsync(HubTest.Dev, t)),
        new("subscription", "SubscribeEvents hang-silent", "SubscribeEvents", _ => Task.FromResult<VorcObject?>(null),
            (c, _, t) => c.SubscribeEventsAsync(t)),
        new("next on a stream", "SubscribeDeviceList hang", "SubscribeDeviceList",
            async c => await c.SubscribeDeviceListAsync(), (_, s, t) => ((DeviceListStream)s!).NextAsync(t)),
    };
}

public sealed class CancelTests : HubTest
{
    public static IEnumerable<object[]> Pending() => PendingCase.All.Select(p => new object[] { p });

    [Theory]
    [MemberData(nameof(Pending))]
    public async Task ACancelledCallEndsAtTheHubAndLeavesNothing(PendingCase pending)
    {
        Hub.SetScript(pending.Script);
        await using var client = await Connected();
        var on = await pending.Open(client).WaitAsync(TestHub.Timeout);
        using var cancel = new CancellationTokenSource();
        var call = pending.Call(client, on, cancel.Token);
        await Hub.WaitForLog(l => l.Contains(("call", pending.HubMethod)));
        Assert.Equal(1, Calls.PendingCount);
        Assert.False(call.IsCompleted);

        cancel.Cancel();
        var e = await Assert.ThrowsAnyAsync<OperationCanceledException>(() => call.WaitAsync(TestHub.Timeout));
        Assert.Equal(cancel.Token, e.CancellationToken);
        Assert.Equal(0, Calls.PendingCount);
        if (on != null) await on.DisposeAsync(); // a cancelled next leaves its stream open until then
        var log = await Hub.WaitForLog(l => l.Any(x => x.Kind == "cancel"));
        Assert.Equal(new[] { pending.HubMethod }, log.Where(x => x.Kind == "cancel").Select(x => x.Method));
        // The client's turn was given up: the next request goes through.
        Hub.SetScript("GetShotDelay reply {delay_ms: 3}");
        Assert.Equal(3, await client.GetShotDelayAsync(Dev).WaitAsync(TestHub.Timeout));
    }

    /// <summary>Cancels land before a call leaves, while the hub holds it, as its
    /// answer comes and after. ReadRegister is never answered; GetShotDelay is
    /// answered at once; SubscribeEvents completes on the hub's headers and
    /// then stays open at the hub until its stream is disposed; a shot delay
    /// stream, read with await foreach under the same token, gets an item
    /// every half millisecond until the token ends the reading.</summary>
    [Fact]
    public async Task CallsCancelledAtRandomMomentsEndWithTheirResultOrCancelled()
    {
        var seed = Environment.TickCount;
        var random = new Random(seed);
        var why = $"seed {seed}";
        Hub.SetScript("ReadRegister hang-silent", "SubscribeShotDelay stream-forever {delay_ms: 7} 2000");
        var before = TestHub.Sockets();
        var client = await Connected();
        var connection = TestHub.Sockets().Except(before).ToList();
        Assert.NotEmpty(connection);

        // How long an answered call takes here: cancels race the answer when
        // they come within twice that (at most 20 ms, on a slow machine).
        var latency = new Dictionary<string, TimeSpan>
        {
            ["GetShotDelay"] = await Median(() => client.GetShotDelayAsync(Dev)),
            ["SubscribeEvents"] = await Median(async () => await (await client.SubscribeEventsAsync()).DisposeAsync()),
        };
        latency["ReadRegister"] = latency["GetShotDelay"];
        latency["SubscribeShotDelay"] = latency["SubscribeEvents"];
        // The calls timed and their streams' cancels: the log of the calls below comes after.
        var skip = (await Hub.WaitForLog(l => l.Count == 3 * Runs)).Count;
        Assert.Equal(3 * Runs, skip);

        var made = new Dictionary<string, int> { ["ReadRegister"] = 0, ["GetShotDelay"] = 0, ["SubscribeEvents"] = 0, ["SubscribeShotDelay"] = 0 };
        var cancelled = new Dictionary<string, int>(made.ToDictionary(m => m.Key, _ => 0));
        var answered = new Dictionary<string, int>(cancelled);
        for (int i = 0; i < 200; i++)
        {
            var method = made.Keys.ElementAt(random.Next(made.Count));
            made[method]++;
            var seen = Hub.Log().Count(x => x == ("call", method));
            var moment = TimeSpan.FromMilliseconds(Math.Min(latency[method].TotalMilliseconds, 10) * 2 * random.NextDouble());
            using var cancel = new CancellationTokenSource();
            Task<object> call = method switch
            {
                "ReadRegister" => Boxed(client.ReadRegisterAsync(Dev, 1, 2, 3, cancel.Token)),
                "GetShotDelay" => Boxed(client.GetShotDelayAsync(Dev, cancel.Token)),
                "SubscribeEvents" => Boxed(client.SubscribeEventsAsync(cancel.Token)),
                _ => ReadUntilCancelled(client, cancel.Token),
            };
            Task<bool> canceller = Task.FromResult(true);
            switch (random.Next(5))
            {
                case 0: // at once
                    cancel.Cancel();
                    break;
                case 1: // on this thread, before it awaits the call
                    Spin(moment);
                    cancel.Cancel();
                    break;
                case 2: // from another thread, while this one awaits the call
                    canceller = Task.Run(() => { Spin(moment); cancel.Cancel(); return true; });
                    break;
                case 3: // up to a few milliseconds on: mostly after the answer
                    await Task.Delay(random.Next(0, 4));
                    cancel.Cancel();
                    break;
                default: // from another thread once the hub has the request, its answer on the way
                    canceller = Task.Run(() =>
                    {
                        var deadline = DateTime.UtcNow + TestHub.Timeout;
                        bool reached;
                        while (!(reached = Hub.Log().Count(x => x == ("call", method)) > seen) && DateTime.UtcNow < deadline) { }
                        Spin(moment / 2);
                        cancel.Cancel();
                        return reached;
                    });
                    break;
            }
            try
            {
                var result = await call.WaitAsync(TestHub.Timeout);
                answered[method]++;
                switch (result)
                {
                    case EventStream stream:
                        await stream.DisposeAsync();
                        break;
                    default:
                        Assert.True(method == "GetShotDelay", $"{why}: {method} gave {result}");
                        Assert.Equal((ushort)50, result);
                        break;
                }
            }
            catch (OperationCanceledException e)
            {
                Assert.True(cancel.Token == e.CancellationToken, $"{why}: call {i} cancelled by another token");
                cancelled[method]++;
            }
            Assert.True(await canceller, $"{why}: call {i} never reached the hub");
        }
        Assert.Equal(0, Calls.PendingCount);
        Assert.Equal(0, answered["ReadRegister"]);
        Assert.Equal(0, answered["SubscribeShotDelay"]);

        // Every call the hub saw but never ended was cancelled at the hub: the
        // ReadRegister calls by their tokens, the subscriptions by their tokens
        // or by disposing their streams. An answered GetShotDelay may still
        // have been cancelled before the answer reached the caller.
        int Count(List<(string Kind, string Method)> log, string kind, string method) =>
            log.Skip(skip).Count(x => x.Kind == kind && x.Method == method);
        var log = await Hub.WaitForLog(l => made.Keys.Where(m => m != "GetShotDelay")
            .All(m => Count(l, "cancel", m) == Count(l, "call", m)));
        foreach (var method in made.Keys)
        {
            var (calls, cancels) = (Count(log, "call", method), Count(log, "cancel", method));
            var counts = $"{why}: {method}: {made[method]} made, {answered[method]} answered, {cancelled[method]} cancelled; " +
                         $"the hub saw {calls} and {cancels} cancels";
            Assert.True(calls <= made[method] && calls >= answered[method], counts);
            Assert.True(cancels <= calls, counts);
            if (method == "GetShotDelay") Assert.True(cancels <= cancelled[method], counts);
            else Assert.True(cancels == calls, counts);
        }
        Assert.True(made.Values.All(n => n > 0) && cancelled.Values.Sum() > 0 && answered.Values.Sum() > 0, why);

        // No stream was left behind: the connection closes with the Client.
        await client.DisposeAsync();
        Assert.True(await TestHub.Eventually(() => !TestHub.Sockets().Overlaps(connection)), $"{why}: the connection is still open");
    }

    private const int Runs = 9;

    /// <summary>The median time of <paramref name="run"/>.</summary>
    private static async Task<TimeSpan> Median(Func<Task> run)
    {
        var times = new List<TimeSpan>();
        for (int k = 0; k < Runs; k++)
        {
            var clock = System.Diagnostics.Stopwatch.StartNew();
            await run().WaitAsync(TestHub.Timeout);
            times.Add(clock.Elapsed);
        }
        return times.OrderBy(t => t).ElementAt(Runs / 2);
    }

    private static void Spin(TimeSpan time)
    {
        var clock = System.Diagnostics.Stopwatch.StartNew();
        while (clock.Elapsed < time) Thread.SpinWait(20);
    }

    private static async Task<object> Boxed<T>(Task<T> call) => (await call)!;

    /// <summary>Subscribes and reads the stream until the token ends it (only an
    /// OperationCanceledException ends it); the stream is disposed after.</summary>
    private static async Task<object> ReadUntilCancelled(Client client, CancellationToken token)
    {
        await using var stream = await client.SubscribeShotDelayAsync(Dev, token);
        await foreach (var delay in stream.WithCancellation(token))
            if (delay != 7) return delay;
        return "the stream ended";
    }
}
