namespace HubBench;

/// <summary>Where our C# binding comes in: an ISide whose RoundTripAsync is
/// the binding's get_shot_delay for the first device of its device list and
/// whose ReadEventsAsync reads its event stream (with Meter.ReadAsync when
/// the stream is an IAsyncEnumerable). Until then there is no such side and
/// its column shows "-".</summary>
public static class OursSide
{
    public static ISide? Create() => null;
}
