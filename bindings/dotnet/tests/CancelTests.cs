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
    /// then stays open at the hub until its stream is disposed.</summary>
    [Fact]
    public async Task CallsCancelledAtRandomMomentsEndWithTheirResultOrCancelled()
    {
        var seed = Environment.TickCount;
        var random = new Random(seed);
        var why = $"seed {seed}";
        Hub.SetScript("ReadRegister hang-silent");
        var before = TestHub.Sockets();
        var client = await Connected();
        var connection = TestHub.Sockets().Except(before).ToList();
        Assert.NotEmpty(connection);

        var made = new Dictionary<string, int> { ["ReadRegister"] = 0, ["GetShotDelay"] = 0, ["SubscribeEvents"] = 0 };
        var cancelled = new Dictionary<string, int>(made.ToDictionary(m => m.Key, _ => 0));
        var answered = new Dictionary<string, int>(cancelled);
        for (int i = 0; i < 200; i++)
        {
            var method = made.Keys.ElementAt(random.Next(made.Count));
            made[method]++;
            using var cancel = new CancellationTokenSource();
            Task<object> call = method switch
            {
                "ReadRegister" => Boxed(client.ReadRegisterAsync(Dev, 1, 2, 3, cancel.Token)),
                "GetShotDelay" => Boxed(client.GetShotDelayAsync(Dev, cancel.Token)),
                _ => Boxed(client.SubscribeEventsAsync(cancel.Token)),
            };
            Task canceller = Task.CompletedTask;
            switch (random.Next(5))
            {
                case 0: // at once: before the request can have left
                    cancel.Cancel();
                    break;
                case 1: // a few microseconds on
                    Thread.SpinWait(random.Next(1, 20_000));
                    cancel.Cancel();
                    break;
                case 2: // up to a few milliseconds on
                    await Task.Delay(random.Next(0, 4));
                    cancel.Cancel();
                    break;
                case 3: // from another thread, while this one awaits the call
                    var spin = random.Next(1, 50_000);
                    canceller = Task.Run(() => { Thread.SpinWait(spin); cancel.Cancel(); });
                    break;
                default: // once the hub has the request (or soon after an answer)
                    var calls = made[method] - 1;
                    await Hub.WaitForLog(l => l.Count(x => x.Kind == "call" && x.Method == method) > calls);
                    cancel.Cancel();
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
            await canceller;
        }
        Assert.Equal(0, Calls.PendingCount);
        Assert.Equal(0, answered["ReadRegister"]);

        // Every call the hub saw but never ended was cancelled at the hub: the
        // ReadRegister calls by their tokens, the subscriptions by their tokens
        // or by disposing their streams. An answered GetShotDelay may still
        // have been cancelled before the answer reached the caller.
        int Count(List<(string Kind, string Method)> log, string kind, string method) =>
            log.Count(x => x.Kind == kind && x.Method == method);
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

    private static async Task<object> Boxed<T>(Task<T> call) => (await call)!;
}
