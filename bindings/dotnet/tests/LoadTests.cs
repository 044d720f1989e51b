// The library is checked before its first call: every contract version and
// checksum the binding was generated with, the first difference named.
using System;
using System.Collections.Generic;
using System.Linq;
using Xunit;

namespace Vorc.Tests;

public class LoadTests
{
    private static string LibraryFile =>
        Environment.GetEnvironmentVariable("VORC_LIBRARY") ?? throw new InvalidOperationException("set VORC_LIBRARY");

    [Fact]
    public void TheGeneratedExpectationsMatchTheLibraryInUse()
    {
        using (new TrackingHistory(1)) { }
        Assert.Equal(LibraryFile, Library.Path);
        Library.Open(LibraryFile, Expected.ContractVersions, Expected.Checksums);
        Library.Load(LibraryFile); // the same path again: allowed
        Assert.Throws<InvalidOperationException>(() => Library.Load(LibraryFile + ".other"));
    }

    public static IEnumerable<object[]> Mismatches() => new[]
    {
        // (the export whose expected value is changed, the value expected, the value found)
        new object[] { "ffi_vorc_contract_version", 29u, "30" },
        new object[] { "ffi_vorlin_hub_common_contract_version", 31u, "30" },
        new object[] { "vorc_checksum_method_client_zero", 1u, null! },
        new object[] { "vorc_checksum_constructor_trackinghistory_new", 2u, null! },
        new object[] { "vorc_checksum_method_client_teleport", 3u, "no such export" },
    };

    [Theory]
    [MemberData(nameof(Mismatches))]
    public void ALibraryThatDiffersIsRefusedNamingTheExport(string export, uint expected, string? found)
    {
        var contracts = Expected.ContractVersions.ToList();
        var checksums = Expected.Checksums.ToList();
        if (export.EndsWith("_contract_version"))
        {
            var ns = export["ffi_".Length..^"_contract_version".Length];
            contracts[contracts.FindIndex(c => c.Key == ns)] = new(ns, expected);
        }
        else
        {
            var at = checksums.FindIndex(c => c.Key == export);
            if (at < 0) checksums.Add(new(export, (ushort)expected));
            else
            {
                found = checksums[at].Value.ToString();
                checksums[at] = new(export, (ushort)expected);
            }
        }
        var e = Assert.Throws<VorcLoadException>(() => Library.Open(LibraryFile, contracts, checksums));
        Assert.Equal($"{LibraryFile} does not match this binding: {export} expected {expected}, found {found}", e.Message);
    }

    [Fact]
    public void AFileThatIsNoLibraryIsRefused()
    {
        var e = Assert.Throws<VorcLoadException>(() =>
            Library.Open("/nonexistent/libvorc.so", Expected.ContractVersions, Expected.Checksums));
        Assert.StartsWith("cannot load /nonexistent/libvorc.so", e.Message);
    }
}
