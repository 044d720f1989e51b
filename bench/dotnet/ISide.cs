using System.Diagnostics;

namespace HubBench;

/// <summary>One client of the hub under measurement: ours (the C# binding)
/// or Grpc.Net.Client's. The benchmark opens each side once, then calls it
/// in interleaved rounds.</summary>
public interface ISide : IAsyncDisposable
{
    /// <summary>The column's name in the table.</summary>
    string Name { get; }

    /// <summary>Connects and picks the device that RoundTripAsync asks
    /// about (the first of GetDeviceList).</summary>
    Task OpenAsync();

    /// <summary>One GetShotDelay round trip for that device: the request
    /// encoded, sent, answered and decoded; returns delay_ms.</summary>
    Task<uint> RoundTripAsync();

    /// <summary>Subscribes to the hub's events, reads <paramref name="warmup"/>
    /// of them, then <paramref name="count"/> more as fast as it can, each
    /// one decoded, and ends the subscription. Returns the figures of the
    /// <paramref name="count"/> events: a side that reads an
    /// IAsyncEnumerable does it with <see cref="Meter.ReadAsync"/>.</summary>
    Task<Block> ReadEventsAsync(int warmup, int count);
}

/// <summary>What a block of work cost the process: wall-clock and CPU
/// seconds (every thread of the process, the hub is another) and bytes
/// allocated on the managed heap (every thread).</summary>
public readonly record struct Block(double Seconds, double CpuSeconds, long Bytes);

/// <summary>The start of a block: Stop gives what passed since Start.</summary>
public readonly struct Meter
{
    static readonly Process Self = Process.GetCurrentProcess();

    readonly long _ticks;
    readonly TimeSpan _cpu;
    readonly long _bytes;

    Meter(long ticks, TimeSpan cpu, long bytes) => (_ticks, _cpu, _bytes) = (ticks, cpu, bytes);

    /// <summary>CPU time is taken outermost, so that the allocation figure
    /// holds nothing of the meter's own reading.</summary>
    public static Meter Start()
    {
        var cpu = Self.TotalProcessorTime;
        var bytes = GC.GetTotalAllocatedBytes(precise: true);
        return new Meter(Stopwatch.GetTimestamp(), cpu, bytes);
    }

    public Block Stop()
    {
        long ticks = Stopwatch.GetTimestamp();
        long bytes = GC.GetTotalAllocatedBytes(precise: true);
        var cpu = Self.TotalProcessorTime;
        return new Block((ticks - _ticks) / (double)Stopwatch.Frequency,
                         (cpu - _cpu).TotalSeconds, bytes - _bytes);
    }

    /// <summary>Reads <paramref name="warmup"/> items of a stream with
    /// <c>await foreach</c>, then measures the next <paramref name="count"/>.</summary>
    public static async Task<Block> ReadAsync<T>(IAsyncEnumerable<T> items, int warmup, int count)
    {
        if (warmup < 1 || count < 1)
            throw new ArgumentOutOfRangeException(nameof(count), "warmup and count must be at least 1");
        int n = 0, end = warmup + count;
        var meter = default(Meter);
        await foreach (var _ in items)
        {
            if (++n == warmup)
                meter = Start();
            else if (n == end)
                return meter.Stop();
        }
        throw new InvalidOperationException($"the event stream ended after {n} events");
    }
}
