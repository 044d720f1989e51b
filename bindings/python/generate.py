#!/usr/bin/env python3
"""Writes the Python package `vorc` from the metadata records of a built libvorc.

    python3 generate.py --library PATH/libvorc.so --out DIR

The library describes its interface in META_* data symbols, one JSON document
each (docs/metadata.md). This script finds those symbols in the library's
ELF dynamic symbol table, reads every document through ctypes and writes

    DIR/vorc/__init__.py     the package's public names
    DIR/vorc/_runtime.py     a copy of vorc_runtime.py (beside this script)
    DIR/vorc/_generated.py   records, enums, objects and their value codecs

Reading the records, the declaration model and the boundary contract (export
names, which types travel as C integers and which in buffers, result
families) are bindings/metadata/vorc_metadata.py, shared with the other
generators; this script writes the Python.

Standard library only; Python 3.11.
"""
from __future__ import annotations

import argparse
import keyword
import shutil
import struct
import sys
import textwrap
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "metadata"))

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

# ---------------------------------------------------------------------------
# Python code
# ---------------------------------------------------------------------------

# struct codes and sizes of fixed-size primitives in the value encoding.
FIXED = {"u8": ("B", 1), "u16": ("H", 2), "u32": ("I", 4), "u64": ("Q", 8),
         "f32": ("f", 4), "bool": ("B", 1)}
RANGES = {"u8": 8, "u16": 16, "u32": 32, "u64": 64}


def py_name(name: str) -> str:
    return name + "_" if keyword.iskeyword(name) or name in ("self", "cls") else name


def upper_ident(*parts: str) -> str:
    return "_" + "_".join(p.upper() for p in parts)


class Emitter:
    def __init__(self, iface: Interface, library_name: str):
        self.iface = iface
        self.library_name = library_name
        self.lines: list[str] = []
        self.error_enums, self.error_objects = declared_errors(iface)
        self.readers: list[Type] = []  # types that results and errors need, in need order
        self.writers: list[Type] = []  # types that arguments need
        self.structs: list[str] = []

    # -- names ------------------------------------------------------------
    def name_of(self, t: Type) -> str:
        return self.iface.item(t).name

    def key(self, t: Type) -> str:
        if t.kind == "primitive":
            return t.name
        if t.kind == "optional":
            return "opt_" + self.key(t.element)
        if t.kind == "list":
            return "list_" + self.key(t.element)
        return self.name_of(t)

    def annotation(self, t: Type, in_record: bool = False) -> str:
        """The Python type; lists inside records are tuples (see emit_record)."""
        if t.kind == "primitive":
            return {"f32": "float", "bool": "bool", "string": "str", "bytes": "bytes"}.get(t.name, "int")
        if t.kind == "optional":
            return f"{self.annotation(t.element, in_record)} | None"
        if t.kind == "list":
            if in_record:
                return f"tuple[{self.annotation(t.element)}, ...]"
            return f"list[{self.annotation(t.element)}]"
        return self.name_of(t)

    def emit(self, *lines: str) -> None:
        self.lines.extend(lines)

    # -- which codecs are needed ------------------------------------------
    def need(self, t: Type, into: list[Type]) -> None:
        if t in into:
            return
        into.append(t)
        if t.element is not None:
            self.need(t.element, into)
        elif t.kind == "record":
            for f in self.iface.records[t.name].fields:
                # A reader inlines fixed-size fields into one unpack.
                if into is not self.readers or self.leaves(f.type) is None:
                    self.need(f.type, into)
        elif t.kind == "enum":
            for v in self.iface.enums[t.name].variants:
                if v.type is not None:
                    self.need(v.type, into)

    def collect(self) -> None:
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

    # -- fixed-size runs -----------------------------------------------------
    def leaves(self, t: Type) -> list[tuple[str, Type]] | None:
        """The struct codes of a fixed-size type, one per primitive, or None."""
        if t.kind == "primitive":
            return [(FIXED[t.name][0], t)] if t.name in FIXED else None
        if t.kind == "enum":
            e = self.iface.enums[t.name]
            return None if e.has_payloads or e.name in self.error_enums else [("i", t)]
        if t.kind == "record":
            out = []
            for f in self.iface.records[t.name].fields:
                sub = self.leaves(f.type)
                if sub is None:
                    return None
                out.extend(sub)
            return out
        return None

    def build(self, t: Type, temps: list[str]) -> str:
        """The expression that makes a value of fixed type `t` from unpacked temporaries."""
        if t.kind == "primitive":
            v = temps.pop(0)
            return f"_rt.as_bool({v})" if t.name == "bool" else v
        if t.kind == "enum":
            v = temps.pop(0)
            name = self.name_of(t)
            return f'(_V_{name}.get({v}) or _rt.bad_enum("{name}", {v}))'
        r = self.iface.records[t.name]
        return f"{r.name}({', '.join(self.build(f.type, temps) for f in r.fields)})"

    def struct_for(self, name: str, codes: str) -> str:
        self.structs.append(f'{name} = _struct.Struct(">{codes}")')
        return name

    # -- the file ---------------------------------------------------------------
    def generate(self) -> str:
        self.collect()
        iface = self.iface
        self.emit(
            f'"""The interface of {self.library_name}, generated from its metadata records by',
            "bindings/python/generate.py. Do not edit: run the generator again.",
            "",
            "Records are frozen dataclasses, enums without payloads IntEnums, enums with",
            "payloads a base class with one frozen dataclass per variant (`Base.Variant`),",
            "objects classes over library handles. The codecs below read and write the",
            "boundary's value encoding; _runtime makes the calls.",
            '"""',
            "from __future__ import annotations",
            "",
            "import enum",
            "import struct as _struct",
            "from dataclasses import dataclass",
            "",
            "from . import _runtime as _rt",
            "from ._runtime import Error",
            "",
            "# What this file was generated from; _runtime compares both with the library",
            "# before anything is called.",
            "CONTRACT_VERSIONS = {",
            *(f'    "{ns}": {v},' for ns, v in iface.namespaces.items()),
            "}",
            "CHECKSUMS = {",
            *(f'    "{checksum_name(c)}": {c.checksum},'
              for o in iface.objects.values() for c in o.constructors + o.methods),
            "}",
            "",
        )
        public = []
        self.emit("", "# ---- Enums without payloads " + "-" * 50, "")
        for e in iface.enums.values():
            if not e.has_payloads and e.name not in self.error_enums:
                self.emit_int_enum(e)
                public.append(e.name)
        self.emit("", "# ---- Records " + "-" * 64, "")
        for r in iface.records.values():
            self.emit_record(r)
            public.append(r.name)
        self.emit("", "# ---- Enums with payloads, and errors " + "-" * 40, "")
        aliases = []
        for e in iface.enums.values():
            if e.has_payloads or e.name in self.error_enums:
                self.emit_variant_enum(e)
                public.append(e.name)
                if e.name in self.error_enums:
                    aliases += [(v.name, f"{e.name}.{v.name}") for v in e.variants]
        if aliases:
            self.emit("# The variants of declared errors, also by their own names.")
            for alias, target in aliases:
                if alias in public:
                    raise GenerateError(f"error variant {target} clashes with an item name")
                self.emit(f"{alias} = {target}")
                public.append(alias)
            self.emit("")
        self.emit("", "# ---- Objects " + "-" * 64, "")
        for o in iface.objects.values():
            self.emit_object(o)
            public.append(o.name)
        self.emit("", "# ---- Decoding (results and errors) " + "-" * 42, "")
        for t in sorted((t for t in self.readers if t.kind == "primitive"), key=str):
            self.emit(f"_read_{t.name} = _rt.read_{t.name}")
        self.emit("", "")
        for t in self.readers:
            if t.kind != "primitive":
                self.emit_reader(t)
        self.emit("", "# ---- Encoding (arguments) " + "-" * 51, "")
        for t in sorted((t for t in self.writers if t.kind == "primitive"), key=str):
            self.emit(f"_write_{t.name} = _rt.write_{t.name}")
        self.emit("", "")
        for t in self.writers:
            if t.kind != "primitive":
                self.emit_writer(t)
        self.emit("", "# ---- Exports " + "-" * 64, "")
        for o in iface.objects.values():
            for c in o.constructors + o.methods:
                self.emit_export(c)
        self.emit("", "_rt.install(CONTRACT_VERSIONS, CHECKSUMS)", "",
                  "__all__ = [", *(f'    "{n}",' for n in public), "]")
        # The structs go before the code that uses them, after the imports.
        at = self.lines.index("# ---- Decoding (results and errors) " + "-" * 42)
        self.lines[at:at] = ["# ---- Fixed-size runs " + "-" * 56, "", *self.structs, "", ""]
        self.public = public
        return "\n".join(self.lines) + "\n"

    # -- enums ------------------------------------------------------------------
    def item_doc(self, kind: str, item, extra: list[str] = ()) -> list[str]:
        head = f"{kind} {item.name} of {item.module}."
        body = [item.docs] if item.docs else []
        text = [head, *([""] + body if body else []), *([""] + list(extra) if extra else [])]
        return docstring(text, "    ")

    def emit_int_enum(self, e: Enum) -> None:
        notes = [f"{v.name}: {v.docs}" for v in e.variants if v.docs]
        if e.repr:
            notes.append(f"Declared with a {e.repr} representation; encoded, like every "
                         "enum, as a 4-byte variant number.")
        self.emit(f"class {e.name}(enum.IntEnum):", *self.item_doc("Enum", e, notes), "")
        for i, v in enumerate(e.variants, 1):
            self.emit(f"    {py_name(v.name)} = {i}")
        self.emit("", "",
                  f"_V_{e.name} = {{v.value: v for v in {e.name}}}", "", "")

    def emit_variant_enum(self, e: Enum) -> None:
        is_error = e.name in self.error_enums
        base = "Error" if is_error else ""
        lines = [f"Variants: {', '.join(f'{e.name}.{v.name}' for v in e.variants)}."]
        if is_error:
            lines.append("Raised as the declared error of the methods that name it.")
        self.emit(f"class {e.name}({base}):" if base else f"class {e.name}:",
                  *self.item_doc("Enum", e, lines))
        if not is_error:
            self.emit("", "    __slots__ = ()")
        self.emit("", "")
        for v in e.variants:
            cls = f"{e.name}_{v.name}"
            self.emit(f'@_rt.variant_of({e.name}, "{v.name}")')
            self.emit("@_rt.frozen_error" if is_error else "@dataclass(frozen=True, slots=True)")
            self.emit(f"class {cls}({e.name}):")
            doc = v.docs or f"{e.name} variant {v.name}."
            self.emit(*docstring([doc], "    "))
            if v.type is not None:
                self.emit("", f"    value: {self.annotation(v.type)}")
            self.emit("", "")

    # -- records ----------------------------------------------------------------
    def emit_record(self, r: Record) -> None:
        self.emit("@dataclass(frozen=True, slots=True)", f"class {r.name}:",
                  *self.item_doc("Record", r), "")
        for f in r.fields:
            self.emit(f"    {py_name(f.name)}: {self.annotation(f.type, in_record=True)}")
        lists = [f.name for f in r.fields
                 if f.type.kind == "list" or (f.type.kind == "optional" and f.type.element.kind == "list")]
        if lists:
            names = ", ".join(f'"{py_name(n)}"' for n in lists) + ("," if len(lists) == 1 else "")
            self.emit("",
                      "    def __post_init__(self) -> None:",
                      "        # Lists are kept as tuples, so that the record stays immutable and",
                      "        # hashable, and equal whether it was built or decoded.",
                      f"        _rt.freeze_lists(self, ({names}))")
        self.emit("", "")

    # -- objects ----------------------------------------------------------------
    def emit_object(self, o: Object) -> None:
        is_error = o.name in self.error_objects
        stream = self.stream_item(o)
        notes = []
        if is_error:
            notes.append("Raised as the declared error of the methods that name it; "
                         "message() gives its report.")
        if stream is not None:
            notes.append(f"An async iterator of {self.annotation(stream)}: iteration ends "
                         f"when next() raises {STREAM_END}.")
        notes.append("close() or aclose() (or leaving `with` / `async with`) releases the "
                     "library object and ends its pending calls with ClosedError; so does "
                     "garbage collection.")
        bases = "_rt.Handle, Error" if is_error else "_rt.Handle"
        clone, free = object_exports(o)
        # Objects with asynchronous methods hold a connection: collecting one
        # that was never closed warns, as an unclosed file or transport does.
        warn = ["    _warn_unclosed = True"] if any(c.is_async for c in o.methods) else []
        self.emit(f"class {o.name}({bases}):", *self.item_doc("Object", o, notes), "",
                  f'    _clone_export = "{clone}"', f'    _free_export = "{free}"', *warn, "")
        for c in o.constructors:
            self.emit_constructor(o, c)
        if not any(c.name == "new" for c in o.constructors):
            self.emit("    def __init__(self, *args, **kwargs) -> None:",
                      f'        raise TypeError("{o.name} objects are made by the library")', "")
        for c in o.methods:
            self.emit_method(o, c)
        if is_error:
            self.emit("    def __str__(self) -> str:",
                      "        return _rt.error_report(self)", "")
        if stream is not None:
            self.emit(f"    def __aiter__(self) -> {o.name}:",
                      "        return self", "",
                      f"    async def __anext__(self) -> {self.annotation(stream)}:",
                      "        try:",
                      "            return await self.next()",
                      f"        except {self.stream_end(o)}:",
                      "            raise StopAsyncIteration from None", "")
        self.emit("")

    def stream_item(self, o: Object) -> Type | None:
        next_ = stream_next(self.iface, o)
        return None if next_ is None else next_.result

    def stream_end(self, o: Object) -> str:
        return f"{self.iface.item(stream_next(self.iface, o).error).name}.{STREAM_END}"

    def signature(self, c: Callable, first: str) -> str:
        args = [first] + [f"{py_name(a.name)}: {self.annotation(a.type)}" for a in c.args]
        return ", ".join(args)

    def call_args(self, c: Callable) -> list[str]:
        out = []
        for a in c.args:
            kind = passing(a.type, f"{c.object}.{c.name}")
            name = py_name(a.name)
            if kind == "buffer":
                out.append(f'_rt.lower(_write_{self.key(a.type)}, {name}, "{a.name}")')
            else:
                out.append(f'_rt.check_{kind}({name}, "{a.name}")')
        return out

    def call_doc(self, c: Callable) -> list[str]:
        lines = [c.docs] if c.docs else []
        if c.error is not None:
            lines.append(f"Raises {self.iface.item(c.error).name} (declared error).")
        return docstring(lines, "        ") if lines else []

    def call_lines(self, head: str, desc: str, first: str, c: Callable, tail: str = "") -> list[str]:
        """`head desc.call(first, args...)tail`, one argument a line when long."""
        args = [first] + self.call_args(c)
        line = f"        {head}{desc}.call({', '.join(args)}){tail}"
        if len(line) <= 99:
            return [line]
        return [f"        {head}{desc}.call(", *(f"            {a}," for a in args), f"        ){tail}"]

    def def_line(self, prefix: str, name: str, params: str, ret: str) -> list[str]:
        line = f"    {prefix}def {name}({params}) -> {ret}:"
        if len(line) <= 99:
            return [line]
        return [f"    {prefix}def {name}(", *(f"        {p}," for p in params.split(", ")),
                f"    ) -> {ret}:"]

    def emit_constructor(self, o: Object, c: Callable) -> None:
        desc = upper_ident(o.name, c.name)
        if c.name == "new":
            self.emit(*self.def_line("", "__init__", self.signature(c, "self"), "None"),
                      *self.call_doc(c), *self.call_lines("self._attach(", desc, "None", c, ")"), "")
        else:
            self.emit("    @classmethod",
                      *self.def_line("", py_name(c.name), self.signature(c, "cls"), o.name),
                      *self.call_doc(c),
                      *self.call_lines("return cls._from_handle(", desc, "None", c, ")"), "")

    def emit_method(self, o: Object, c: Callable) -> None:
        desc = upper_ident(o.name, c.name)
        ret = "None" if c.result is None else self.annotation(c.result)
        prefix = "async " if c.is_async else ""
        head = "return await " if c.is_async else "return "
        self.emit(*self.def_line(prefix, py_name(c.name), self.signature(c, "self"), ret),
                  *self.call_doc(c), *self.call_lines(head, desc, "self", c), "")

    # -- exports ------------------------------------------------------------------
    def result_converter(self, c: Callable) -> str:
        t = c.result
        if t is None or c.kind == "constructor":
            return "None"
        kind = passing(t, c.name)
        if kind == "handle":
            return f"{self.name_of(t)}._from_handle"
        if kind != "buffer":
            return "None"
        if t == Type("primitive", "string"):
            return "_rt.bare_string"  # a whole string result is bare UTF-8
        return f'_rt.lifter(_read_{self.key(t)}, "{self.annotation(t)}")'

    def emit_export(self, c: Callable) -> None:
        desc = upper_ident(c.object, c.name)
        args = [f'"{passing(a.type, c.name)}"' for a in c.args]
        arg_text = "(" + ", ".join(args) + ("," if len(args) == 1 else "") + ")"
        error = "None" if c.error is None else \
            f'_rt.lifter(_read_{self.key(c.error)}, "{self.annotation(c.error)}")'
        receiver = c.kind == "method"
        if c.is_async:
            self.emit(f"{desc} = _rt.AsyncCall(",
                      f'    "{export_name(c)}", receiver={receiver}, args={arg_text},',
                      f'    family="{family(c)}", namespace="{c.namespace}",')
        else:
            result = "void" if c.result is None else passing(c.result, c.name)
            self.emit(f"{desc} = _rt.SyncCall(",
                      f'    "{export_name(c)}", receiver={receiver}, args={arg_text},',
                      f'    returns="{result}",')
        self.emit(f"    result={self.result_converter(c)},", f"    error={error})")

    # -- readers ------------------------------------------------------------------
    def emit_reader(self, t: Type) -> None:
        k = self.key(t)
        self.emit(f"def _read_{k}(b: bytes, p: int):")
        if t.kind == "optional":
            self.emit("    tag = b[p]",
                      "    if tag == 0:",
                      "        return None, p + 1",
                      "    if tag != 1:",
                      "        _rt.bad_tag(tag)",
                      f"    return _read_{self.key(t.element)}(b, p + 1)")
        elif t.kind == "list":
            e = t.element
            if e.kind == "primitive" and e.name in FIXED and e.name != "bool":
                code, size = FIXED[e.name]
                self.emit(f'    return _rt.read_number_list(b, p, "{code}", {size})')
            else:
                self.emit("    n, p = _rt.read_count(b, p)",
                          "    items = []",
                          "    for _ in range(n):",
                          f"        item, p = _read_{self.key(e)}(b, p)",
                          "        items.append(item)",
                          "    return items, p")
        elif t.kind == "record":
            r = self.iface.records[t.name]
            span = self.span(r)
            if span is not None:
                self.emit_memo_reader(r, span)
            else:
                self.emit_record_reader(r)
        elif t.kind == "enum":
            e = self.iface.enums[t.name]
            self.emit("    (n,) = _rt.I32.unpack_from(b, p)", "    p += 4")
            if e.has_payloads or e.name in self.error_enums:
                for i, v in enumerate(e.variants, 1):
                    self.emit(f"    if n == {i}:")
                    if v.type is None:
                        self.emit(f"        return {e.name}.{v.name}(), p")
                    else:
                        self.emit(f"        value, p = _read_{self.key(v.type)}(b, p)",
                                  f"        return {e.name}.{v.name}(value), p")
                self.emit(f'    _rt.bad_enum("{e.name}", n)')
            else:
                self.emit(f'    return _V_{e.name}.get(n) or _rt.bad_enum("{e.name}", n), p')
        elif t.kind == "object":
            self.emit("    (handle,) = _rt.U64.unpack_from(b, p)",
                      f"    return {self.name_of(t)}._from_handle(handle), p + 8")
        self.emit("", "")

    # A record of fixed-size fields, strings, bytes, and options and lists of
    # those (a Device) is decoded once per distinct encoding: the same device
    # comes in every event. Its span is found without decoding, and the
    # encoding looks up the record made before. Records are immutable, so
    # sharing one is safe; only an encoding that the full reader accepted,
    # with the same span, is kept.
    def fixed_size(self, t: Type) -> int | None:
        leaves = self.leaves(t)
        return None if leaves is None else struct.calcsize(">" + "".join(c for c, _ in leaves))

    def span(self, r: Record) -> list[str] | None:
        """Lines that move `e` from `p` over an encoded record `r`, or None
        if its size is fixed or it has a field of another kind."""
        def at(n: int) -> str:
            return "e" if n == 0 else f"e + {n}"

        lines, fixed, variable = [], 0, False  # fixed: bytes from e to the next field
        for f in r.fields:
            size = self.fixed_size(f.type)
            if size is not None:
                fixed += size
                continue
            optional = f.type.kind == "optional"
            inner = f.type.element if optional else f.type
            size, start = self.fixed_size(inner), fixed + (1 if optional else 0)
            if inner.kind == "primitive" and inner.name in ("string", "bytes"):
                per = 1
            elif inner.kind == "list" and self.fixed_size(inner.element) is not None:
                per = self.fixed_size(inner.element)
            elif optional and size is not None:
                per = None
            else:
                return None
            count = f"_rt.I32.unpack_from(b, {at(start)})[0]"
            grow = (f"{start + size}" if per is None else
                    f"{start + 4} + {count}" if per == 1 else f"{start + 4} + {per} * {count}")
            lines.append(f"    e += {grow} if b[{at(fixed)}] else {fixed + 1}" if optional
                         else f"    e += {grow}")
            fixed, variable = 0, True
        if fixed:
            lines.append(f"    e += {fixed}")
        return lines if variable else None

    def emit_memo_reader(self, r: Record, span: list[str]) -> None:
        self.emit("    e = p", *span,
                  "    key = b[p:e]",
                  f"    value = _MEMO_{r.name}.get(key)",
                  "    if value is not None:",
                  "        return value, e",
                  f"    value, end = _decode_{r.name}(b, p)",
                  "    if end == e:",
                  f"        _rt.remember(_MEMO_{r.name}, key, value)",
                  "    return value, end", "", "",
                  f"_MEMO_{r.name}: dict[bytes, {r.name}] = {{}}", "", "",
                  f"def _decode_{r.name}(b: bytes, p: int):")
        self.emit_record_reader(r)

    def emit_record_reader(self, r: Record) -> None:
        values: list[str] = []
        run: list[Member] = []
        runs = 0
        temp = 0

        def flush() -> None:
            nonlocal runs, temp
            if not run:
                return
            leaves = [leaf for f in run for leaf in self.leaves(f.type)]
            codes = "".join(code for code, _ in leaves)
            size = struct.calcsize(">" + codes)
            name = self.struct_for(f"_ST_{r.name}" + (f"_{runs}" if runs or len(run) != len(r.fields) else ""), codes)
            runs += 1
            temps = [f"t{temp + i}" for i in range(len(leaves))]
            temp += len(leaves)
            target = temps[0] + "," if len(temps) == 1 else ", ".join(temps)
            line = f"    {target} = {name}.unpack_from(b, p)"
            if len(line) > 99:
                line = "\n".join(["    (", *textwrap.wrap(target, 91, initial_indent="        ",
                                                          subsequent_indent="        "),
                                  f"    ) = {name}.unpack_from(b, p)"])
            self.emit(line, f"    p += {size}")
            for f in run:
                values.append(self.build(f.type, temps))
            run.clear()

        for f in r.fields:
            if self.leaves(f.type) is not None:
                run.append(f)
            else:
                flush()
                var = f"v_{f.name}"
                self.emit(f"    {var}, p = _read_{self.key(f.type)}(b, p)")
                values.append(var)
        flush()
        line = f"    return {r.name}({', '.join(values)}), p"
        if len(line) > 99:
            self.emit(f"    return {r.name}(", *(f"        {v}," for v in values), "    ), p")
        else:
            self.emit(line)

    # -- writers ------------------------------------------------------------------
    def emit_writer(self, t: Type) -> None:
        k = self.key(t)
        self.emit(f"def _write_{k}(out: bytearray, v, where: str) -> None:")
        if t.kind == "optional":
            self.emit("    if v is None:",
                      "        out.append(0)",
                      "    else:",
                      "        out.append(1)",
                      f"        _write_{self.key(t.element)}(out, v, where)")
        elif t.kind == "list":
            self.emit("    items = _rt.as_sequence(v, where)",
                      "    out += _rt.count_bytes(len(items), where)",
                      "    for i, item in enumerate(items):",
                      f'        _write_{self.key(t.element)}(out, item, f"{{where}}[{{i}}]")')
        elif t.kind == "record":
            r = self.iface.records[t.name]
            self.emit(f"    if not isinstance(v, {r.name}):",
                      f'        raise _rt.wrong_type(v, "{r.name}", where)')
            for f in r.fields:
                self.emit(f'    _write_{self.key(f.type)}(out, v.{py_name(f.name)}, where + ".{f.name}")')
        elif t.kind == "enum":
            e = self.iface.enums[t.name]
            if e.has_payloads or e.name in self.error_enums:
                for i, v in enumerate(e.variants, 1):
                    self.emit(f"    {'if' if i == 1 else 'elif'} isinstance(v, {e.name}.{v.name}):",
                              f"        out += _rt.I32.pack({i})")
                    if v.type is not None:
                        self.emit(f'        _write_{self.key(v.type)}(out, v.value, where + ".value")')
                self.emit("    else:", f'        raise _rt.wrong_type(v, "{e.name}", where)')
            else:
                self.emit(f"    out += _rt.I32.pack(_rt.enum_number({e.name}, v, where))")
        self.emit("", "")


def docstring(lines: list[str], indent: str) -> list[str]:
    width = 79 - len(indent)
    wrapped = []
    for line in "\n".join(lines).split("\n"):
        wrapped += textwrap.wrap(line, width, break_on_hyphens=False) or [""]
    text = "\n".join(wrapped).replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    body = text.split("\n")
    if len(body) == 1:
        return [f'{indent}"""{body[0]}"""']
    return [f'{indent}"""{body[0]}', *[(indent + b if b else "") for b in body[1:]], f'{indent}"""']


INIT = '''"""Python binding of libvorc, generated from the library's metadata records.

Load order of the library: vorc.load(path) before first use; else the
VORC_LIBRARY environment variable; else the library inside or beside this
package (libvorc.so; vorc.dll on Windows); else the library installed with it
(vorc/library_path); else the system's search (libvorc.so.0; vorc.dll on PATH
and in the folders of os.add_dll_directory).

Every public class is named as this module's (vorc.ClientError.NotConnected).
"""
from ._runtime import ClosedError, Error, InternalError, library_path, load
from ._runtime import publish as _publish
from ._generated import *  # noqa: F401,F403
from ._generated import __all__ as _generated_all

__all__ = ["ClosedError", "Error", "InternalError", "library_path", "load", *_generated_all]
_publish(globals(), __all__, __name__)
'''


def write_package(library: Path, out: Path) -> list[Path]:
    iface = build_interface(read_records(library))
    code = Emitter(iface, library.name).generate()
    compile(code, "_generated.py", "exec")  # a generator fault shows here, not at import
    package = out / "vorc"
    package.mkdir(parents=True, exist_ok=True)
    runtime = Path(__file__).resolve().parent / "vorc_runtime.py"
    written = [package / "__init__.py", package / "_runtime.py", package / "_generated.py"]
    written[0].write_text(INIT, encoding="utf-8")
    shutil.copyfile(runtime, written[1])
    written[2].write_text(code, encoding="utf-8")
    return written


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", required=True, type=Path, help="the built libvorc.so")
    parser.add_argument("--out", required=True, type=Path, help="folder that receives vorc/")
    args = parser.parse_args(argv)
    try:
        write_package(args.library, args.out)
    except (GenerateError, OSError) as e:
        print(f"generate.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
