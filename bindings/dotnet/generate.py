#!/usr/bin/env python3
"""Writes the C# binding (namespace Vorc) from the metadata records of a built libvorc.

    python3 generate.py --library PATH/libvorc.so --out DIR

writes

    DIR/Vorc.Generated.cs   records, enums, errors, objects and their value codecs
    DIR/VorcRuntime.cs,     copies of the hand-written runtime beside this script
    DIR/VorcRuntime.NetStandard.cs (its netstandard2.1 part),
    DIR/StreamEnumerator.cs,
    DIR/RecordMemo.cs
    DIR/Vorc.csproj         a project that builds them (net8.0, netstandard2.1) and packs
                            them with DIR/runtimes/RID/native/* (`make dotnet-package`)

Reading the records, the declaration model and the boundary contract are
bindings/metadata/vorc_metadata.py, shared with the other generators; this
script writes the C#.

Standard library only; Python 3.11.
"""
from __future__ import annotations

import argparse
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "metadata"))

# The hand-written runtime, copied beside the generated sources.
RUNTIME = ("VorcRuntime.cs", "VorcRuntime.NetStandard.cs", "StreamEnumerator.cs", "RecordMemo.cs")

from vorc_metadata import (  # noqa: E402
    CONTRACT_VERSION,
    STREAM_END,
    Callable,
    Enum,
    GenerateError,
    Interface,
    Member,
    Object,
    Record,
    Type,
    build_interface,
    checksum_name,
    declared_errors,
    export_name,
    family,
    object_exports,
    passing,
    read_records,
    stream_next,
)

NS = "global::Vorc."
KEYWORDS = set("""abstract as base bool break byte case catch char checked class const continue
decimal default delegate do double else enum event explicit extern false finally fixed float for
foreach goto if implicit in int interface internal is lock long namespace new null object operator
out override params private protected public readonly ref return sbyte sealed short sizeof
stackalloc static string struct switch this throw true try typeof uint ulong unchecked unsafe
ushort using virtual void volatile while""".split())
PRIMITIVE_CS = {"u8": "byte", "u16": "ushort", "u32": "uint", "u64": "ulong", "f32": "float",
                "bool": "bool", "string": "string", "bytes": "global::System.ReadOnlyMemory<byte>"}
PRIMITIVE_IO = {"u8": "U8", "u16": "U16", "u32": "U32", "u64": "U64", "f32": "F32", "bool": "Bool"}
# The C types of directly passed values and of sync results.
C_TYPES = {"u8": "byte", "u16": "ushort", "u32": "uint", "handle": "ulong", "buffer": "ByteBuffer",
           "void": "void"}
# The minimal encoded size of a fixed primitive (lists check their count against it).
SIZES = {"u8": 1, "u16": 2, "u32": 4, "u64": 8, "f32": 4, "bool": 1, "string": 4, "bytes": 4}


def pascal(name: str) -> str:
    return "".join(p[:1].upper() + p[1:] for p in name.split("_") if p)


def camel(name: str) -> str:
    p = pascal(name)
    p = p[:1].lower() + p[1:]
    return "@" + p if p in KEYWORDS else p


def xml(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def summary(text: str, indent: str) -> list[str]:
    if not text:
        return []
    lines = text.split("\n")
    return [f"{indent}/// <summary>", *(f"{indent}/// {xml(line)}".rstrip() for line in lines),
            f"{indent}/// </summary>"]


class Emitter:
    def __init__(self, iface: Interface, library_name: str):
        self.iface = iface
        self.library_name = library_name
        self.error_enums, self.error_objects = declared_errors(iface)
        self.out: list[str] = []
        self.readers: list[Type] = []
        self.writers: list[Type] = []

    def emit(self, *lines: str) -> None:
        self.out.extend(lines)

    # -- types ------------------------------------------------------------------
    def name_of(self, t: Type) -> str:
        return self.iface.item(t).name

    def key(self, t: Type) -> str:
        if t.kind == "primitive":
            return t.name
        if t.kind in ("optional", "list"):
            return ("opt_" if t.kind == "optional" else "list_") + self.key(t.element)
        return self.name_of(t)

    def is_value_type(self, t: Type) -> bool:
        if t.kind == "primitive":
            return t.name != "string"
        if t.kind == "enum":
            return not self.iface.enums[t.name].has_payloads
        return False

    def cs(self, t: Type) -> str:
        if t.kind == "primitive":
            return PRIMITIVE_CS[t.name]
        if t.kind == "optional":
            return self.cs(t.element) + "?"
        if t.kind == "list":
            return f"global::System.Collections.Generic.IReadOnlyList<{self.cs(t.element)}>"
        if t.kind == "enum" and self.name_of(t) in self.error_enums:
            return NS + self.name_of(t) + "Exception"
        return NS + self.name_of(t)

    def min_size(self, t: Type) -> int:
        if t.kind == "primitive":
            return SIZES[t.name]
        if t.kind == "optional":
            return 1
        if t.kind in ("list", "enum"):
            return 4
        if t.kind == "object":
            return 8
        return sum(self.min_size(f.type) for f in self.iface.records[t.name].fields)

    def need(self, t: Type, into: list[Type]) -> None:
        if t in into:
            return
        into.append(t)
        if t.element is not None:
            self.need(t.element, into)
        elif t.kind == "record":
            for f in self.iface.records[t.name].fields:
                self.need(f.type, into)
        elif t.kind == "enum":
            for v in self.iface.enums[t.name].variants:
                if v.type is not None:
                    self.need(v.type, into)

    def collect(self) -> None:
        # Every record and enum can be read and written (the codec is whole),
        # and whatever the calls need.
        for path, r in self.iface.records.items():
            t = Type("record", path)
            self.need(t, self.readers)
            self.need(t, self.writers)
        for path, e in self.iface.enums.items():
            t = Type("enum", path)
            self.need(t, self.readers)
            if e.name not in self.error_enums:
                self.need(t, self.writers)
        for o in self.iface.objects.values():
            for c in o.constructors + o.methods:
                for a in c.args:
                    if passing(a.type, f"{c.object}.{c.name}") == "buffer":
                        self.need(a.type, self.writers)
                if c.result is not None and passing(c.result, c.name) == "buffer" \
                        and c.result != Type("primitive", "string"):
                    self.need(c.result, self.readers)
                if c.error is not None:
                    self.need(c.error, self.readers)
        for t in self.writers:
            if t.kind == "object":
                raise GenerateError(f"{t} inside an argument: contract {CONTRACT_VERSION} "
                                    "says nothing about the ownership of such a handle")

    # -- equality of records with list or byte members ----------------------------
    def equality(self, t: Type, a: str, b: str) -> str | None:
        """An expression comparing a and b by value, or None where the
        default comparer already does."""
        if t == Type("primitive", "bytes"):
            return f"global::Vorc.Values.BytesEqual({a}, {b})"
        if t.kind == "optional" and t.element == Type("primitive", "bytes"):
            return f"global::Vorc.Values.OptionalBytesEqual({a}, {b})"
        inner = t.element if t.kind == "optional" else t
        if inner.kind == "list":
            if self.equality(inner.element, "x", "y") is not None or inner.element.kind == "list":
                raise GenerateError(f"{t}: lists of lists or of bytes have no value equality here")
            return f"global::Vorc.Values.ListEquals({a}, {b})"
        return None

    def hash(self, t: Type, a: str) -> str:
        if t == Type("primitive", "bytes"):
            return f"global::Vorc.Values.BytesHash({a})"
        if t.kind == "optional" and t.element == Type("primitive", "bytes"):
            return f"global::Vorc.Values.OptionalBytesHash({a})"
        inner = t.element if t.kind == "optional" else t
        if inner.kind == "list":
            return f"global::Vorc.Values.ListHash({a})"
        return a

    def value_members(self, name: str, members: list[tuple[str, Type]], indent: str) -> list[str]:
        """Equals and GetHashCode of a sealed record whose members include lists or bytes."""
        if all(self.equality(t, "a", "b") is None for _, t in members):
            return []
        terms = []
        for prop, t in members:
            custom = self.equality(t, prop, f"other.{prop}")
            terms.append(custom or f"global::System.Collections.Generic.EqualityComparer<{self.cs(t)}>"
                                   f".Default.Equals({prop}, other.{prop})")
        i2 = indent + "    "
        lines = ["", f"{indent}/// <summary>Value equality, lists and bytes compared by content.</summary>",
                 f"{indent}public bool Equals({name}? other) =>",
                 f"{i2}other is not null && ReferenceEquals(this, other) ||",
                 f"{i2}other is not null"]
        lines += [f"{i2}&& {term}" for term in terms]
        lines[-1] += ";"
        lines += ["", f"{indent}public override int GetHashCode()", f"{indent}{{",
                  f"{i2}var hash = new global::System.HashCode();"]
        lines += [f"{i2}hash.Add({self.hash(t, prop)});" for prop, t in members]
        lines += [f"{i2}return hash.ToHashCode();", f"{indent}}}"]
        return lines

    # -- the file ---------------------------------------------------------------
    def generate(self) -> str:
        self.collect()
        iface = self.iface
        self.emit(
            f"// The interface of {self.library_name}, generated from its metadata records by",
            "// bindings/dotnet/generate.py. Do not edit: run the generator again.",
            "#nullable enable",
            "",
            "using System.Threading;",
            "using System.Threading.Tasks;",
            "",
            "namespace Vorc",
            "{",
            "    /// <summary>What this binding was generated for; compared with the library",
            "    /// before its first call.</summary>",
            "    internal static class Expected",
            "    {",
            "        internal static readonly global::System.Collections.Generic.KeyValuePair<string, uint>[] "
            "ContractVersions =",
            "        {",
            *(f'            new("{ns}", {v}),' for ns, v in iface.namespaces.items()),
            "        };",
            "",
            "        internal static readonly global::System.Collections.Generic.KeyValuePair<string, ushort>[] "
            "Checksums =",
            "        {",
            *(f'            new("{checksum_name(c)}", {c.checksum}),'
              for o in iface.objects.values() for c in o.constructors + o.methods),
            "        };",
            "    }",
            "",
        )
        for e in iface.enums.values():
            if e.name in self.error_enums:
                self.emit_error_enum(e)
            elif e.has_payloads:
                self.emit_variant_enum(e)
            else:
                self.emit_plain_enum(e)
        for r in iface.records.values():
            self.emit_record(r)
        for o in iface.objects.values():
            self.emit_object(o)
        self.emit_exports()
        self.emit_codec()
        self.emit("}")
        return "\n".join(self.out) + "\n"

    # -- enums ------------------------------------------------------------------
    def item_docs(self, kind: str, item) -> list[str]:
        text = f"{kind} {item.name} of {item.module}."
        if item.docs:
            text += "\n" + item.docs
        return summary(text, "    ")

    def emit_plain_enum(self, e: Enum) -> None:
        self.emit(*self.item_docs("Enum", e), f"    public enum {e.name}", "    {")
        for i, v in enumerate(e.variants, 1):
            self.emit(*summary(v.docs, "        "), f"        {v.name} = {i},")
        self.emit("    }", "")

    def emit_variant_enum(self, e: Enum) -> None:
        self.emit(*self.item_docs("Enum", e), f"    public abstract record {e.name}", "    {",
                  f"        private {e.name}() {{ }}")
        for v in e.variants:
            self.emit("", *summary(v.docs or f"{e.name} variant {v.name}.", "        "))
            if v.type is None:
                self.emit(f"        public sealed record {v.name}() : {e.name};")
                continue
            members = self.value_members(v.name, [("Value", v.type)], "            ")
            head = f"        public sealed record {v.name}({self.cs(v.type)} Value) : {e.name}"
            self.emit(head + (";" if not members else ""))
            if members:
                self.emit("        {", *members[1:], "        }")
        self.emit("    }", "")

    def emit_error_enum(self, e: Enum) -> None:
        cls = f"{e.name}Exception"
        self.emit(*summary(f"The declared error {e.name} of {e.module}: one exception class a variant."
                           + (f"\n{e.docs}" if e.docs else ""), "    "),
                  f"    public abstract class {cls} : VorcException", "    {",
                  f"        private {cls}(string message) : base(message) {{ }}")
        for v in e.variants:
            self.emit("", *summary(v.docs or f"{e.name} variant {v.name}.", "        "))
            if v.type is None:
                self.emit(f"        public sealed class {v.name} : {cls}", "        {",
                          f'            public {v.name}() : base("{e.name}.{v.name}") {{ }}', "        }")
            else:
                self.emit(f"        public sealed class {v.name} : {cls}", "        {",
                          f"            public {self.cs(v.type)} Value {{ get; }}",
                          "",
                          f"            public {v.name}({self.cs(v.type)} value)"
                          f' : base($"{e.name}.{v.name}: {{value}}") {{ Value = value; }}',
                          "        }")
        self.emit("    }", "")

    # -- records ----------------------------------------------------------------
    def field_name(self, r: Record, f: Member) -> str:
        name = pascal(f.name)
        return name + "Value" if name == r.name else name

    def emit_record(self, r: Record) -> None:
        params = ", ".join(f"{self.cs(f.type)} {self.field_name(r, f)}" for f in r.fields)
        docs = self.item_docs("Record", r)
        field_docs = [f"    /// <param name=\"{self.field_name(r, f)}\">{xml(f.docs)}</param>"
                      for f in r.fields if f.docs]
        if docs and field_docs:
            docs += field_docs
        members = self.value_members(r.name, [(self.field_name(r, f), f.type) for f in r.fields],
                                     "        ")
        self.emit(*docs, f"    public sealed record {r.name}({params})" + ("" if members else ";"))
        if members:
            self.emit("    {", *members[1:], "    }")
        self.emit("")

    # -- objects ----------------------------------------------------------------
    def emit_object(self, o: Object) -> None:
        clone, free = object_exports(o)
        next_ = stream_next(self.iface, o)
        item = None if next_ is None else self.cs(next_.result)
        notes = []
        if o.name in self.error_objects:
            notes.append(f"Thrown inside a {o.name}Exception as the declared error of the methods "
                         "that name it.")
        if item is not None:
            notes.append(f"An asynchronous sequence of {o.name}'s items: enumeration ends "
                         f"where NextAsync throws {STREAM_END}.")
        notes.append("Dispose or DisposeAsync releases the library object and ends its pending "
                     "calls with ObjectDisposedException; so does finalization.")
        docs = summary(f"Object {o.name} of {o.module}." + (f"\n{o.docs}" if o.docs else "")
                       + "\n" + "\n".join(notes), "    ")
        bases = "VorcObject" + (f", global::System.Collections.Generic.IAsyncEnumerable<{item}>"
                                if item is not None else "")
        self.emit(*docs, f"    public sealed class {o.name} : {bases}", "    {",
                  f"        private {o.name}(ulong handle, bool _) : base(handle, \"{clone}\", \"{free}\") {{ }}",
                  "",
                  f"        internal static {o.name} FromHandle(ulong handle) => new {o.name}(handle, true);")
        for c in o.constructors:
            self.emit_constructor(o, c)
        for c in o.methods:
            if c.is_async:
                self.emit_async_method(o, c)
            else:
                self.emit_sync_method(o, c)
        if item is not None:
            self.emit_enumerator(o, next_, item)
        self.emit("    }", "")
        if o.name in self.error_objects:
            self.emit_error_object(o)

    def signature(self, c: Callable) -> list[str]:
        return [f"{self.cs(a.type)} {camel(a.name)}" for a in c.args]

    def lowering(self, c: Callable, indent: str) -> tuple[list[str], list[str], list[str]]:
        """Lines that encode the buffer arguments before anything is called
        (ArgumentException), lines that make their library buffers (inside
        unsafe), and the C arguments in order."""
        encode, make, c_args = [], [], []
        for i, a in enumerate(c.args):
            kind = passing(a.type, f"{c.object}.{c.name}")
            if kind == "buffer":
                encode.append(f'{indent}var e{i} = Codec.Encode({camel(a.name)}, Codec.Write_{self.key(a.type)}, '
                              f'"{a.name}");')
                make.append(f"{indent}    buffers[{len(make)}] = Native.ToBuffer(e{i});")
                c_args.append(f"buffers[{len(make) - 1}]")
            else:
                c_args.append(camel(a.name))
        return encode, make, c_args

    def call_block(self, c: Callable, receiver: bool, call: str, indent: str) -> list[str]:
        """Encodes the arguments, makes their buffers, clones the receiver and
        runs `call` (a statement using `self` and the C arguments as {args});
        buffers already made are freed if the clone fails."""
        encode, make, c_args = self.lowering(c, indent)
        lines = list(encode)
        i2 = indent + "    "
        lines.append(f"{indent}unsafe")
        lines.append(f"{indent}{{")
        if make:
            lines.append(f"{i2}var buffers = stackalloc ByteBuffer[{len(make)}];")
            lines.append(f"{i2}int made = 0;")
            lines.append(f"{i2}ulong self = 0;")
            lines.append(f"{i2}try")
            lines.append(f"{i2}{{")
            for m in make:
                lines.append("    " + m)
                lines.append(f"{i2}    made++;")
            if receiver:
                lines.append(f"{i2}    self = Handle.CloneForCall();")
            lines.append(f"{i2}}}")
            lines.append(f"{i2}catch")
            lines.append(f"{i2}{{")
            lines.append(f"{i2}    Native.FreeAll(new global::System.ReadOnlySpan<ByteBuffer>(buffers, made));")
            lines.append(f"{i2}    throw;")
            lines.append(f"{i2}}}")
        elif receiver:
            lines.append(f"{i2}ulong self = Handle.CloneForCall();")
        args = (["self"] if receiver else []) + c_args
        lines.append(f"{i2}{call.format(args=', '.join(args))}")
        lines.append(f"{indent}}}")
        return lines

    def error_converter(self, c: Callable) -> str:
        return "null" if c.error is None else f"Codec.Error_{self.name_of(c.error)}"

    def export_field(self, c: Callable) -> str:
        return f"Exports.{pascal(c.object.lower())}_{pascal(c.kind)}_{pascal(c.name)}"

    def call_docs(self, c: Callable, indent: str) -> list[str]:
        text = c.docs
        if c.error is not None:
            err = self.name_of(c.error) + "Exception"
            text += ("\n" if text else "") + f"Throws {err} (declared error)."
        return summary(text, indent)

    def emit_constructor(self, o: Object, c: Callable) -> None:
        params = ", ".join(self.signature(c))
        names = ", ".join(camel(a.name) for a in c.args)
        body = self.sync_body(o, c, receiver=False, indent="            ")
        self.emit("", f"        private static ulong Construct{pascal(c.name)}({params})", "        {",
                  *body, "        }")
        if c.name == "new":
            self.emit("", *self.call_docs(c, "        "),
                      f"        public {o.name}({params}) : this(Construct{pascal(c.name)}({names}), true) {{ }}")
        else:
            self.emit("", *self.call_docs(c, "        "),
                      f"        public static {o.name} {pascal(c.name)}({params}) => "
                      f"FromHandle(Construct{pascal(c.name)}({names}));")

    def sync_body(self, o: Object, c: Callable, receiver: bool, indent: str) -> list[str]:
        returns = "void" if c.result is None else passing(c.result, c.name)
        if c.kind == "constructor":
            returns = "handle"
        call = (("" if returns == "void" else "var result = ")
                + f"{self.export_field(c)}({{args}}{', ' if c.args or receiver else ''}&status);")
        lines = [f"{indent}var status = new CallStatus();"]
        lines += self.call_block(c, receiver, call, indent)[:-1]
        i2 = indent + "    "
        lines += [f"{i2}if (status.Code != StatusCode.Success)",
                  f'{i2}    Outcome.Of(status, 0).ThrowIfFailed({self.error_converter(c)}, '
                  f'"{o.name}.{pascal(c.name)}");']
        if c.kind == "constructor" or returns == "handle" and c.result is not None:
            wrap = "result" if c.kind == "constructor" else f"{NS}{self.name_of(c.result)}.FromHandle(result)"
            lines.append(f"{i2}return {wrap};")
        elif returns == "buffer":
            if c.result == Type("primitive", "string"):  # a whole string result is bare UTF-8
                lines.append(f"{i2}return Native.TakeString(result);")
            else:
                lines.append(f"{i2}return global::Vorc.ValueReader.Lift(result, "
                             f'Codec.Read_{self.key(c.result)}, "{c.result}");')
        elif returns != "void":
            lines.append(f"{i2}return result;")
        lines.append(f"{indent}}}")
        return lines

    def emit_sync_method(self, o: Object, c: Callable) -> None:
        ret = "void" if c.result is None else self.cs(c.result)
        self.emit("", *self.call_docs(c, "        "),
                  f"        public {ret} {pascal(c.name)}({', '.join(self.signature(c))})", "        {",
                  *self.sync_body(o, c, receiver=True, indent="            "), "        }")

    def emit_async_method(self, o: Object, c: Callable) -> None:
        ret = "Task" if c.result is None else f"Task<{self.cs(c.result)}>"
        params = self.signature(c) + ["CancellationToken cancellationToken = default"]
        where = f"{o.name}.{pascal(c.name)}Async"
        i = "            "
        self.emit("", *self.call_docs(c, "        "),
                  f"        public {ret} {pascal(c.name)}Async({', '.join(params)})", "        {",
                  f"{i}cancellationToken.ThrowIfCancellationRequested();",
                  f"{i}ulong future;",
                  *self.call_block(c, c.kind == "method", f"future = {self.export_field(c)}({{args}});", i))
        fam = f'Family.Of("{c.namespace}", "{family(c)}")'
        self.emit(f"{i}return Calls.RunAsync(future, {fam}, this,",
                  f"{i}    {self.finish(c, where)},",
                  f"{i}    cancellationToken);")
        self.emit("        }")

    def finish(self, c: Callable, where: str) -> str:
        """The static lambda that turns an asynchronous call's outcome into its
        result or exception."""
        err = self.error_converter(c)
        if c.result is None:
            return f'static (o, t) => {{ o.ThrowIfFailed({err}, "{where}", t); return true; }}'
        t = c.result
        kind = passing(t, c.name)
        if kind == "handle":
            value = f"{NS}{self.name_of(t)}.FromHandle(o.Integer)"
        elif kind == "buffer":
            value = (f'o.Lift(Codec.Read_{self.key(t)}, "{t}")'
                     if t != Type("primitive", "string") else "o.TakeString()")
        else:
            value = f"({self.cs(t)})o.Integer"
        return f'static (o, t) => {{ o.ThrowIfFailed({err}, "{where}", t); return {value}; }}'

    def emit_enumerator(self, o: Object, next_: Callable, item: str) -> None:
        end = f"{NS}{self.name_of(next_.error)}Exception.{STREAM_END}"
        fam = f'Family.Of("{next_.namespace}", "{family(next_)}")'
        i = "            "
        self.emit("",
                  "        /// <summary>The stream's items until it ends (StreamEnd ends the enumeration);",
                  "        /// disposing the enumerator before the end, as leaving await foreach early does,",
                  "        /// disposes the stream.</summary>",
                  f"        public global::System.Collections.Generic.IAsyncEnumerator<{item}> "
                  "GetAsyncEnumerator(CancellationToken cancellationToken = default) =>",
                  f"{i}new StreamEnumerator<{item}, {end}>(this, StartNext, {fam},",
                  f"{i}    {self.finish(next_, f'{o.name}.GetAsyncEnumerator')},",
                  f"{i}    cancellationToken);",
                  "",
                  "        private static unsafe ulong StartNext(ulong self) => "
                  f"{self.export_field(next_)}(self);")

    def emit_error_object(self, o: Object) -> None:
        report = next((c for c in o.methods if c.name == "message" and not c.is_async
                       and not c.args and c.result == Type("primitive", "string")), None)
        text = ("try { return error.Message(); } catch (global::System.Exception e) "
                "{ return $\"<no report: {e.Message}>\"; }" if report is not None
                else f'return "{o.name}";')
        self.emit(*summary(f"The declared error {o.name}: holds the library's error object; "
                           "Message is its report, read when the error arrives.", "    "),
                  f"    public sealed class {o.name}Exception : VorcException", "    {",
                  f"        /// <summary>The error object (disposing it releases it early).</summary>",
                  f"        public {o.name} Error {{ get; }}",
                  "",
                  f"        internal {o.name}Exception({o.name} error) : base(Report(error)) {{ Error = error; }}",
                  "",
                  f"        private static string Report({o.name} error)", "        {",
                  f"            {text}", "        }", "    }", "")

    # -- exports ----------------------------------------------------------------
    def emit_exports(self) -> None:
        self.emit("    /// <summary>The library's exports, resolved at first use (after the checks).</summary>",
                  "    internal static unsafe class Exports", "    {")
        for o in self.iface.objects.values():
            for c in o.constructors + o.methods:
                params = ["ulong"] if c.kind == "method" else []
                params += [C_TYPES[passing(a.type, c.name)] for a in c.args]
                if c.is_async:
                    ret = "ulong"
                else:
                    params.append("CallStatus*")
                    ret = "ulong" if c.kind == "constructor" else \
                        "void" if c.result is None else C_TYPES[passing(c.result, c.name)]
                fp = f"delegate* unmanaged[Cdecl]<{', '.join(params + [ret])}>"
                name = self.export_field(c).split(".", 1)[1]
                self.emit(f"        private static {fp} _{name};",
                          f"        internal static {fp} {name} =>",
                          f"            _{name} != null ? _{name} : _{name} = ({fp})Library.Export(\"{export_name(c)}\");",
                          "")
        self.out[-1:] = ["    }", ""]

    # -- codec ------------------------------------------------------------------
    def emit_codec(self) -> None:
        self.emit("    /// <summary>The value encoding of every record and enum, and of what the calls pass.</summary>",
                  "    internal static class Codec", "    {",
                  "        internal static byte[] Encode<T>(T value, global::System.Action<ValueWriter, T, string> write, "
                  "string where)",
                  "        {",
                  "            var w = new ValueWriter();",
                  "            write(w, value, where);",
                  "            return w.ToArray();",
                  "        }")
        for t in self.readers:
            self.emit_reader(t)
        for t in self.writers:
            self.emit_writer(t)
        errors = sorted({c.error for o in self.iface.objects.values()
                         for c in o.constructors + o.methods if c.error is not None}, key=str)
        for t in errors:
            name = self.name_of(t)
            lift = f'global::Vorc.ValueReader.Lift(data, Read_{self.key(t)}, "{name}")'
            value = lift if t.kind == "enum" else f"new {NS}{name}Exception({lift})"
            self.emit("", f"        internal static global::System.Exception Error_{name}(byte[] data) => {value};")
        self.emit("    }")

    def read_expr(self, t: Type) -> str:
        if t.kind == "primitive":
            if t.name in PRIMITIVE_IO:
                return f"r.{PRIMITIVE_IO[t.name]}()"
            return "r.String()" if t.name == "string" else "r.Bytes()"
        return f"Read_{self.key(t)}(r)"

    def emit_reader(self, t: Type) -> None:
        if t.kind == "primitive":
            return
        i = "            "
        self.emit("", f"        internal static {self.cs(t)} Read_{self.key(t)}(ValueReader r)", "        {")
        if t.kind == "optional":
            self.emit(f"{i}if (!r.Tag()) return null;", f"{i}return {self.read_expr(t.element)};")
        elif t.kind == "list":
            e = t.element
            self.emit(f"{i}var n = r.Count();",
                      f"{i}if ((long)n * {self.min_size(e)} > r.Remaining)",
                      f'{i}    throw new DecodeException($"not enough bytes remaining in buffer '
                      f'({{r.Remaining}} < {{(long)n * {self.min_size(e)}}})");',
                      f"{i}var items = new {self.cs(e)}[n];",
                      f"{i}for (int k = 0; k < n; k++) items[k] = {self.read_expr(e)};",
                      f"{i}return items;")
        elif t.kind == "record":
            r = self.iface.records[t.name]
            args = ", ".join(self.read_expr(f.type) for f in r.fields)
            if self.memoized(t):
                # Shared while its encoding repeats (RecordMemo.cs).
                name = f"{NS}{r.name}"
                self.emit(f"{i}return Memo_{self.key(t)}.Read(r, Decode_{self.key(t)});", "        }", "",
                          f"        private static readonly RecordMemo<{name}> Memo_{self.key(t)} = new RecordMemo<{name}>();",
                          "",
                          f"        private static {name} Decode_{self.key(t)}(ValueReader r)", "        {")
            self.emit(f"{i}return new {NS}{r.name}({args});")
        elif t.kind == "enum":
            e = self.iface.enums[t.name]
            self.emit(f"{i}var n = r.I32();")
            if e.name in self.error_enums or e.has_payloads:
                base = self.cs(t)
                self.emit(f"{i}switch (n)", f"{i}{{")
                for k, v in enumerate(e.variants, 1):
                    arg = "" if v.type is None else self.read_expr(v.type)
                    self.emit(f"{i}    case {k}: return new {base}.{v.name}({arg});")
                self.emit(f'{i}    default: throw ValueReader.BadEnum("{e.name}", n);', f"{i}}}")
            else:
                self.emit(f"{i}if (n < 1 || n > {len(e.variants)}) throw ValueReader.BadEnum(\"{e.name}\", n);",
                          f"{i}return ({self.cs(t)})n;")
        elif t.kind == "object":
            self.emit(f"{i}return {NS}{self.name_of(t)}.FromHandle(r.U64());")
        self.emit("        }")

    def memoized(self, t: Type) -> bool:
        """Whether decoded values of record `t` are shared while their encoding
        repeats: those with text, bytes or a list of their own, which cost the
        most to decode, and no object anywhere (a handle is owned once)."""
        r = self.iface.records[t.name]

        def variable(f: Type) -> bool:
            if f.kind == "optional":
                return variable(f.element)
            return f.kind == "list" or (f.kind == "primitive" and f.name in ("string", "bytes"))

        def has_object(f: Type, seen: set) -> bool:
            if f.kind == "object":
                return True
            if f.kind in ("optional", "list"):
                return has_object(f.element, seen)
            if f.kind in ("record", "enum") and f.name not in seen:
                seen.add(f.name)
                if f.kind == "record":
                    return any(has_object(g.type, seen) for g in self.iface.records[f.name].fields)
                return any(v.type is not None and has_object(v.type, seen)
                           for v in self.iface.enums[f.name].variants)
            return False

        return any(variable(f.type) for f in r.fields) and not has_object(t, set())

    def write_stmt(self, t: Type, value: str, where: str) -> str:
        if t.kind == "primitive":
            if t.name in PRIMITIVE_IO:
                return f"w.{PRIMITIVE_IO[t.name]}({value});"
            return f"w.{'String' if t.name == 'string' else 'Bytes'}({value}, {where});"
        return f"Write_{self.key(t)}(w, {value}, {where});"

    def emit_writer(self, t: Type) -> None:
        if t.kind == "primitive":
            self.emit("", f"        internal static void Write_{t.name}(ValueWriter w, {self.cs(t)} v, string where) =>",
                      f"            {self.write_stmt(t, 'v', 'where')}")
            return
        i = "            "
        self.emit("", f"        internal static void Write_{self.key(t)}(ValueWriter w, {self.cs(t)} v, string where)",
                  "        {")
        if t.kind == "optional":
            inner = "v.Value" if self.is_value_type(t.element) else "v"
            self.emit(f"{i}w.Tag(v is not null);",
                      f"{i}if (v is not null) {self.write_stmt(t.element, inner, 'where')}")
        elif t.kind == "list":
            self.emit(f"{i}ValueWriter.NotNull(v, where);",
                      f"{i}w.Count(v.Count, where);",
                      f"{i}for (int k = 0; k < v.Count; k++) "
                      + self.write_stmt(t.element, "v[k]", '$"{where}[{k}]"'))
        elif t.kind == "record":
            r = self.iface.records[t.name]
            self.emit(f"{i}ValueWriter.NotNull(v, where);")
            for f in r.fields:
                self.emit(i + self.write_stmt(f.type, f"v.{self.field_name(r, f)}", f'where + ".{f.name}"'))
        elif t.kind == "enum":
            e = self.iface.enums[t.name]
            if e.has_payloads:
                self.emit(f"{i}switch (v)", f"{i}{{")
                for k, v in enumerate(e.variants, 1):
                    self.emit(f"{i}    case {NS}{e.name}.{v.name} x:", f"{i}        w.I32({k});")
                    if v.type is not None:
                        self.emit(f"{i}        " + self.write_stmt(v.type, "x.Value", 'where + ".Value"'))
                    self.emit(f"{i}        break;")
                self.emit(f"{i}    case null:", f"{i}        throw new global::System.ArgumentNullException(where);",
                          f"{i}    default:",
                          f'{i}        throw new global::System.ArgumentException($"{{where}}: not a {e.name} variant");',
                          f"{i}}}")
            else:
                self.emit(f"{i}var n = (int)v;",
                          f"{i}if (n < 1 || n > {len(e.variants)})",
                          f"{i}    throw new global::System.ArgumentOutOfRangeException(where, n, "
                          f'"no {e.name} variant");',
                          f"{i}w.I32(n);")
        self.emit("        }")


CSPROJ = """<Project Sdk="Microsoft.NET.Sdk">
  <!--
    Generated by bindings/dotnet/generate.py: the C# binding of libvorc.
    `dotnet pack -p:Version=X.Y.Z` makes the package Vorc.X.Y.Z.nupkg, which
    carries the native libraries found in runtimes/RID/native/ beside this
    file (libvorc.so for linux-x64, vorc.dll for win-x64).
  -->
  <PropertyGroup>
    <!-- netstandard2.1: Unity (Mono, IL2CPP); see VorcRuntime.NetStandard.cs. -->
    <TargetFrameworks>net8.0;netstandard2.1</TargetFrameworks>
    <!-- Not "Vorc": on Windows the managed Vorc.dll and the native vorc.dll
         would be one file in an application's folder. -->
    <AssemblyName>Vorc.Net</AssemblyName>
    <RootNamespace>Vorc</RootNamespace>
    <Nullable>enable</Nullable>
    <AllowUnsafeBlocks>true</AllowUnsafeBlocks>
    <LangVersion>12</LangVersion>
    <PackageId>Vorc</PackageId>
    <Authors>vorc</Authors>
    <Description>Client of the local hub service: the .NET binding of libvorc, with the native library.</Description>
    <PackageTags>vorc hub client native</PackageTags>
  </PropertyGroup>
  <ItemGroup>
    <None Remove="runtimes/**" />
    <None Include="runtimes/**" Pack="true" PackagePath="runtimes/" />
  </ItemGroup>
</Project>
"""


def write_sources(library: Path, out: Path) -> list[Path]:
    iface = build_interface(read_records(library))
    code = Emitter(iface, library.name).generate()
    out.mkdir(parents=True, exist_ok=True)
    written = [out / "Vorc.Generated.cs", out / "Vorc.csproj"]
    written[0].write_text(code, encoding="utf-8")
    written[1].write_text(CSPROJ, encoding="utf-8")
    here = Path(__file__).resolve().parent
    for name in RUNTIME:
        shutil.copyfile(here / name, out / name)
        written.append(out / name)
    return written


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True, type=Path, help="the built libvorc.so")
    parser.add_argument("--out", required=True, type=Path, help="folder that receives the sources")
    args = parser.parse_args(argv)
    try:
        write_sources(args.library, args.out)
    except (GenerateError, OSError) as e:
        print(f"generate.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
