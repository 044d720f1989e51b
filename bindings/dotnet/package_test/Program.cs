// One call through the Vorc package against the hub on "@vhub.sock", and
// which libvorc it used.
//
//   PackageTest [--load PATH] --expect-library SUFFIX
//
// --load calls Library.Load(PATH) first. Exit status 0 when connect and
// get_device_list succeed and Library.Path ends with SUFFIX; 1 otherwise.
using System;
using System.Threading.Tasks;
using Vorc;

string? load = null, expected = null;
for (var i = 0; i + 1 < args.Length; i += 2)
{
    if (args[i] == "--load") load = args[i + 1];
    else if (args[i] == "--expect-library") expected = args[i + 1];
}
if (expected is null)
{
    Console.Error.WriteLine("usage: PackageTest [--load PATH] --expect-library SUFFIX");
    return 2;
}

try
{
    if (load is not null) Library.Load(load);
    await using var client = new Client();
    await client.ConnectAsync();
    var devices = await client.GetDeviceListAsync();
    Console.WriteLine($"libvorc from {Library.Path}: {devices.Count} device(s)");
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
