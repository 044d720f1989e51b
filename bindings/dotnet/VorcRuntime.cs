// Calling libvorc from .NET: loading and checking the library, buffers and
// call status, object handles, the driving of asynchronous calls, and the
// primitive parts of the value encoding.
//
// Hand-written; generate.py copies it beside the generated Vorc.Generated.cs,
// which describes every export.
#nullable enable

using System;
using System.Buffers.Binary;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;
using System.Threading.Tasks.Sources;

namespace Vorc
{
    // ---- Errors ------------------------------------------------------------

    /// <summary>Base class of every exception this binding raises for the library.</summary>
    public class VorcException : Exception
    {
        public VorcException(string message) : base(message) { }
    }

    /// <summary>A failure the method does not declare (status code 2), with the
    /// library's text; also a result that does not decode.</summary>
    public sealed class VorcInternalException : VorcException
    {
        public VorcInternalException(string message) : base(message) { }
    }

    /// <summary>The library could not be loaded, or it is not the one this
    /// binding was generated for.</summary>
    public sealed class VorcLoadException : VorcException
    {
        public VorcLoadException(string message) : base(message) { }
    }

    // ---- C structures ------------------------------------------------------

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct ByteBuffer
    {
        public ulong Capacity;
        public ulong Len;
        public byte* Data;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct BorrowedBytes
    {
        public int Len;
        public byte* Data;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct CallStatus
    {
        public sbyte Code;
        public ByteBuffer ErrorBuffer;
    }

    internal static class StatusCode
    {
        public const sbyte Success = 0, DeclaredError = 1, UnexpectedError = 2, Cancelled = 3;
    }

    // ---- Loading and checking the library ----------------------------------

    /// <summary>Which libvorc this process uses. The first of: <see cref="Load"/>
    /// before the first call; the environment variable VORC_LIBRARY; "vorc"
    /// resolved as .NET resolves a native library of this assembly (the
    /// application's folder, the runtimes/RID/native folder of the package the
    /// application's deps.json names, then the system's search; the
    /// netstandard2.1 build looks beside this assembly instead, see
    /// VorcRuntime.NetStandard.cs); libvorc.so.0.
    /// Before the first call the library's contract versions and every checksum
    /// are compared with those this binding was generated for.</summary>
    public static unsafe partial class Library
    {
        private static readonly object Gate = new object();
        private static IntPtr _handle;
        private static string? _path;

        /// <summary>The path of the library in use, or null before the first call.</summary>
        public static string? Path => _path;

        /// <summary>Use the library at <paramref name="path"/>: allowed until the
        /// first call; checks it (<see cref="VorcLoadException"/>).</summary>
        public static void Load(string path)
        {
            lock (Gate)
            {
                if (_handle != IntPtr.Zero)
                {
                    if (_path == path) return;
                    throw new InvalidOperationException(
                        $"libvorc is already in use from {_path}; Library.Load must come before the first call");
                }
                _handle = Open(path, Expected.ContractVersions, Expected.Checksums);
                _path = path;
            }
        }

        internal static IntPtr Handle
        {
            get
            {
                var h = Volatile.Read(ref _handle);
                return h != IntPtr.Zero ? h : Find();
            }
        }

        private static IntPtr Find()
        {
            lock (Gate)
            {
                if (_handle != IntPtr.Zero) return _handle;
                var env = Environment.GetEnvironmentVariable("VORC_LIBRARY");
                IntPtr handle;
                string path;
                if (!string.IsNullOrEmpty(env))
                {
                    path = env;
                    handle = Open(path, Expected.ContractVersions, Expected.Checksums);
                }
                else
                {
                    if (!TryLoadByName(out var loaded, out path))
                        throw new VorcLoadException(
                            "libvorc not found: call Library.Load(path), set VORC_LIBRARY, " +
                            "or reference the Vorc package (runtimes/RID/native)");
                    handle = Check(loaded, path, Expected.ContractVersions, Expected.Checksums);
                }
                _path = path;
                Volatile.Write(ref _handle, handle);
                return handle;
            }
        }

#if NET5_0_OR_GREATER
        /// <summary>"vorc" (libvorc.so, vorc.dll) by the runtime's probing for a
        /// native library of this assembly, else libvorc.so.0 by the system's
        /// search. <paramref name="path"/> is the file, where it is one of the
        /// runtime's native search directories, else the name that loaded.</summary>
        private static bool TryLoadByName(out IntPtr handle, out string path)
        {
            var assembly = typeof(Library).Assembly;
            path = "vorc";
            if (!NativeLibrary.TryLoad("vorc", assembly, null, out handle))
            {
                if (OperatingSystem.IsWindows() ||
                    !NativeLibrary.TryLoad("libvorc.so.0", assembly, null, out handle))
                    return false;
                path = "libvorc.so.0";
                return true;
            }
            // Which file that is: loading it again by path gives the same handle.
            var file = OperatingSystem.IsWindows() ? "vorc.dll" : "libvorc.so";
            var dirs = (AppContext.GetData("NATIVE_DLL_SEARCH_DIRECTORIES") as string ?? "")
                .Split(System.IO.Path.PathSeparator, StringSplitOptions.RemoveEmptyEntries);
            foreach (var dir in dirs)
            {
                var candidate = System.IO.Path.Combine(dir, file);
                if (!System.IO.File.Exists(candidate) || !NativeLibrary.TryLoad(candidate, out var again))
                    continue;
                NativeLibrary.Free(again); // only a second reference
                if (again == handle)
                {
                    path = System.IO.Path.GetFullPath(candidate);
                    break;
                }
            }
            return true;
        }
#endif

        /// <summary>Loads the library at <paramref name="path"/> and compares its
        /// contract versions and checksums with the given ones; the first export
        /// that differs is named, with the value expected and the one found.</summary>
        internal static IntPtr Open(string path, IReadOnlyList<KeyValuePair<string, uint>> contracts,
                                    IReadOnlyList<KeyValuePair<string, ushort>> checksums)
        {
            IntPtr handle;
            try
            {
                handle = NativeLibrary.Load(path);
            }
            catch (Exception e) when (e is DllNotFoundException || e is BadImageFormatException)
            {
                throw new VorcLoadException($"cannot load {path}: {e.Message}");
            }
            return Check(handle, path, contracts, checksums);
        }

        /// <summary>Compares the contract versions and checksums of the loaded
        /// <paramref name="handle"/> with the given ones.</summary>
        private static IntPtr Check(IntPtr handle, string path, IReadOnlyList<KeyValuePair<string, uint>> contracts,
                                    IReadOnlyList<KeyValuePair<string, ushort>> checksums)
        {
            foreach (var (ns, expected) in contracts)
            {
                var name = $"ffi_{ns}_contract_version";
                var found = NativeLibrary.TryGetExport(handle, name, out var fn)
                    ? ((delegate* unmanaged[Cdecl]<uint>)fn)().ToString() : "no such export";
                if (found != expected.ToString()) throw Mismatch(path, name, expected, found);
            }
            foreach (var (name, expected) in checksums)
            {
                var found = NativeLibrary.TryGetExport(handle, name, out var fn)
                    ? ((delegate* unmanaged[Cdecl]<ushort>)fn)().ToString() : "no such export";
                if (found != expected.ToString()) throw Mismatch(path, name, expected, found);
            }
            return handle;
        }

        private static VorcLoadException Mismatch(string path, string export, object expected, string found) =>
            new VorcLoadException($"{path} does not match this binding: {export} expected {expected}, found {found}");

        /// <summary>The address of an export of the library in use (loading and
        /// checking it first).</summary>
        internal static IntPtr Export(string name) => NativeLibrary.GetExport(Handle, name);
    }

    // ---- Buffers and status ------------------------------------------------

    internal static unsafe class Native
    {
        private static delegate* unmanaged[Cdecl]<ByteBuffer, CallStatus*, void> _bufferFree;
        private static delegate* unmanaged[Cdecl]<BorrowedBytes, CallStatus*, ByteBuffer> _bufferFromBytes;

        private static delegate* unmanaged[Cdecl]<ByteBuffer, CallStatus*, void> BufferFree =>
            _bufferFree != null ? _bufferFree
            : _bufferFree = (delegate* unmanaged[Cdecl]<ByteBuffer, CallStatus*, void>)Library.Export("ffi_vorc_buffer_free");

        private static delegate* unmanaged[Cdecl]<BorrowedBytes, CallStatus*, ByteBuffer> BufferFromBytes =>
            _bufferFromBytes != null ? _bufferFromBytes
            : _bufferFromBytes = (delegate* unmanaged[Cdecl]<BorrowedBytes, CallStatus*, ByteBuffer>)
                Library.Export("ffi_vorc_buffer_from_bytes");

        /// <summary>A library buffer holding a copy of <paramref name="data"/>; the
        /// call it is passed to consumes it.</summary>
        internal static ByteBuffer ToBuffer(byte[] data)
        {
            var status = new CallStatus();
            ByteBuffer buffer;
            fixed (byte* p = data)
                buffer = BufferFromBytes(new BorrowedBytes { Len = data.Length, Data = p }, &status);
            if (status.Code != StatusCode.Success)
                throw new VorcInternalException("ffi_vorc_buffer_from_bytes: " + Encoding.UTF8.GetString(Take(status.ErrorBuffer)));
            return buffer;
        }

        /// <summary>Gives a library buffer back; an empty one (nothing
        /// allocated, maybe a placeholder address) needs no call.</summary>
        internal static void FreeBuffer(ByteBuffer buffer)
        {
            if (buffer.Capacity == 0 && buffer.Len == 0) return;
            var status = new CallStatus();
            BufferFree(buffer, &status);
        }

        /// <summary>Copies a library buffer and frees it.</summary>
        internal static byte[] Take(ByteBuffer buffer)
        {
            // An empty buffer may carry a placeholder address: test the length.
            var data = buffer.Len == 0 ? Array.Empty<byte>() : new ReadOnlySpan<byte>(buffer.Data, checked((int)buffer.Len)).ToArray();
            FreeBuffer(buffer);
            return data;
        }

        /// <summary>The bare UTF-8 text of a library buffer, which is freed.</summary>
        internal static string TakeString(ByteBuffer buffer)
        {
            try
            {
                return buffer.Len == 0 ? "" : Encoding.UTF8.GetString(buffer.Data, checked((int)buffer.Len));
            }
            finally
            {
                FreeBuffer(buffer);
            }
        }

        /// <summary>Frees the buffers made for a call that did not happen.</summary>
        internal static void FreeAll(ReadOnlySpan<ByteBuffer> buffers)
        {
            foreach (var b in buffers) FreeBuffer(b);
        }
    }

    /// <summary>How a call ended: the status code, the result (an integer of its
    /// family, or the library's buffer, still to be decoded and freed by
    /// <see cref="Lift"/> or <see cref="TakeString"/>), the error payload.</summary>
    internal readonly struct Outcome
    {
        public readonly sbyte Code;
        public readonly ulong Integer;
        public readonly ByteBuffer Buffer;
        public readonly byte[]? Error;
        public readonly bool Disposed; // the owner was disposed while the call was pending

        public Outcome(sbyte code, ulong integer, ByteBuffer buffer, byte[]? error, bool disposed)
        {
            Code = code; Integer = integer; Buffer = buffer; Error = error; Disposed = disposed;
        }

        /// <summary>This outcome of a call whose owner was disposed while it was pending.</summary>
        public Outcome AsDisposed() => new Outcome(Code, Integer, Buffer, Error, true);

        internal static unsafe Outcome Of(in CallStatus status, ulong integer, ByteBuffer buffer = default) =>
            new Outcome(status.Code, integer, buffer,
                        status.Code == StatusCode.Success ? null : Native.Take(status.ErrorBuffer), false);

        /// <summary>The result decoded straight from the library's buffer, which is freed.</summary>
        public T Lift<T>(Func<ValueReader, T> read, string what) => ValueReader.Lift(Buffer, read, what);

        /// <summary>The result's bare UTF-8 text; the buffer is freed.</summary>
        public string TakeString() => Native.TakeString(Buffer);

        /// <summary>Throws the exception for a status other than success:
        /// <paramref name="declared"/> turns a code-1 payload into the declared
        /// error.</summary>
        public void ThrowIfFailed(Func<byte[], Exception>? declared, string what, CancellationToken token = default)
        {
            switch (Code)
            {
                case StatusCode.Success:
                    return;
                case StatusCode.DeclaredError when declared != null:
                    throw declared(Error!);
                case StatusCode.UnexpectedError:
                    throw new VorcInternalException(Encoding.UTF8.GetString(Error!));
                case StatusCode.Cancelled when Disposed:
                    throw new ObjectDisposedException(what, $"{what}: the object was disposed while the call was pending");
                case StatusCode.Cancelled:
                    throw new OperationCanceledException(token);
                default:
                    throw new VorcInternalException($"call status {Code} with {Error?.Length ?? 0} byte(s)");
            }
        }
    }

    // ---- Objects -----------------------------------------------------------

    /// <summary>One reference to a library object. The 64-bit handle is kept in a
    /// field of its own (the handle table's values do not fit an IntPtr on a
    /// 32-bit process); SafeHandle's own field only says open (1) or not (0), and
    /// its reference count keeps a call's clone from racing a dispose.</summary>
    internal sealed unsafe class VorcHandle : SafeHandle
    {
        private readonly ulong _value;
        private readonly string _clone;
        private readonly delegate* unmanaged[Cdecl]<ulong, CallStatus*, ulong> _cloneFn;
        private readonly delegate* unmanaged[Cdecl]<ulong, CallStatus*, void> _freeFn;

        internal VorcHandle(ulong value, string cloneExport, string freeExport) : base(IntPtr.Zero, true)
        {
            _value = value;
            _clone = cloneExport;
            // Resolved here, once per object: a call or an item clones the handle.
            _cloneFn = (delegate* unmanaged[Cdecl]<ulong, CallStatus*, ulong>)Library.Export(cloneExport);
            _freeFn = (delegate* unmanaged[Cdecl]<ulong, CallStatus*, void>)Library.Export(freeExport);
            SetHandle((IntPtr)1);
        }

        public override bool IsInvalid => handle == IntPtr.Zero;

        protected override bool ReleaseHandle()
        {
            var status = new CallStatus();
            _freeFn(_value, &status);
            if (status.Code != StatusCode.Success) Native.Take(status.ErrorBuffer);
            return true;
        }

        /// <summary>A new reference for a call, which consumes it
        /// (ObjectDisposedException once disposed).</summary>
        internal ulong CloneForCall()
        {
            bool added = false;
            try
            {
                DangerousAddRef(ref added);
                var status = new CallStatus();
                var clone = _cloneFn(_value, &status);
                if (status.Code != StatusCode.Success)
                    Outcome.Of(status, 0).ThrowIfFailed(null, _clone);
                return clone;
            }
            finally
            {
                if (added) DangerousRelease();
            }
        }
    }

    /// <summary>A library object: Dispose (or DisposeAsync, or the finalizer)
    /// gives its reference up; calls pending on it end first, with
    /// ObjectDisposedException.</summary>
    public abstract class VorcObject : IDisposable, IAsyncDisposable
    {
        internal readonly VorcHandle Handle;

        private protected VorcObject(ulong handle, string cloneExport, string freeExport)
        {
            Handle = new VorcHandle(handle, cloneExport, freeExport);
        }

        public bool IsDisposed => Handle.IsClosed;

        public void Dispose()
        {
            if (Handle.IsClosed) return;
            // Pending calls hold references of their own: end them, so that
            // giving this one up releases the object (and ends its hub calls).
            Calls.EndCallsOf(this);
            Handle.Dispose();
        }

        public ValueTask DisposeAsync()
        {
            Dispose();
            return default;
        }

        public override string ToString() => $"{GetType().Name}({(IsDisposed ? "disposed" : "open")})";
    }

    // ---- Asynchronous calls ------------------------------------------------

    /// <summary>poll, cancel, complete and free of one result family.</summary>
    internal sealed unsafe class Family
    {
        private readonly string _name;
        private readonly delegate* unmanaged[Cdecl]<ulong, delegate* unmanaged[Cdecl]<ulong, sbyte, void>, ulong, void> _poll;
        private readonly delegate* unmanaged[Cdecl]<ulong, void> _cancel;
        private readonly delegate* unmanaged[Cdecl]<ulong, void> _free;
        private readonly IntPtr _complete;

        private enum Kind : byte { Void, U8, U16, U32, U64, Buffer, Unknown }

        private readonly Kind _kind;

        private Family(string ns, string name)
        {
            _name = name;
            _kind = name switch
            {
                "void" => Kind.Void, "u8" => Kind.U8, "u16" => Kind.U16, "u32" => Kind.U32,
                "u64" => Kind.U64, "buffer" => Kind.Buffer, _ => Kind.Unknown,
            };
            var prefix = $"ffi_{ns}_future_";
            _poll = (delegate* unmanaged[Cdecl]<ulong, delegate* unmanaged[Cdecl]<ulong, sbyte, void>, ulong, void>)
                Library.Export(prefix + "poll_" + name);
            _cancel = (delegate* unmanaged[Cdecl]<ulong, void>)Library.Export(prefix + "cancel_" + name);
            _free = (delegate* unmanaged[Cdecl]<ulong, void>)Library.Export(prefix + "free_" + name);
            _complete = Library.Export(prefix + "complete_" + name);
        }

        private static readonly ConcurrentDictionary<(string Ns, string Name), Family> Known =
            new ConcurrentDictionary<(string Ns, string Name), Family>();

        /// <summary>The family <paramref name="name"/> of namespace <paramref name="ns"/>,
        /// its exports resolved on first use; allocates nothing after that.</summary>
        internal static Family Of(string ns, string name) =>
            Known.GetOrAdd((ns, name), static key => new Family(key.Ns, key.Name));

#if NET5_0_OR_GREATER
        internal void Poll(ulong call, ulong key) => _poll(call, &Calls.Continuation, key);
#else
        internal void Poll(ulong call, ulong key) => _poll(call, Continuations.Pointer, key);
#endif
        internal void Cancel(ulong call) => _cancel(call);
        internal void Free(ulong call) => _free(call);

        internal Outcome Complete(ulong call)
        {
            var status = new CallStatus();
            switch (_kind)
            {
                case Kind.Void:
                    ((delegate* unmanaged[Cdecl]<ulong, CallStatus*, void>)_complete)(call, &status);
                    return Outcome.Of(status, 0);
                case Kind.U8:
                    return Outcome.Of(status, ((delegate* unmanaged[Cdecl]<ulong, CallStatus*, byte>)_complete)(call, &status));
                case Kind.U16:
                    return Outcome.Of(status, ((delegate* unmanaged[Cdecl]<ulong, CallStatus*, ushort>)_complete)(call, &status));
                case Kind.U32:
                    return Outcome.Of(status, ((delegate* unmanaged[Cdecl]<ulong, CallStatus*, uint>)_complete)(call, &status));
                case Kind.U64:
                    return Outcome.Of(status, ((delegate* unmanaged[Cdecl]<ulong, CallStatus*, ulong>)_complete)(call, &status));
                case Kind.Buffer:
                {
                    var buffer = ((delegate* unmanaged[Cdecl]<ulong, CallStatus*, ByteBuffer>)_complete)(call, &status);
                    // The arguments are evaluated in order: the status is read after the call.
                    return Outcome.Of(status, 0, status.Code == StatusCode.Success ? buffer : default);
                }
                default:
                    throw new VorcInternalException($"no result family {_name}");
            }
        }
    }

    /// <summary>What the static continuation can reach: registered in
    /// <see cref="Calls"/> under a key of its own while a poll may be
    /// outstanding, unregistered before its future is freed.</summary>
    internal abstract class Pending
    {
        private ulong _key;
        internal readonly VorcObject? Owner;
        internal volatile bool Disposed; // the owner was disposed while this was registered

        private protected Pending(VorcObject? owner)
        {
            Owner = owner;
        }

        /// <summary>The key of the current registration (set by Calls.Register).</summary>
        internal ulong Key
        {
            get => Volatile.Read(ref _key);
            set => Volatile.Write(ref _key, value);
        }

        /// <summary>The continuation's poll result, on the library's thread or
        /// inside a poll or cancel; must not call into the library.</summary>
        internal abstract void Signal(sbyte poll);

        /// <summary>Cancels the current future; harmless once it is freed.</summary>
        internal abstract void Cancel();
    }

    /// <summary>One pending call: its future, who it runs on, and the one
    /// completion its polls reuse. Each poll is armed before it starts; the
    /// first continuation after that completes it, later ones are ignored
    /// until the next poll is armed. Continuations run asynchronously, never
    /// on the thread that completes the poll.</summary>
    internal sealed class PendingCall : Pending, IValueTaskSource<sbyte>
    {
        internal readonly ulong Future;
        internal readonly Family Family;
        private ManualResetValueTaskSourceCore<sbyte> _signal;
        private int _armed;

        internal PendingCall(ulong future, Family family, VorcObject? owner) : base(owner)
        {
            Future = future; Family = family;
            _signal.RunContinuationsAsynchronously = true;
        }

        internal override void Cancel() => Family.Cancel(Future);

        /// <summary>Readies the completion of the next poll (the previous one's
        /// result has been taken).</summary>
        internal ValueTask<sbyte> Arm()
        {
            _signal.Reset();
            Volatile.Write(ref _armed, 1);
            return new ValueTask<sbyte>(this, _signal.Version);
        }

        /// <summary>Completes the armed poll with <paramref name="poll"/>; does
        /// nothing when none is armed.</summary>
        internal override void Signal(sbyte poll)
        {
            if (Interlocked.Exchange(ref _armed, 0) == 1) _signal.SetResult(poll);
        }

        sbyte IValueTaskSource<sbyte>.GetResult(short token) => _signal.GetResult(token);
        ValueTaskSourceStatus IValueTaskSource<sbyte>.GetStatus(short token) => _signal.GetStatus(token);
        void IValueTaskSource<sbyte>.OnCompleted(Action<object?> continuation, object? state, short token,
                                                 ValueTaskSourceOnCompletedFlags flags) =>
            _signal.OnCompleted(continuation, state, token, flags);
    }

    /// <summary>The driver of asynchronous calls. Every future is polled with one
    /// static continuation, an [UnmanagedCallersOnly] function; its callback
    /// data is a key into the table of pending calls, never a GC handle or a
    /// pointer to a managed object. The continuation only signals the call
    /// (its awaiting code runs asynchronously, never on the library's thread
    /// or inside a poll); the call polls again on Wake and completes and frees
    /// the future on Ready. Cancelling the token cancels the future; the call
    /// then completes (with code 3 unless it had already finished) and is freed.
    ///
    /// The table is an array of slots: a key is the slot's index in its low 32
    /// bits and a registration number in its high ones, so a late continuation
    /// for an earlier registration of the slot finds another key and is
    /// ignored. Registering and unregistering take a lock and allocate nothing
    /// (but when the table grows); the continuation reads without a lock.</summary>
    internal static class Calls
    {
        internal const sbyte Ready = 0, Wake = 1;

        private static readonly object Gate = new object();
        private static Pending?[] _slots = new Pending?[64]; // replaced, never shrunk, when full
        private static int[] _free = new int[64];             // free slot indexes below _used [guarded by Gate]
        private static int _freeCount, _used, _count;        // [guarded by Gate]
        private static uint _registrations;                   // [guarded by Gate]

        internal static int PendingCount
        {
            get { lock (Gate) return _count; }
        }

        internal static void Register(Pending call)
        {
            lock (Gate)
            {
                int index;
                if (_freeCount > 0)
                {
                    index = _free[--_freeCount];
                }
                else
                {
                    if (_used == _slots.Length)
                    {
                        var slots = new Pending?[_slots.Length * 2];
                        Array.Copy(_slots, slots, _used);
                        _free = new int[slots.Length];
                        Volatile.Write(ref _slots, slots);
                    }
                    index = _used++;
                }
                call.Key = ((ulong)++_registrations << 32) | (uint)index;
                Volatile.Write(ref _slots[index], call);
                _count++;
            }
        }

        internal static void Unregister(Pending call)
        {
            lock (Gate)
            {
                var index = (int)(uint)call.Key;
                if (!ReferenceEquals(_slots[index], call)) return;
                _slots[index] = null;
                _free[_freeCount++] = index;
                _count--;
            }
        }

#if NET5_0_OR_GREATER
        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
#else
        [MonoPInvokeCallback(typeof(ContinuationFunction))]
#endif
        internal static void Continuation(ulong key, sbyte poll)
        {
            // Runs inside a poll or cancel on the caller's thread, or on the
            // library's runtime thread; nothing may escape into native code.
            try
            {
                var slots = Volatile.Read(ref _slots);
                var index = (uint)key;
                if (index >= (uint)slots.Length) return;
                var call = Volatile.Read(ref slots[index]);
                if (call != null && call.Key == key) call.Signal(poll);
            }
            catch
            {
            }
        }

        /// <summary>Drives the future <paramref name="future"/> to its end, collects
        /// its outcome (the future is freed whatever happens) and gives it to
        /// <paramref name="finish"/>.</summary>
        internal static async Task<T> RunAsync<T>(ulong future, Family family, VorcObject? owner,
                                                  Func<Outcome, CancellationToken, T> finish, CancellationToken token)
        {
            var call = new PendingCall(future, family, owner);
            Register(call);
            CancellationTokenRegistration registration = default;
            try
            {
                if (token.CanBeCanceled)
                    registration = token.Register(static state => ((PendingCall)state!).Cancel(), call);
                while (true)
                {
                    var signal = call.Arm();
                    family.Poll(future, call.Key);
                    if (await signal.ConfigureAwait(false) == Ready) break;
                }
            }
            finally
            {
                // Dispose waits for a cancel that is running: none comes after the free.
                registration.Dispose();
                Unregister(call);
            }
            Outcome outcome;
            try
            {
                outcome = family.Complete(future);
            }
            finally
            {
                family.Free(future);
            }
            if (call.Disposed && outcome.Code == StatusCode.Cancelled) outcome = outcome.AsDisposed();
            return finish(outcome, token);
        }

        /// <summary>Ends the pending calls made on <paramref name="owner"/>: each is
        /// cancelled and its awaiter gets ObjectDisposedException. Safe at any
        /// moment: a freed future is never reused, and cancelling one does nothing.</summary>
        internal static void EndCallsOf(VorcObject owner)
        {
            List<Pending>? ending = null;
            lock (Gate)
            {
                for (int i = 0; i < _used; i++)
                {
                    var call = _slots[i];
                    if (call != null && ReferenceEquals(call.Owner, owner)) (ending ??= new List<Pending>()).Add(call);
                }
            }
            if (ending == null) return;
            foreach (var call in ending)
            {
                call.Disposed = true;
                call.Cancel();
            }
        }
    }

    // ---- Value encoding: the primitive parts (big-endian, counts as i32) ----

    /// <summary>Bytes of the library that are not a value of the expected type.</summary>
    internal sealed class DecodeException : Exception
    {
        public DecodeException(string message) : base(message) { }
    }

    /// <summary>Writes the value encoding of arguments.</summary>
    public sealed class ValueWriter
    {
        private static readonly UTF8Encoding StrictUtf8 = new UTF8Encoding(false, true);
        private byte[] _data = new byte[64];
        private int _length;

        public ReadOnlySpan<byte> Written => _data.AsSpan(0, _length);
        public byte[] ToArray() => _data.AsSpan(0, _length).ToArray();

        private Span<byte> Grow(int n)
        {
            if (_length + n > _data.Length)
                Array.Resize(ref _data, Math.Max(_data.Length * 2, _length + n));
            var span = _data.AsSpan(_length, n);
            _length += n;
            return span;
        }

        public void U8(byte v) => Grow(1)[0] = v;
        public void U16(ushort v) => BinaryPrimitives.WriteUInt16BigEndian(Grow(2), v);
        public void U32(uint v) => BinaryPrimitives.WriteUInt32BigEndian(Grow(4), v);
        public void U64(ulong v) => BinaryPrimitives.WriteUInt64BigEndian(Grow(8), v);
        public void I32(int v) => BinaryPrimitives.WriteInt32BigEndian(Grow(4), v);
        public void F32(float v) => BinaryPrimitives.WriteInt32BigEndian(Grow(4), BitConverter.SingleToInt32Bits(v));
        public void Bool(bool v) => Grow(1)[0] = v ? (byte)1 : (byte)0;
        public void Tag(bool present) => Grow(1)[0] = present ? (byte)1 : (byte)0;

        public void Count(int n, string where)
        {
            if (n < 0) throw new ArgumentException($"{where}: negative count {n}");
            I32(n);
        }

        public void Bytes(ReadOnlyMemory<byte> v, string where)
        {
            Count(v.Length, where);
            v.Span.CopyTo(Grow(v.Length));
        }

        public void String(string v, string where)
        {
            if (v is null) throw new ArgumentNullException(where);
            byte[] data;
            try
            {
                data = StrictUtf8.GetBytes(v);
            }
            catch (EncoderFallbackException e)
            {
                throw new ArgumentException($"{where}: not encodable as UTF-8: {e.Message}", where);
            }
            Count(data.Length, where);
            data.CopyTo(Grow(data.Length));
        }

        public static T NotNull<T>(T? v, string where) where T : class =>
            v ?? throw new ArgumentNullException(where, $"{where} is null");
    }

    /// <summary>Reads the value encoding of results and errors.</summary>
    public sealed unsafe class ValueReader
    {
        private static readonly UTF8Encoding StrictUtf8 = new UTF8Encoding(false, true);
        [ThreadStatic] private static ValueReader? _ofThread; // reused for the library's buffers
        private byte[]? _data;
        private byte* _native; // when _data is null: the library's buffer, alive while reading
        private int _length;
        private int _pos;

        public ValueReader(byte[] data)
        {
            _data = data ?? throw new ArgumentNullException(nameof(data));
            _length = data.Length;
        }

        private ValueReader(byte* data, int length)
        {
            _native = data;
            _length = length;
        }

        /// <summary>This thread's reader, set to the library's buffer at
        /// <paramref name="data"/>. Decoding never nests, so one per thread is enough.</summary>
        private static ValueReader OfThread(byte* data, int length)
        {
            var reader = _ofThread;
            if (reader == null) return _ofThread = new ValueReader(data, length);
            reader._data = null;
            reader._native = data;
            reader._length = length;
            reader._pos = 0;
            return reader;
        }

        public int Remaining => _length - _pos;

        /// <summary>The bytes not read yet.</summary>
        internal ReadOnlySpan<byte> Rest =>
            _data != null ? _data.AsSpan(_pos) : new ReadOnlySpan<byte>(_native + _pos, _length - _pos);

        internal int Position => _pos;

        /// <summary>The bytes read since position <paramref name="from"/>.</summary>
        internal ReadOnlySpan<byte> ReadSince(int from) =>
            _data != null ? _data.AsSpan(from, _pos - from) : new ReadOnlySpan<byte>(_native + from, _pos - from);

        internal void Skip(int count) => Take(count);

        private ReadOnlySpan<byte> Take(int n)
        {
            if (n > _length - _pos)
                throw new DecodeException($"not enough bytes remaining in buffer ({_length - _pos} < {n})");
            var span = _data != null ? _data.AsSpan(_pos, n) : new ReadOnlySpan<byte>(_native + _pos, n);
            _pos += n;
            return span;
        }

        public byte U8() => Take(1)[0];
        public ushort U16() => BinaryPrimitives.ReadUInt16BigEndian(Take(2));
        public uint U32() => BinaryPrimitives.ReadUInt32BigEndian(Take(4));
        public ulong U64() => BinaryPrimitives.ReadUInt64BigEndian(Take(8));
        public int I32() => BinaryPrimitives.ReadInt32BigEndian(Take(4));
        public float F32() => BitConverter.Int32BitsToSingle(BinaryPrimitives.ReadInt32BigEndian(Take(4)));

        public bool Bool()
        {
            var b = U8();
            if (b > 1) throw new DecodeException("unexpected byte for Boolean");
            return b == 1;
        }

        public bool Tag()
        {
            var b = U8();
            if (b > 1) throw new DecodeException($"unexpected tag byte for Option: {b}");
            return b == 1;
        }

        public int Count()
        {
            var n = I32();
            if (n < 0) throw new DecodeException("out of range integral type conversion attempted");
            return n;
        }

        public ReadOnlyMemory<byte> Bytes() => Take(Count()).ToArray();

        public string String() => StrictUtf8.GetString(Take(Count()));

        public static Exception BadEnum(string name, int n) => new DecodeException($"Invalid {name} enum value: {n}");

        /// <summary>One whole value of a buffer, every byte used.</summary>
        public static T Lift<T>(byte[] data, Func<ValueReader, T> read, string what) =>
            Decode(new ValueReader(data), read, what);

        /// <summary>One whole value of a library buffer, read in place (nothing
        /// of it is kept); the buffer is freed.</summary>
        internal static T Lift<T>(ByteBuffer buffer, Func<ValueReader, T> read, string what)
        {
            try
            {
                // An empty buffer may carry a placeholder address: test the length.
                var reader = buffer.Len == 0 ? new ValueReader(Array.Empty<byte>())
                    : OfThread(buffer.Data, checked((int)buffer.Len));
                return Decode(reader, read, what);
            }
            finally
            {
                Native.FreeBuffer(buffer);
            }
        }

        private static T Decode<T>(ValueReader reader, Func<ValueReader, T> read, string what)
        {
            T value;
            try
            {
                value = read(reader);
            }
            catch (Exception e) when (e is DecodeException || e is DecoderFallbackException)
            {
                throw new VorcInternalException($"cannot decode the {what} from the library: {e.Message}");
            }
            if (reader.Remaining != 0)
                throw new VorcInternalException($"cannot decode the {what} from the library: {reader.Remaining} byte(s) left over");
            return value;
        }
    }

    /// <summary>Value equality of the list and byte members of records.</summary>
    public static class Values
    {
        public static bool ListEquals<T>(IReadOnlyList<T>? a, IReadOnlyList<T>? b)
        {
            if (ReferenceEquals(a, b)) return true;
            if (a is null || b is null || a.Count != b.Count) return false;
            var eq = EqualityComparer<T>.Default;
            for (int i = 0; i < a.Count; i++)
                if (!eq.Equals(a[i], b[i])) return false;
            return true;
        }

        public static int ListHash<T>(IReadOnlyList<T>? a)
        {
            if (a is null) return 0;
            var hash = new HashCode();
            foreach (var item in a) hash.Add(item);
            return hash.ToHashCode();
        }

        public static bool BytesEqual(ReadOnlyMemory<byte> a, ReadOnlyMemory<byte> b) => a.Span.SequenceEqual(b.Span);

        public static int BytesHash(ReadOnlyMemory<byte> a)
        {
            var hash = new HashCode();
#if NET5_0_OR_GREATER
            hash.AddBytes(a.Span);
#else
            foreach (var b in a.Span) hash.Add(b);
#endif
            return hash.ToHashCode();
        }

        public static bool OptionalBytesEqual(ReadOnlyMemory<byte>? a, ReadOnlyMemory<byte>? b) =>
            a.HasValue == b.HasValue && (!a.HasValue || BytesEqual(a.Value, b!.Value));

        public static int OptionalBytesHash(ReadOnlyMemory<byte>? a) => a.HasValue ? BytesHash(a.Value) : 0;
    }
}
