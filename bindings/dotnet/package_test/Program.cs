// One call through the Vorc package against the hub on "@vhub.sock", and
// which libvorc it used.
//
//   PackageTest [--load PATH] --expect-library SUFFIX [--expect-framework NAME]
//
// --load calls Library.Load(PATH) first. Exit status 0 when a TrackingHistory
// gives back the event pushed, connect and get_device_list succeed,
// Library.Path ends with SUFFIX and the Vorc assembly was built for the
// framework NAME (as its TargetFramework attribute says, e.g.
// ".NETStandard,Version=v2.1"); 1 otherwise.
using System;
using System.Reflection;
using System.Runtime.Versioning;
using System.Threading.Tasks;
using Vorc;

string? load = null, expected = null, framework = null;
for (var i = 0; i + 1 < args.Length; i += 2)
{
    if (args[i] == "--load") load = args[i + 1];
    else if (args[i] == "--expect-library") expected = args[i + 1];
    else if (args[i] == "--expect-framework") framework = args[i + 1];
}
if (expected is null)
{
    Console.Error.WriteLine("usage: PackageTest [--load PATH] --expect-library SUFFIX [--expect-framework NAME]");
    return 2;
}

var built = typeof(Library).Assembly.GetCustomAttribute<TargetFrameworkAttribute>()?.FrameworkName;
if (framework is not null && built != framework)
{
    Console.Error.WriteLine($"the Vorc assembly is built for {built}, expected {framework}");
    return 1;
}

try
{
    if (load is not null) Library.Load(load);
    using (var history = new TrackingHistory(2))
    {
        var pushed = new TrackingEvent(7, new Vector2f32(0.5f, -1.5f),
            new Pose(new Matrix3f32(1, 0, 0, 0, 1, 0, 0, 0, 1), new Matrix3x1f32(1, 2, 3)), 2.5f, 1);
        history.Push(pushed);
        if (history.Latest() != pushed)
        {
            Console.Error.WriteLine($"TrackingHistory: pushed {pushed}, got {history.Latest()}");
            return 1;
        }
    }
    await using var client = new Client();
    await client.ConnectAsync();
    var devices = await client.GetDeviceListAsync();
    Console.WriteLine($"libvorc from {Library.Path}: {devices.Count} device(s) (Vorc for {built})");
    if (devices.Count == 0)
    {
        Console.Error.WriteLine("get_device_list: the simulator has devices, none came back");
        return 1;
    }
}
catch (VorcException e)
{
    Console.Error.WriteLine($"failed: {e.GetType().Name}: {e.Message}");
    return 1;
}
if (Library.Path is null || !Library.Path.EndsWith(expected, StringComparison.Ordinal))
{
    Console.Error.WriteLine($"libvorc came from {Library.Path}, expected ...{expected}");
    return 1;
}
return 0;
