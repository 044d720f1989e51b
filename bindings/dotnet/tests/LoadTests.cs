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
        new object[] { "ffi_vorc_teleport_contract_version", 1u, "no such export" },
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
            var at = contracts.FindIndex(c => c.Key == ns);
            if (at < 0) contracts.Add(new(ns, expected));
            else contracts[at] = new(ns, expected);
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
    public void EveryChecksumIsCompared()
    {
        var checksums = Expected.Checksums.ToList();
        Assert.NotEmpty(checksums);
        for (int i = 0; i < checksums.Count; i++)
        {
            var (export, found) = checksums[i];
            var changed = checksums.ToList();
            var expected = (ushort)(found + 1);
            changed[i] = new(export, expected);
            var e = Assert.Throws<VorcLoadException>(() => Library.Open(LibraryFile, Expected.ContractVersions, changed));
            Assert.Equal($"{LibraryFile} does not match this binding: {export} expected {expected}, found {found}", e.Message);
        }
    }

    /// <summary>vorc_checksum_method_client_get_shot_delay for Client.GetShotDelayAsync.</summary>
    private static string ChecksumOf(string kind, Type type, string member)
    {
        var snake = string.Concat(member.Select((c, i) => char.IsUpper(c) && i > 0 ? "_" + char.ToLowerInvariant(c) : char.ToLowerInvariant(c).ToString()));
        return $"vorc_checksum_{kind}_{type.Name.ToLowerInvariant()}_{snake}";
    }

    [Fact]
    public void EveryConstructorAndMethodHasItsChecksumCompared()
    {
        var objects = typeof(VorcObject).Assembly.GetTypes().Where(t => t.IsPublic && t.IsSubclassOf(typeof(VorcObject)));
        var callables = objects.SelectMany(t =>
            t.GetConstructors().Select(_ => ChecksumOf("constructor", t, "New")).Concat(
            t.GetMethods(System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.DeclaredOnly)
                .Where(m => !m.IsSpecialName && m.Name != "GetAsyncEnumerator")
                .Select(m => ChecksumOf("method", t, m.Name.EndsWith("Async") ? m.Name[..^"Async".Length] : m.Name))));
        Assert.Equal(callables.OrderBy(n => n), Expected.Checksums.Select(c => c.Key).OrderBy(n => n));
    }

    [Fact]
    public void AFileThatIsNoLibraryIsRefused()
    {
        var e = Assert.Throws<VorcLoadException>(() =>
            Library.Open("/nonexistent/libvorc.so", Expected.ContractVersions, Expected.Checksums));
        Assert.StartsWith("cannot load /nonexistent/libvorc.so", e.Message);
    }
}
