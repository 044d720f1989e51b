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
    public List<(string Kind, string Method)> Log()
    {
        var result = new List<(string, string)>();
        foreach (var line in File.ReadAllLines(LogPath))
        {
            var parts = line.Split(' ');
            var path = parts.Skip(1).FirstOrDefault(p => p.StartsWith("path=")) ?? "";
            result.Add((parts[0], path.Substring(path.LastIndexOf('/') + 1)));
        }
        return result;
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

    public void Dispose()
    {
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
            try { Directory.Delete(_dir, true); } catch (IOException) { }
        }
    }
}
