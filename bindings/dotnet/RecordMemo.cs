// Sharing decoded records that repeat, such as the device of every event.
//
// Hand-written; generate.py copies it beside the generated sources.
#nullable enable

using System;
using System.Threading;

namespace Vorc
{
    /// <summary>The last few values of one record type that holds text, bytes
    /// or lists, with their encodings. A value whose encoding comes again is
    /// returned again instead of being decoded anew: records are immutable,
    /// and the encoding is self-delimiting, so bytes that begin with a whole
    /// earlier encoding decode to that same value and use exactly its length.
    /// Safe for concurrent readers: each entry is immutable and replaced whole.</summary>
    internal sealed class RecordMemo<T> where T : class
    {
        private const int Size = 8; // a few devices' events interleave

        private sealed class Entry
        {
            internal readonly byte[] Encoded;
            internal readonly T Value;

            internal Entry(byte[] encoded, T value)
            {
                Encoded = encoded; Value = value;
            }
        }

        private readonly Entry?[] _entries = new Entry?[Size];
        private int _next;

        internal T Read(ValueReader reader, Func<ValueReader, T> decode)
        {
            var rest = reader.Rest;
            foreach (var entry in _entries)
            {
                if (entry != null && rest.StartsWith(entry.Encoded))
                {
                    reader.Skip(entry.Encoded.Length);
                    return entry.Value;
                }
            }
            var from = reader.Position;
            var value = decode(reader);
            var slot = (uint)Interlocked.Increment(ref _next) % Size;
            Volatile.Write(ref _entries[slot], new Entry(reader.ReadSince(from).ToArray(), value));
            return value;
        }
    }
}
