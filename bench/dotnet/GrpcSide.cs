using System.Net;
using System.Net.Sockets;
using Grpc.Core;
using Grpc.Net.Client;
using Vorlin.ServiceInterface;

namespace HubBench;

/// <summary>Grpc.Net.Client with the stubs Grpc.Tools generated from
/// proto/hub.proto: HTTP/2 without TLS over the hub's abstract unix
/// socket.</summary>
public sealed class GrpcSide : ISide
{
    readonly string _socket;
    GrpcChannel? _channel;
    Service.ServiceClient? _client;
    Device? _device;

    /// <param name="socket">The hub's abstract socket, "@NAME".</param>
    public GrpcSide(string socket) => _socket = socket;

    public string Name => "grpc";

    /// <summary>A channel whose connections are the abstract unix socket
    /// "@NAME" (the address NUL + NAME); the http://localhost address only
    /// makes Grpc.Net.Client speak HTTP/2 with prior knowledge.</summary>
    public static GrpcChannel Channel(string socket)
    {
        var endpoint = new UnixDomainSocketEndPoint("\0" + socket.TrimStart('@'));
        var handler = new SocketsHttpHandler
        {
            ConnectCallback = async (_, cancel) =>
            {
                var s = new Socket(AddressFamily.Unix, SocketType.Stream, ProtocolType.Unspecified);
                try
                {
                    await s.ConnectAsync(endpoint, cancel).ConfigureAwait(false);
                    return new NetworkStream(s, ownsSocket: true);
                }
                catch
                {
                    s.Dispose();
                    throw;
                }
            },
            PooledConnectionIdleTimeout = Timeout.InfiniteTimeSpan,
        };
        return GrpcChannel.ForAddress("http://localhost", new GrpcChannelOptions
        {
            HttpHandler = handler,
            DisposeHttpClient = true,
        });
    }

    public async Task OpenAsync()
    {
        _channel = Channel(_socket);
        _client = new Service.ServiceClient(_channel);
        var list = await _client.GetDeviceListAsync(new EmptyMessage());
        _device = list.DeviceList.FirstOrDefault()
            ?? throw new InvalidOperationException($"the hub on {_socket} has no devices");
    }

    public async Task<uint> RoundTripAsync()
    {
        var reply = await _client!.GetShotDelayAsync(_device!);
        return reply.DelayMs;
    }

    public async Task<Block> ReadEventsAsync(int warmup, int count)
    {
        // Disposing the call cancels the subscription.
        using var call = _client!.SubscribeEvents(new EmptyMessage());
        return await Meter.ReadAsync(call.ResponseStream.ReadAllAsync(), warmup, count);
    }

    public ValueTask DisposeAsync()
    {
        _channel?.Dispose();
        return ValueTask.CompletedTask;
    }
}
