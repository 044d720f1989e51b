// demo.c's tour of the hub, through the C# binding: Demo [--seconds N]
//
// Connects a Client to the hub on "@vhub.sock", then: the device list, the
// accessory map, screen 0, each device's shot delay, one register, a shot
// delay change (watched on a shot delay stream and undone), the first
// update of a device list stream, and N seconds (default 5) of live events:
// events per second by kind and the latest aim point per device, while
// every tracking sample goes into a TrackingHistory. Ends with a summary
// and a history query.
//
// Exit status: 0 when every call behaved, 1 when the hub is not there or a
// call failed, 2 for a bad command line.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text.RegularExpressions;
using System.Threading.Tasks;
using Vorc;

int seconds = 5;
if (args.Length != 0 && (args.Length != 2 || args[0] != "--seconds" ||
                         !int.TryParse(args[1], out seconds) || seconds < 0 || seconds > 3600))
{
    Console.Error.WriteLine("usage: Demo [--seconds N]   (N from 0 to 3600)");
    return 2;
}

await using var client = new Client();
try
{
    await client.ConnectAsync();
}
catch (VorcException e)
{
    Console.Error.WriteLine("no hub on @vhub.sock: start vhub-sim (or the hub) and try again\n" +
                            "  connect failed: " + e.Message.Replace("\n", "\n  "));
    return 1;
}
Console.WriteLine($"vorc C# demo, libvorc from {Library.Path}\nconnected to the hub on @vhub.sock");

using var history = new TrackingHistory(1024);
var totals = new Dictionary<string, long>();
uint? first = null, last = null;
int failures = 0;
try
{
    await Tour.Run(client);
    failures = await LiveEvents(seconds);
    Console.WriteLine($"\n== Summary\n  events received: {totals.Values.Sum()}");
    foreach (var (kind, n) in totals.OrderByDescending(p => p.Value))
        Console.WriteLine($"    {kind,-22} {n,8}");
    Console.WriteLine($"  tracking history: {totals.GetValueOrDefault("tracking")} sample(s) pushed, keeps the last 1024");
    // The sample halfway between the first and the last pushed.
    uint halfway = first is uint f && last is uint l ? unchecked(f + (l - f) / 2) : 0;
    foreach (var (label, s) in new[] { ("latest:", history.Latest()), ($"closest to t={halfway}:", history.GetClosest(halfway)) })
        Console.WriteLine($"    {label,-26} " + (s is null ? "none"
            : $"t={s.Timestamp} aim ({s.Aimpoint.X:F3}, {s.Aimpoint.Y:F3}) distance {s.Distance:F2} screen {s.ScreenId}"));
}
catch (VorcException e) // the tour stops at a call that fails
{
    Console.Error.WriteLine($"  failed: {e.Message}");
    failures++;
}
Console.WriteLine($"  calls that failed: {failures}");
return failures == 0 ? 0 : 1;

// Events by kind each second, with each device's latest aim; 1 if the hub
// went away and did not come back.
async Task<int> LiveEvents(int seconds)
{
    Console.WriteLine($"\n== Live events for {seconds} s");
    var aims = new Dictionary<string, (string Name, Vector2f32 Aim)>();
    EventStream? events = await client.SubscribeEventsAsync();
    Task<Event>? next = null; // at most one in flight; it may outlive its second
    var clock = Stopwatch.StartNew();
    for (int second = 1; second <= seconds; ++second)
    {
        var counts = new Dictionary<string, long>();
        var tick = TimeSpan.FromSeconds(second);
        while (clock.Elapsed < tick)
        {
            if (events is null) // the hub went away: subscribe again once it is back
            {
                try
                {
                    events = await client.SubscribeEventsAsync();
                    Console.WriteLine("  the hub is back: subscribed again");
                }
                catch (VorcException)
                {
                    await Task.Delay(200);
                }
                continue;
            }
            next ??= events.NextAsync();
            var left = tick - clock.Elapsed;
            if (left > TimeSpan.Zero && await Task.WhenAny(next, Task.Delay(left)) != next) break;
            if (!next.IsCompleted) break;
            Event e;
            try
            {
                e = await next;
            }
            catch (ClientErrorException.StreamEnd)
            {
                Console.WriteLine("  the hub ended the event stream: subscribing again");
                await events.DisposeAsync();
                events = null;
                continue;
            }
            finally
            {
                next = null;
            }
            var kind = KindOf(e);
            counts[kind] = counts.GetValueOrDefault(kind) + 1;
            if (e is Event.DeviceEvent { Value: var d } && d.Kind is DeviceEventKind.TrackingEvent { Value: var sample })
            {
                aims[Convert.ToHexString(d.Device.Uuid.Span)] = (d.Device.Name, sample.Aimpoint);
                history.Push(sample);
                first ??= sample.Timestamp;
                last = sample.Timestamp;
            }
        }
        foreach (var (kind, n) in counts) totals[kind] = totals.GetValueOrDefault(kind) + n;
        var byKind = string.Join(", ", counts.OrderByDescending(p => p.Value).Select(p => $"{p.Key} {p.Value}"));
        Console.WriteLine($"  [{second,2} s] {counts.Values.Sum(),5} events" + (counts.Count > 0 ? $": {byKind}" : ""));
        foreach (var (name, p) in aims.Values)
            Console.WriteLine($"         aim of {name,-24} ({p.X,9:F3}, {p.Y,9:F3})");
    }
    if (events is null) return 1;
    await events.DisposeAsync(); // also cancels a `next` still pending
    return 0;
}

// Event.DeviceEvent carrying a DeviceEventKind.TrackingEvent: "tracking".
static string KindOf(Event e)
{
    var name = e is Event.DeviceEvent d ? d.Value.Kind.GetType().Name : e.GetType().Name;
    if (name.EndsWith("Event") && name != "Event") name = name[..^"Event".Length];
    return Regex.Replace(name, "(?<!^)(?=[A-Z])", "-").ToLowerInvariant();
}

static class Tour
{
    static string Hex(ReadOnlySpan<byte> bytes) =>
        string.Join(":", bytes.ToArray().Select(b => b.ToString("x2")));

    // The next item of a stream within 1 s.
    static async Task ShowNext<T>(Func<Task<T>> next, string label, Func<T, string> show)
    {
        try
        {
            Console.WriteLine($"  {label} {show(await next().WaitAsync(TimeSpan.FromSeconds(1)))}");
        }
        catch (TimeoutException)
        {
            Console.WriteLine($"  {label} none within 1 s");
        }
    }

    public static async Task Run(Client c)
    {
        Console.WriteLine("\n== Devices");
        var devices = await c.GetDeviceListAsync();
        foreach (var d in devices)
        {
            var firmware = d.FirmwareVersion is { } v ? string.Join(".", v) : "none";
            var product = d.ProductId is ushort id ? $"0x{id:x4}" : "none";
            Console.WriteLine($"  \"{d.Name}\"\n      uuid {Hex(d.Uuid.Span)}, transport {d.Transport}, " +
                              $"firmware {firmware}, product id {product}\n      events over {d.EventsTransport} " +
                              $"({(d.EventsConnected ? "" : "not ")}connected), capabilities 0x{d.Capabilities:x2}");
        }
        if (devices.Count == 0) Console.WriteLine("  (none)");

        Console.WriteLine("\n== Accessories");
        var accessories = await c.GetAccessoryMapAsync();
        foreach (var a in accessories)
        {
            var i = a.Status.Info;
            Console.WriteLine($"  {Hex(BitConverter.GetBytes(a.Key).AsSpan(0, 6))}  \"{i.Name}\"  {i.Ty}, " +
                              $"{(a.Status.Connected ? "" : "not ")}connected, " +
                              (i.Assignment is ulong to ? $"assigned to 0x{to:x12}" : "unassigned"));
        }
        if (accessories.Count == 0) Console.WriteLine("  (none)");

        Console.WriteLine("\n== Screen 0");
        try
        {
            var s = await c.GetScreenInfoByIdAsync(0);
            foreach (var (label, p) in new[] { ("top-left", s.Tl), ("top-right", s.Tr), ("bottom-left", s.Bl), ("bottom-right", s.Br) })
                Console.WriteLine($"  {label,-12} ({p.X:F3}, {p.Y:F3})");
        }
        catch (ClientErrorException.NotConnected) // what a hub without that screen answers
        {
            Console.WriteLine("  the hub reports no screen 0");
        }

        Console.WriteLine("\n== Shot delays");
        foreach (var d in devices)
            Console.WriteLine($"  {d.Name,-24} {await c.GetShotDelayAsync(d)} ms");
        if (devices.Count == 0)
        {
            Console.WriteLine("  (no devices: nothing to read or change)");
        }
        else
        {
            var d = devices[0];
            Console.WriteLine($"\n== Reading a register\n  {d.Name}: port 0, bank 0, address 0x00 = " +
                              $"0x{await c.ReadRegisterAsync(d, 0, 0, 0):x2}");
            Console.WriteLine($"\n== Changing the shot delay of {d.Name}");
            await using var stream = await c.SubscribeShotDelayAsync(d);
            await ShowNext(() => stream.NextAsync(), "stream: value", ms => $"{ms} ms");
            var before = await c.GetShotDelayAsync(d);
            foreach (var delay in new[] { (ushort)(before <= 65525 ? before + 10 : before - 10), before })
            {
                await c.SetShotDelayAsync(d, delay);
                Console.WriteLine($"  set_shot_delay({delay} ms): done");
                if (delay == before) continue;
                Console.WriteLine($"  get_shot_delay: {await c.GetShotDelayAsync(d)} ms (was {before} ms)");
                await ShowNext(() => stream.NextAsync(), "stream: update", ms => $"{ms} ms");
            }
        }

        Console.WriteLine("\n== Device list stream");
        await using var lists = await c.SubscribeDeviceListAsync();
        await ShowNext(() => lists.NextAsync(), "first update:", list => $"{list.Count} device(s)");
    }
}
