// hub_bench: our C# binding against Grpc.Net.Client on one hub.
//
//     dotnet bin/Release/net10.0/HubBench.dll [--rounds N] [--calls N] [--events N]
//         [--block N] [--socket @NAME] [--hub "OPTIONS"] [--offered N]
//
// Normally started by run.sh, which gives it a hub of its own. Both sides
// run in this process against one hub, in interleaved rounds that
// alternate which side goes first (an unmeasured round comes first, for
// the JIT's tiers to settle):
//
//   unary   GetShotDelay for the first device of GetDeviceList, one call
//           at a time, in blocks of --block calls that alternate between
//           the sides: the median round trip, and per call the process's
//           CPU time (Process.TotalProcessorTime: every thread, the hub is
//           another process) and managed bytes allocated
//           (GC.GetTotalAllocatedBytes) over the blocks.
//   stream  `await foreach` over SubscribeEvents, each event decoded, as
//           fast as it goes: events per second, CPU and bytes per event,
//           over --events events after a tenth as many unmeasured.
//
// Prints the medians over the rounds, the median of the per-round ratios
// ours / grpc and, where there is one, the goal for that ratio.
using System.Diagnostics;
using System.Globalization;
using System.Runtime;
using HubBench;

CultureInfo.DefaultThreadCurrentCulture = CultureInfo.InvariantCulture;
var (opt, usageStatus) = Options.Parse(args);
if (opt is null)
    return usageStatus;

var sides = new List<ISide> { OursSide.Create(opt.Socket), new GrpcSide(opt.Socket) };

double loadBefore = Bench.LoadAverage();
var results = new Results(sides.Select(s => s.Name));
try
{
    foreach (var s in sides)
    {
        try
        {
            await Bench.Limit(s.OpenAsync(), $"opening {s.Name}");
        }
        catch (Exception e) when (e is Grpc.Core.RpcException or Vorc.VorcException or InvalidOperationException)
        {
            Console.Error.WriteLine($"hub_bench: {s.Name} cannot use the hub on {opt.Socket}: {e.Message}");
            return 1;
        }
    }
    for (int r = -1; r < opt.Rounds; r++)
    {
        var order = r % 2 == 0 ? sides : Enumerable.Reverse(sides).ToList();
        var unary = await Bench.Limit(Bench.UnaryRound(order, opt.Calls, opt.Block), "a round of calls");
        var stream = new Dictionary<string, Dictionary<string, double>>();
        foreach (var s in order)
            stream[s.Name] = await Bench.Limit(Bench.StreamRound(s, opt.Events), $"{s.Name}'s event stream");
        if (r < 0)
            continue; // the warm-up round
        results.Add(unary);
        results.Add(stream);
        Console.Error.WriteLine($"round {r + 1}/{opt.Rounds}");
    }
}
finally
{
    foreach (var s in sides)
        await s.DisposeAsync();
}
Bench.Report(opt, results, loadBefore, Bench.LoadAverage());
return 0;

sealed record Options(int Rounds, int Calls, int Events, int Block, string Socket, string Hub, double Offered)
{
    const string Usage =
        "usage: HubBench [--rounds N] [--calls N] [--events N] [--block N] [--socket @NAME] [--hub \"OPTIONS\"] [--offered N]\n" +
        "  --rounds N    measured rounds (default 7)\n" +
        "  --calls N     GetShotDelay calls per side and round (default 2000)\n" +
        "  --events N    events per side and round (default 30000)\n" +
        "  --block N     calls per block; the sides alternate by block (default 50)\n" +
        "  --socket NAME the hub's abstract socket (default @vhub.sock)\n" +
        "  --hub TEXT    the hub's options, for the heading\n" +
        "  --offered N   events per second the hub offers: a side that reads nearly\n" +
        "                as many is limited by the hub, which the table says";

    /// <summary>The options, or null and the exit status (0 after --help).</summary>
    public static (Options?, int) Parse(string[] args)
    {
        var o = new Options(7, 2000, 30000, 50, "@vhub.sock", "", 0);
        for (int i = 0; i < args.Length; i++)
        {
            string name = args[i];
            if (name is "--help" or "-h")
            {
                Console.WriteLine(Usage);
                return (null, 0);
            }
            if (i + 1 >= args.Length)
                return Fail($"{name} needs a value");
            string value = args[++i];
            bool ok = true;
            int Count() { ok = int.TryParse(value, out int n) && n > 0; return n; }
            o = name switch
            {
                "--rounds" => o with { Rounds = Count() },
                "--calls" => o with { Calls = Count() },
                "--events" => o with { Events = Count() },
                "--block" => o with { Block = Count() },
                "--socket" => o with { Socket = value },
                "--hub" => o with { Hub = value },
                "--offered" => o with { Offered = Count() },
                _ => null!,
            };
            if (o is null)
                return Fail($"unknown option {name}");
            if (!ok)
                return Fail($"{name} takes a positive number, not '{value}'");
        }
        return (o, 0);
    }

    static (Options?, int) Fail(string why)
    {
        Console.Error.WriteLine($"hub_bench: {why}\n{Usage}");
        return (null, 2);
    }
}

/// <summary>Every side's per-round figures, by row key.</summary>
sealed class Results
{
    readonly Dictionary<string, Dictionary<string, List<double>>> _bySide;

    public Results(IEnumerable<string> names) =>
        _bySide = names.ToDictionary(n => n, _ => Bench.Rows.ToDictionary(r => r.Key, _ => new List<double>()));

    public void Add(Dictionary<string, Dictionary<string, double>> round)
    {
        foreach (var (side, values) in round)
            foreach (var (key, value) in values)
                _bySide[side][key].Add(value);
    }

    public IReadOnlyList<double>? Of(string side, string key) =>
        _bySide.TryGetValue(side, out var rows) ? rows[key] : null;
}

static class Bench
{
    public const string Ours = "ours", Theirs = "grpc";
    static readonly TimeSpan PhaseLimit = TimeSpan.FromSeconds(120); // longer: it has hung

    /// <summary>A row of the table; <paramref name="Goal"/> is the ratio
    /// ours/grpc to reach (NaN: none), at most or at least it as
    /// <paramref name="LowerIsBetter"/> says.</summary>
    public record Row(string Key, string Label, string Unit, double Goal = double.NaN, bool LowerIsBetter = true);

    public static readonly Row[] Rows =
    [
        new("latency", "round trip p50", "us", 0.8),
        new("cpu_call", "CPU per call", "us"),
        new("bytes_call", "bytes per call", "B"),
        new("rate", "events per second", "1/s", 2.0, LowerIsBetter: false),
        new("cpu_event", "CPU per event", "us"),
        new("bytes_event", "bytes per event", "B", 0.5),
    ];

    /// <summary>The task's result, or the end of the program when it takes
    /// longer than the limit.</summary>
    public static async Task<T> Limit<T>(Task<T> task, string what)
    {
        await Limit((Task)task, what);
        return await task;
    }

    public static async Task Limit(Task task, string what)
    {
        if (await Task.WhenAny(task, Task.Delay(PhaseLimit)) != task)
        {
            Console.Error.WriteLine($"hub_bench: {what} took more than {PhaseLimit.TotalSeconds} s: stopping");
            Environment.Exit(1);
        }
        await task;
    }

    /// <summary><paramref name="calls"/> calls of each side after a tenth as
    /// many unmeasured, in blocks that alternate between the sides, so that
    /// both meet the same load of the machine.</summary>
    public static async Task<Dictionary<string, Dictionary<string, double>>> UnaryRound(
        IReadOnlyList<ISide> order, int calls, int block)
    {
        foreach (var s in order)
            for (int i = 0; i < calls / 10; i++)
                await s.RoundTripAsync();
        int blocks = Math.Max(calls / block, 1);
        var times = order.ToDictionary(s => s.Name, _ => new double[blocks * block]);
        var cost = order.ToDictionary(s => s.Name, _ => new Block());
        for (int i = 0; i < blocks; i++)
        {
            for (int k = 0; k < order.Count; k++)
            {
                var s = order[i % 2 == 0 ? k : order.Count - 1 - k];
                var t = times[s.Name];
                var meter = Meter.Start();
                for (int j = i * block, end = j + block; j < end; j++)
                {
                    long start = Stopwatch.GetTimestamp();
                    await s.RoundTripAsync();
                    t[j] = Stopwatch.GetElapsedTime(start).TotalMicroseconds;
                }
                var b = meter.Stop();
                var sum = cost[s.Name];
                cost[s.Name] = new Block(sum.Seconds + b.Seconds, sum.CpuSeconds + b.CpuSeconds, sum.Bytes + b.Bytes);
            }
        }
        return order.ToDictionary(s => s.Name, s => new Dictionary<string, double>
        {
            ["latency"] = Median(times[s.Name]),
            ["cpu_call"] = cost[s.Name].CpuSeconds / (blocks * block) * 1e6,
            ["bytes_call"] = cost[s.Name].Bytes / (double)(blocks * block),
        });
    }

    public static async Task<Dictionary<string, double>> StreamRound(ISide side, int events)
    {
        var b = await side.ReadEventsAsync(Math.Max(events / 10, 100), events);
        return new Dictionary<string, double>
        {
            ["rate"] = events / b.Seconds,
            ["cpu_event"] = b.CpuSeconds / events * 1e6,
            ["bytes_event"] = b.Bytes / (double)events,
        };
    }

    public static double Median(IEnumerable<double> values)
    {
        var v = values.ToArray();
        if (v.Length == 0)
            return double.NaN;
        Array.Sort(v);
        return v.Length % 2 == 1 ? v[v.Length / 2] : (v[v.Length / 2 - 1] + v[v.Length / 2]) / 2;
    }

    public static double LoadAverage()
    {
        try
        {
            return double.Parse(File.ReadAllText("/proc/loadavg").Split(' ')[0], CultureInfo.InvariantCulture);
        }
        catch (IOException)
        {
            return double.NaN;
        }
    }

    static string Cell(double v, int width) => double.IsNaN(v) ? "-".PadLeft(width) : v.ToString("F1").PadLeft(width);

    public static void Report(Options opt, Results results, double loadBefore, double loadAfter)
    {
        string gc = GCSettings.IsServerGC ? "server GC" : "workstation GC";
        Console.WriteLine();
        Console.WriteLine($"hub_bench (.NET {Environment.Version}, {gc}): {opt.Rounds} rounds, {opt.Calls} calls " +
                          $"and {opt.Events} events per side and round;");
        string offered = opt.Offered > 0 ? $" (offers {opt.Offered:F0} events/s)" : "";
        string hub = opt.Hub.Length > 0 ? $"hub: {opt.Hub}{offered}; " : "";
        Console.WriteLine($"{hub}load average {loadBefore:F2} before, {loadAfter:F2} after; " +
                          "grpc: Grpc.Net.Client");
        Console.WriteLine();
        Console.WriteLine($"  {"median over rounds",-28} {Ours,10} {Theirs,10} {Ours + "/" + Theirs,12}  goal");
        foreach (var row in Rows)
        {
            if (row.Key == "latency")
                Console.WriteLine("GetShotDelay, one call at a time");
            else if (row.Key == "rate")
                Console.WriteLine("SubscribeEvents, as fast as the reader goes");
            var ours = results.Of(Ours, row.Key);
            var theirs = results.Of(Theirs, row.Key)!;
            double ratio = ours is null ? double.NaN : Median(ours.Zip(theirs, (a, b) => a / b));
            string verdict = "";
            if (!double.IsNaN(row.Goal))
            {
                bool met = row.LowerIsBetter ? ratio <= row.Goal : ratio >= row.Goal;
                verdict = $"{(row.LowerIsBetter ? "<=" : ">=")} {row.Goal:0.0#}: " +
                          (double.IsNaN(ratio) ? "-" : met ? "met" : "MISSED");
            }
            Console.WriteLine($"  {row.Label + " (" + row.Unit + ")",-28} {Cell(ours is null ? double.NaN : Median(ours), 10)} " +
                              $"{Cell(Median(theirs), 10)} {(double.IsNaN(ratio) ? "-" : ratio.ToString("F3")),12}  {verdict}");
        }
        if (opt.Offered > 0)
        {
            foreach (var side in new[] { Ours, Theirs })
            {
                var rate = results.Of(side, "rate");
                if (rate is not null && Median(rate) >= 0.9 * opt.Offered)
                    Console.WriteLine($"note: {side} read {100 * Median(rate) / opt.Offered:F0}% of the events the hub offers: " +
                                      "its events per second are the hub's pace, not its own limit");
            }
        }
        Console.WriteLine();
        Console.WriteLine($"per round ({Ours}/{Theirs}):");
        foreach (var row in Rows)
        {
            var ours = results.Of(Ours, row.Key);
            var theirs = results.Of(Theirs, row.Key)!;
            var pairs = theirs.Select((b, i) => $"{(ours is null ? "-" : ours[i].ToString("F0"))}/{b:F0}");
            Console.WriteLine($"  {row.Label + " " + row.Unit,-24} {string.Join(" ", pairs)}");
        }
    }
}
