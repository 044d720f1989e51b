// What the netstandard2.1 build (Unity, Mono, IL2CPP) needs in place of the
// .NET 5+ APIs that VorcRuntime.cs uses: the library loaded with dlopen or
// LoadLibraryExW and its exports found with dlsym or GetProcAddress (no
// NativeLibrary); the continuation a delegate created once, kept for the
// process and passed by its reverse P/Invoke thunk (no UnmanagedCallersOnly);
// IsExternalInit for the records' init accessors. Exports are still called
// through unmanaged[Cdecl] function pointers, which the compiler encodes for
// any runtime.
//
// Hand-written; generate.py copies it beside VorcRuntime.cs. Empty on net8.0.
#nullable enable

#if !NET5_0_OR_GREATER
using System;
using System.ComponentModel;
using System.IO;
using System.Runtime.InteropServices;

namespace System.Runtime.CompilerServices
{
    /// <summary>Marks init accessors (records); part of .NET 5 and later.</summary>
    internal static class IsExternalInit
    {
    }
}

namespace Vorc
{
    /// <summary>Tells an ahead-of-time compiler (IL2CPP, Mono's full AOT) that
    /// the method is called from native code through a delegate of the given
    /// type; they recognise the attribute by its name.</summary>
    [AttributeUsage(AttributeTargets.Method)]
    internal sealed class MonoPInvokeCallbackAttribute : Attribute
    {
        public MonoPInvokeCallbackAttribute(Type type)
        {
            Type = type;
        }

        public Type Type { get; }
    }

    /// <summary>The signature of <see cref="Calls.Continuation"/> as native code calls it.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    internal delegate void ContinuationFunction(ulong key, sbyte poll);

    /// <summary>The one continuation every poll passes: a delegate to
    /// <see cref="Calls.Continuation"/>, created once and referenced from a
    /// static field for the life of the process, so its thunk stays valid.</summary>
    internal static unsafe class Continuations
    {
        private static readonly ContinuationFunction Function = Calls.Continuation;

        internal static readonly delegate* unmanaged[Cdecl]<ulong, sbyte, void> Pointer =
            (delegate* unmanaged[Cdecl]<ulong, sbyte, void>)Marshal.GetFunctionPointerForDelegate(Function);
    }

    /// <summary>The part of System.Runtime.InteropServices.NativeLibrary that
    /// VorcRuntime.cs uses, over the system's loader. Within namespace Vorc
    /// this class is the one those calls name.</summary>
    internal static class NativeLibrary
    {
        internal static readonly bool Windows = RuntimeInformation.IsOSPlatform(OSPlatform.Windows);

        /// <summary>Loads <paramref name="path"/> (a path, or a name for the
        /// system's search); DllNotFoundException with the loader's reason.</summary>
        internal static IntPtr Load(string path)
        {
            if (TryOpen(path, out var handle, out var error)) return handle;
            throw new DllNotFoundException(error);
        }

        internal static bool TryLoad(string path, out IntPtr handle) => TryOpen(path, out handle, out _);

        internal static void Free(IntPtr handle)
        {
            if (Windows) Kernel32.FreeLibrary(handle);
            else Dl.Close(handle);
        }

        internal static bool TryGetExport(IntPtr handle, string name, out IntPtr address)
        {
            address = Windows ? Kernel32.GetProcAddress(handle, name) : Dl.Sym(handle, name);
            return address != IntPtr.Zero;
        }

        internal static IntPtr GetExport(IntPtr handle, string name) =>
            TryGetExport(handle, name, out var address) ? address
            : throw new EntryPointNotFoundException($"libvorc has no export {name}");

        private static bool TryOpen(string path, out IntPtr handle, out string error)
        {
            if (Windows)
            {
                // A full path: the library's own dependencies are looked for beside it.
                const uint LoadWithAlteredSearchPath = 0x8;
                handle = Kernel32.LoadLibraryExW(path, IntPtr.Zero,
                                                 System.IO.Path.IsPathRooted(path) ? LoadWithAlteredSearchPath : 0);
                error = handle != IntPtr.Zero ? "" : $"{path}: {new Win32Exception(Marshal.GetLastWin32Error()).Message}";
            }
            else
            {
                handle = Dl.Open(path);
                error = handle != IntPtr.Zero ? "" : Dl.Error() ?? $"{path}: dlopen failed";
            }
            return handle != IntPtr.Zero;
        }

        private static class Kernel32
        {
            [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true, ExactSpelling = true)]
            internal static extern IntPtr LoadLibraryExW(string path, IntPtr file, uint flags);

            [DllImport("kernel32", CharSet = CharSet.Ansi, ExactSpelling = true)]
            internal static extern IntPtr GetProcAddress(IntPtr module, string name);

            [DllImport("kernel32", ExactSpelling = true)]
            internal static extern bool FreeLibrary(IntPtr module);
        }

        /// <summary>dlopen and the rest from glibc's libdl.so.2, else (the
        /// first dlopen tells) from "libdl", for systems whose libdl has no
        /// version in its name.</summary>
        private static class Dl
        {
            private const int RtldLazy = 1; // as the .NET runtime opens libraries
            private static volatile bool _unversioned;

            internal static IntPtr Open(string path)
            {
                if (!_unversioned)
                {
                    try
                    {
                        Glibc.dlerror(); // binds dlerror now and clears a stale error
                        return Glibc.dlopen(path, RtldLazy);
                    }
                    catch (DllNotFoundException)
                    {
                        _unversioned = true;
                    }
                }
                Unversioned.dlerror();
                return Unversioned.dlopen(path, RtldLazy);
            }

            internal static IntPtr Sym(IntPtr handle, string name) =>
                _unversioned ? Unversioned.dlsym(handle, name) : Glibc.dlsym(handle, name);

            internal static void Close(IntPtr handle)
            {
                if (_unversioned) Unversioned.dlclose(handle);
                else Glibc.dlclose(handle);
            }

            /// <summary>The reason the last dlopen on this thread failed.</summary>
            internal static string? Error() =>
                Marshal.PtrToStringAnsi(_unversioned ? Unversioned.dlerror() : Glibc.dlerror());

            private static class Glibc
            {
                [DllImport("libdl.so.2")] internal static extern IntPtr dlopen(string path, int flags);
                [DllImport("libdl.so.2")] internal static extern IntPtr dlsym(IntPtr handle, string name);
                [DllImport("libdl.so.2")] internal static extern int dlclose(IntPtr handle);
                [DllImport("libdl.so.2")] internal static extern IntPtr dlerror();
            }

            private static class Unversioned
            {
                [DllImport("libdl")] internal static extern IntPtr dlopen(string path, int flags);
                [DllImport("libdl")] internal static extern IntPtr dlsym(IntPtr handle, string name);
                [DllImport("libdl")] internal static extern int dlclose(IntPtr handle);
                [DllImport("libdl")] internal static extern IntPtr dlerror();
            }
        }
    }

    public static partial class Library
    {
        /// <summary>libvorc.so (vorc.dll) looked for without the runtime's help
        /// (no deps.json here): beside this assembly, in its runtimes/RID/native
        /// folder, in the runtimes/RID/native folder of the package it came from
        /// (it being lib/netstandard2.1/Vorc.Net.dll there), then beside the
        /// application (its base folder and runtimes/RID/native there); then by
        /// the system's search, as libvorc.so and libvorc.so.0 (vorc.dll). An
        /// assembly without a location (IL2CPP, loaded from bytes) skips the
        /// first three. <paramref name="path"/> is the file, or the name that
        /// loaded.</summary>
        private static bool TryLoadByName(out IntPtr handle, out string path)
        {
            var file = NativeLibrary.Windows ? "vorc.dll" : "libvorc.so";
            var native = System.IO.Path.Combine("runtimes", RuntimeIdentifier(), "native", file);
            var location = typeof(Library).Assembly.Location;
            var candidates = new System.Collections.Generic.List<string>();
            if (!string.IsNullOrEmpty(location))
            {
                var dir = System.IO.Path.GetDirectoryName(location) ?? "";
                candidates.Add(System.IO.Path.Combine(dir, file));
                candidates.Add(System.IO.Path.Combine(dir, native));
                candidates.Add(System.IO.Path.Combine(dir, "..", "..", native));
            }
            var app = AppContext.BaseDirectory;
            if (!string.IsNullOrEmpty(app))
            {
                candidates.Add(System.IO.Path.Combine(app, file));
                candidates.Add(System.IO.Path.Combine(app, native));
            }
            foreach (var candidate in candidates)
            {
                var full = System.IO.Path.GetFullPath(candidate);
                if (!File.Exists(full) || !NativeLibrary.TryLoad(full, out handle)) continue;
                path = full;
                return true;
            }
            foreach (var name in NativeLibrary.Windows ? new[] { file } : new[] { file, "libvorc.so.0" })
            {
                if (NativeLibrary.TryLoad(name, out handle))
                {
                    path = name;
                    return true;
                }
            }
            handle = IntPtr.Zero;
            path = "vorc";
            return false;
        }

        /// <summary>The package's name for this platform: win-x64, linux-arm64, ...</summary>
        private static string RuntimeIdentifier()
        {
            var os = NativeLibrary.Windows ? "win"
                : RuntimeInformation.IsOSPlatform(OSPlatform.OSX) ? "osx" : "linux";
            var arch = RuntimeInformation.ProcessArchitecture switch
            {
                Architecture.X64 => "x64",
                Architecture.X86 => "x86",
                Architecture.Arm64 => "arm64",
                Architecture.Arm => "arm",
                var other => other.ToString().ToLowerInvariant(),
            };
            return os + "-" + arch;
        }
    }
}
#endif
