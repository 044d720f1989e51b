// The scriptable test hub (tests/hub/test_hub) as a child process on the
// Client's socket "@vhub.sock", and the request log it writes.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;

namespace Vorc.Tests;

public sealed class TestHub : IDisposable
{
    public static readonly TimeSpan Timeout = TimeSpan.FromSeconds(10);
    private readonly Process _process;
    private readonly string _dir;
    private bool _stopped;

    public string LogPath => Path.Combine(_dir, "log");

    public TestHub()
    {
        var binary = Environment.GetEnvironmentVariable("VORC_TEST_HUB");
        if (string.IsNullOrEmpty(binary) || !File.Exists(binary))
            throw new InvalidOperationException("set VORC_TEST_HUB to the built test_hub program");
        if (!InPrivateNetwork())
            throw new InvalidOperationException(
                "hub tests need a network namespace of their own (the Client always uses @vhub.sock): " +
                "run them under `unshare --net`, or leave them out with --filter needs!=hub");
        _dir = Directory.CreateTempSubdirectory("vorc-hub-").FullName;
        File.WriteAllText(Path.Combine(_dir, "script"), "\n");
        File.WriteAllText(LogPath, "");
        var start = new ProcessStartInfo(binary)
        {
            RedirectStandardInput = true,
            RedirectStandardOutput = true,
            UseShellExecute = false,
        };
        foreach (var arg in new[] { "--socket", "@vhub.sock", "--script", Path.Combine(_dir, "script"), "--log", LogPath })
            start.ArgumentList.Add(arg);
        _process = Process.Start(start)!;
        var line = ReadLine();
        if (line != "ready")
        {
            Dispose();
            throw new InvalidOperationException($"test hub: {line ?? "no"} answer instead of 'ready'");
        }
    }

    /// <summary>Whether this process's network namespace is a fresh one, as
    /// `unshare --net` makes: it has no interface but the loopback.</summary>
    private static bool InPrivateNetwork()
    {
        try
        {
            var interfaces = File.ReadAllLines("/proc/self/net/dev").Skip(2)
                .Select(line => line.Split(':')[0].Trim());
            return interfaces.All(name => name == "lo");
        }
        catch (IOException)
        {
            return false;
        }
    }

    private string? ReadLine()
    {
        var read = _process.StandardOutput.ReadLineAsync();
        return read.Wait(Timeout) ? read.Result : null;
    }

    /// <summary>Forgets the script and call counts, then takes these lines.</summary>
    public void SetScript(params string[] lines)
    {
        foreach (var line in lines.Prepend("reset"))
        {
            _process.StandardInput.WriteLine(line);
            _process.StandardInput.Flush();
            var answer = ReadLine();
            if (answer != "ok") throw new InvalidOperationException($"test hub: script line {line}: {answer ?? "no answer"}");
        }
    }

    /// <summary>The (kind, method) of each logged line: kind is "call" or "cancel".</summary>
    public List<(string Kind, string Method)> Log() => Entries().Select(e => (e.Kind, e.Method)).ToList();

    /// <summary>Every whole line logged so far (a line still being written is left out).</summary>
    public List<LogEntry> Entries()
    {
        var text = File.ReadAllText(LogPath);
        return text[..(text.LastIndexOf('\n') + 1)].Split('\n', StringSplitOptions.RemoveEmptyEntries)
            .Select(LogEntry.Parse).ToList();
    }

    public async Task<List<LogEntry>> WaitForEntries(Func<List<LogEntry>, bool> done)
    {
        var deadline = DateTime.UtcNow + Timeout;
        while (true)
        {
            var log = Entries();
            if (done(log) || DateTime.UtcNow >= deadline) return log;
            await Task.Delay(10);
        }
    }

    public async Task<List<(string Kind, string Method)>> WaitForLog(Func<List<(string Kind, string Method)>, bool> done)
    {
        var deadline = DateTime.UtcNow + Timeout;
        while (true)
        {
            var log = Log();
            if (done(log) || DateTime.UtcNow >= deadline) return log;
            await Task.Delay(10);
        }
    }

    /// <summary>Ends the hub (its connections with it); the log stays readable.</summary>
    public void Stop()
    {
        if (_stopped) return;
        _stopped = true;
        try
        {
            _process.StandardInput.Close(); // the hub exits at the end of its input
            if (!_process.WaitForExit((int)Timeout.TotalMilliseconds))
            {
                _process.Kill();
                _process.WaitForExit();
            }
        }
        finally
        {
            _process.Dispose();
        }
    }

    public void Dispose()
    {
        try
        {
            Stop();
        }
        finally
        {
            try { Directory.Delete(_dir, true); } catch (IOException) { }
        }
    }

    /// <summary>The sockets this process has open ("socket:[inode]"): a Client's
    /// connection to the hub is one.</summary>
    public static HashSet<string> Sockets()
    {
        var sockets = new HashSet<string>();
        foreach (var fd in Directory.GetFiles("/proc/self/fd"))
        {
            try
            {
                var target = new FileInfo(fd).LinkTarget;
                if (target != null && target.StartsWith("socket:")) sockets.Add(target);
            }
            catch (IOException) { } // closed meanwhile
            catch (UnauthorizedAccessException) { }
        }
        return sockets;
    }

    /// <summary>Whether <paramref name="condition"/> holds within the hub's time
    /// limit, checked every 10 ms.</summary>
    public static async Task<bool> Eventually(Func<bool> condition)
    {
        var deadline = DateTime.UtcNow + Timeout;
        while (!condition())
        {
            if (DateTime.UtcNow >= deadline) return false;
            await Task.Delay(10);
        }
        return true;
    }
}

/// <summary>One line of the hub's request log.</summary>
public sealed record LogEntry(string Kind, string Method, IReadOnlyDictionary<string, string> Fields)
{
    public static LogEntry Parse(string line)
    {
        var parts = line.Split(' ');
        var fields = new Dictionary<string, string>();
        foreach (var pair in parts.Skip(1))
        {
            var eq = pair.IndexOf('=');
            if (eq > 0) fields[pair[..eq]] = pair[(eq + 1)..];
        }
        var path = fields.GetValueOrDefault("path", "");
        return new LogEntry(parts[0], path[(path.LastIndexOf('/') + 1)..], fields);
    }

    /// <summary>The request message in hex: the body without its one gRPC frame
    /// header; null if the body is not one whole frame.</summary>
    public string? Message
    {
        get
        {
            var data = Convert.FromHexString(Fields.GetValueOrDefault("data", ""));
            if (data.Length < 5 || data[0] != 0 ||
                System.Buffers.Binary.BinaryPrimitives.ReadUInt32BigEndian(data.AsSpan(1)) != data.Length - 5)
                return null;
            return Convert.ToHexString(data, 5, data.Length - 5);
        }
    }

    public override string ToString() => $"{Kind} {Method}";
}

/// <summary>A test with a test hub of its own: no call may be left pending
/// after it.</summary>
[Xunit.Trait("needs", "hub")]
public abstract class HubTest : IDisposable
{
    // uuid 0a..0f, UsbMux, capabilities 0x81, firmware 1.2.300, Bluetooth,
    // connected, product 0x1234, "dev".
    internal static readonly Device Dev = new(new byte[] { 10, 11, 12, 13, 14, 15 }, Transport.UsbMux, 0x81,
        new ushort[] { 1, 2, 300 }, EventsTransport.Bluetooth, true, 0x1234, "dev");
    // Dev as the hub's Device message, and as field 1 of a request.
    internal static readonly string WireDev =
        Wire.Hex("0a06 0a0b0c0d0e0f 1001 1a07 0801 1002 18ac02 208101 2801 3001 38b424 4203 646576");
    internal static readonly string DevField = Wire.Ld(1, WireDev);

    protected readonly TestHub Hub = new();

    public virtual void Dispose()
    {
        Hub.Dispose();
        Xunit.Assert.Equal(0, Calls.PendingCount);
    }

    protected static async Task<Client> Connected()
    {
        var client = new Client();
        await client.ConnectAsync().WaitAsync(TestHub.Timeout);
        return client;
    }

    /// <summary>A Device as the library reports one with only these fields set.</summary>
    internal static Device Listed(string name = "", byte[]? uuid = null) =>
        new(uuid ?? new byte[] { 1, 2, 3, 4, 5, 6 }, Transport.Usb, 0, null, EventsTransport.Wired, false, null, name);

    internal static AccessoryMapEntry Accessory(ulong key, string name, AccessoryType type, ulong? assignment, bool connected) =>
        new(key, new AccessoryStatus(new AccessoryInfo(name, type, assignment), connected));
}
