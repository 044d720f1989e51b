// The hub's wire format (protobuf), for the request bytes the hub must
// receive and for replies built from bytes it received; and the value
// encoding of results as hex, so that floats compare bit for bit.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace Vorc.Tests;

public static class Wire
{
    public static string Varint(ulong n)
    {
        var sb = new StringBuilder();
        do
        {
            var b = (byte)(n & 0x7F);
            n >>= 7;
            sb.Append((n != 0 ? b | 0x80 : b).ToString("X2"));
        } while (n != 0);
        return sb.ToString();
    }

    /// <summary>A varint field.</summary>
    public static string Vi(int number, ulong n) => Varint((ulong)number << 3) + Varint(n);

    /// <summary>A length-delimited field holding bytes given in hex.</summary>
    public static string Ld(int number, string hex)
    {
        hex = Hex(hex);
        return Varint((ulong)number << 3 | 2) + Varint((ulong)hex.Length / 2) + hex;
    }

    /// <summary>A length-delimited field holding text as UTF-8.</summary>
    public static string Text(int number, string text) => Ld(number, Convert.ToHexString(Encoding.UTF8.GetBytes(text)));

    /// <summary>A 32-bit field, given as the float's big-endian bit pattern in hex.</summary>
    public static string Fx(int number, string bits) =>
        Varint((ulong)number << 3 | 5) + Convert.ToHexString(Convert.FromHexString(bits).Reverse().ToArray());

    /// <summary>Hex without spaces, upper case.</summary>
    public static string Hex(string spaced) => spaced.Replace(" ", "").ToUpperInvariant();

    /// <summary>The top-level fields of a message: (number, wire type, the
    /// varint, or the bytes of a length-delimited or 32-bit field in hex).</summary>
    public static List<(int Number, int Type, ulong Varint, string Bytes)> Fields(string hex)
    {
        var data = Convert.FromHexString(hex);
        var fields = new List<(int, int, ulong, string)>();
        int at = 0;
        ulong ReadVarint()
        {
            ulong value = 0;
            for (int shift = 0; ; shift += 7)
            {
                var b = data[at++];
                value |= (ulong)(b & 0x7F) << shift;
                if (b < 0x80) return value;
            }
        }
        while (at < data.Length)
        {
            var key = ReadVarint();
            int number = (int)(key >> 3), type = (int)(key & 7);
            switch (type)
            {
                case 0:
                    fields.Add((number, type, ReadVarint(), ""));
                    break;
                case 2:
                    var n = (int)ReadVarint();
                    fields.Add((number, type, 0, Convert.ToHexString(data, at, n)));
                    at += n;
                    break;
                case 5:
                    fields.Add((number, type, 0, Convert.ToHexString(data, at, 4)));
                    at += 4;
                    break;
                default:
                    throw new FormatException($"wire type {type} at byte {at}");
            }
        }
        return fields;
    }

    /// <summary>The value encoding of a result, in hex: equal hex, equal values,
    /// floats bit for bit (NaN equals NaN, -0 differs from 0).</summary>
    public static string Bits(object? value) => value switch
    {
        null => "null",
        ScreenInfo v => Convert.ToHexString(Codec.Encode(v, Codec.Write_ScreenInfo, "v")),
        Event v => Convert.ToHexString(Codec.Encode(v, Codec.Write_Event, "v")),
        Device v => Convert.ToHexString(Codec.Encode(v, Codec.Write_Device, "v")),
        AccessoryMapEntry v => Convert.ToHexString(Codec.Encode(v, Codec.Write_AccessoryMapEntry, "v")),
        TrackingEvent v => Convert.ToHexString(Codec.Encode(v, Codec.Write_TrackingEvent, "v")),
        Vector2f32 v => Convert.ToHexString(Codec.Encode(v, Codec.Write_Vector2f32, "v")),
        Vector3f32 v => Convert.ToHexString(Codec.Encode(v, Codec.Write_Vector3f32, "v")),
        System.Collections.IEnumerable items and not string =>
            $"[{string.Join(",", items.Cast<object?>().Select(Bits))}]",
        _ => $"{value.GetType().Name}:{value}",
    };
}
