using Vorc;

namespace HubBench;

/// <summary>Our C# binding, generated from the library at build time: a
/// Client connected to the hub, GetShotDelayAsync for the first device of
/// its GetDeviceListAsync, and its EventStream read with await foreach
/// (each event decoded into a Vorc.Event by the binding). The library loads
/// from VORC_LIBRARY (run.sh sets it) and always talks to "@vhub.sock".</summary>
public sealed class OursSide : ISide
{
    /// <summary>The only hub address the library uses.</summary>
    public const string HubSocket = "@vhub.sock";

    readonly string _socket;
    Client? _client;
    Device? _device;

    OursSide(string socket) => _socket = socket;

    /// <param name="socket">The hub's abstract socket, "@NAME": our side
    /// can only open on <see cref="HubSocket"/>.</param>
    public static ISide Create(string socket) => new OursSide(socket);

    public string Name => "ours";

    public async Task OpenAsync()
    {
        if (_socket != HubSocket)
            throw new InvalidOperationException($"the library only connects to {HubSocket}");
        _client = new Client();
        await _client.ConnectAsync();
        var list = await _client.GetDeviceListAsync();
        _device = list.Count > 0 ? list[0] : throw new InvalidOperationException($"the hub on {_socket} has no devices");
    }

    public async Task<uint> RoundTripAsync() => await _client!.GetShotDelayAsync(_device!);

    public async Task<Block> ReadEventsAsync(int warmup, int count)
    {
        // Disposing the stream ends the subscription.
        await using var stream = await _client!.SubscribeEventsAsync();
        return await Meter.ReadAsync(stream, warmup, count);
    }

    public ValueTask DisposeAsync() => _client?.DisposeAsync() ?? ValueTask.CompletedTask;
}
