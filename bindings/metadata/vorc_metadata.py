"""The interface a built libvorc declares, read from its metadata records.

Shared by every bindings generator (bindings/python/generate.py,
bindings/dotnet/generate.py): it finds the library's META_* data symbols in
its ELF dynamic symbol table, reads each JSON document through ctypes
(docs/metadata.md), checks them and builds the declaration model (records,
enums, objects with their constructors and methods). It also holds the
boundary contract that the documents do not spell out: export names, which
types travel as C integers and which in buffers, result families. A library
that declares another contract or metadata version is refused rather than
guessed at.

Standard library only; Python 3.11.
"""
from __future__ import annotations

import ctypes
import json
import mmap
import re
import struct
from dataclasses import dataclass, field
from pathlib import Path

CONTRACT_VERSION = 30
METADATA_VERSION = 1


class GenerateError(Exception):
    """The library or its records cannot be turned into a binding."""


# ---------------------------------------------------------------------------
# ELF: the names and sizes of the library's exported data symbols
# ---------------------------------------------------------------------------

SHT_DYNSYM = 11
STT_OBJECT = 1
SHN_UNDEF = 0


@dataclass(frozen=True)
class Symbol:
    name: str
    value: int  # address in the library's image
    size: int


def exported_objects(path: Path) -> list[Symbol]:
    """The defined data objects of the ELF file's .dynsym, with .dynstr names."""
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as image:
        if image[:4] != b"\x7fELF":
            raise GenerateError(f"{path}: not an ELF file")
        elf_class, elf_data = image[4], image[5]
        if elf_class not in (1, 2) or elf_data not in (1, 2):
            raise GenerateError(f"{path}: unknown ELF class {elf_class} or byte order {elf_data}")
        order = "<" if elf_data == 1 else ">"
        wide = elf_class == 2
        if wide:
            shoff, = struct.unpack_from(order + "Q", image, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", image, 0x3A)
            section = struct.Struct(order + "IIQQQQIIQQ")
            sym = struct.Struct(order + "IBBHQQ")  # name, info, other, shndx, value, size
        else:
            shoff, = struct.unpack_from(order + "I", image, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", image, 0x2E)
            section = struct.Struct(order + "IIIIIIIIII")
            sym = struct.Struct(order + "IIIBBH")  # name, value, size, info, other, shndx
        if shoff == 0:
            raise GenerateError(f"{path}: the file has no section headers")
        if shnum == 0:  # more than 0xff00 sections: the count is in section 0
            shnum = section.unpack_from(image, shoff)[5]
        headers = [section.unpack_from(image, shoff + i * shentsize) for i in range(shnum)]
        dynsym = [h for h in headers if h[1] == SHT_DYNSYM]
        if not dynsym:
            raise GenerateError(f"{path}: no .dynsym section")
        _, _, _, _, sym_offset, sym_size, link, _, _, entsize = dynsym[0]
        strtab = headers[link]
        str_offset, str_size = strtab[4], strtab[5]
        entsize = entsize or sym.size

        def name_at(offset: int) -> str:
            start = str_offset + offset
            end = image.find(b"\0", start, str_offset + str_size)
            if end < 0:
                raise GenerateError(f"{path}: unterminated name in .dynstr")
            return image[start:end].decode("ascii")

        symbols = []
        for i in range(sym_size // entsize):
            entry = sym.unpack_from(image, sym_offset + i * entsize)
            if wide:
                name_off, info, _, shndx, value, size = entry
            else:
                name_off, value, size, info, _, shndx = entry
            if shndx == SHN_UNDEF or info & 0xF != STT_OBJECT:
                continue
            symbols.append(Symbol(name_at(name_off), value, size))
        return symbols


def read_records(path: Path) -> list[tuple[str, dict]]:
    """Every META_* document of the library, by symbol name (so the output
    does not depend on the linker's layout), each as (symbol name, JSON)."""
    symbols = sorted((s for s in exported_objects(path) if s.name.startswith("META_")),
                     key=lambda s: s.name)
    if not symbols:
        raise GenerateError(f"{path}: exports no META_* records")
    lib = ctypes.CDLL(str(path.resolve()))
    records = []
    for s in symbols:
        # The symbols are char arrays (not pointers): read exactly their size.
        raw = (ctypes.c_char * s.size).in_dll(lib, s.name).raw
        if not raw or raw[-1] != 0 or 0 in raw[:-1]:
            raise GenerateError(f"{s.name}: not one NUL-terminated document")
        try:
            records.append((s.name, json.loads(raw[:-1].decode("utf-8"))))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            raise GenerateError(f"{s.name}: {e}") from None
    return records


# ---------------------------------------------------------------------------
# The interface the records declare
# ---------------------------------------------------------------------------

PRIMITIVES = ("u8", "u16", "u32", "u64", "f32", "bool", "string", "bytes")
_NAMED = {"Record": "record", "Enum": "enum", "Object": "object"}
_WRAPPERS = {"Optional": "optional", "List": "list"}


@dataclass(frozen=True)
class Type:
    kind: str  # primitive, record, enum, object, optional, list
    name: str = ""  # the primitive, or the item's module path and name
    element: Type | None = None

    def __str__(self) -> str:
        if self.kind == "primitive":
            return self.name
        if self.element is not None:
            return f"{self.kind.capitalize()}<{self.element}>"
        return f"{self.kind.capitalize()}<{self.name}>"


def parse_type(text: str) -> Type:
    def parse(pos: int) -> tuple[Type, int]:
        m = re.compile(r"[A-Za-z_][A-Za-z0-9_:]*").match(text, pos)
        if not m:
            raise GenerateError(f"bad type notation {text!r}")
        word, pos = m.group(), m.end()
        if pos < len(text) and text[pos] == "<":
            if word in _WRAPPERS:
                inner, pos = parse(pos + 1)
                t = Type(_WRAPPERS[word], element=inner)
            elif word in _NAMED:
                close = text.find(">", pos)
                path = text[pos + 1:close]
                if close < 0 or not re.fullmatch(r"[A-Za-z_]\w*(::[A-Za-z_]\w*)+", path):
                    raise GenerateError(f"bad type notation {text!r}")
                t, pos = Type(_NAMED[word], path), close
            else:
                raise GenerateError(f"unknown type constructor {word!r} in {text!r}")
            if pos >= len(text) or text[pos] != ">":
                raise GenerateError(f"bad type notation {text!r}")
            return t, pos + 1
        if word not in PRIMITIVES:
            raise GenerateError(f"unknown type {word!r} in {text!r}")
        return Type("primitive", word), pos

    t, end = parse(0)
    if end != len(text):
        raise GenerateError(f"bad type notation {text!r}")
    return t


@dataclass
class Member:
    name: str
    type: Type | None  # None: a variant without payload
    docs: str = ""


@dataclass
class Record:
    module: str
    name: str
    fields: list[Member]
    docs: str = ""


@dataclass
class Enum:
    module: str
    name: str
    variants: list[Member]
    repr: str | None
    docs: str = ""

    @property
    def has_payloads(self) -> bool:
        return any(v.type is not None for v in self.variants)


@dataclass
class Callable:
    kind: str  # constructor or method
    module: str
    object: str
    name: str
    is_async: bool
    args: list[Member]
    result: Type | None
    error: Type | None
    checksum: int
    docs: str = ""

    @property
    def namespace(self) -> str:
        return self.module.split("::")[0]


@dataclass
class Object:
    module: str
    name: str
    docs: str = ""
    constructors: list[Callable] = field(default_factory=list)
    methods: list[Callable] = field(default_factory=list)


@dataclass
class Interface:
    namespaces: dict[str, int]  # name -> contract version
    records: dict[str, Record]  # by module path and name
    enums: dict[str, Enum]
    objects: dict[str, Object]

    def item(self, t: Type) -> Record | Enum | Object:
        return {"record": self.records, "enum": self.enums, "object": self.objects}[t.kind][t.name]


def _text(doc: dict, key: str, symbol: str) -> str:
    value = doc.get(key)
    if not isinstance(value, str) or not value:
        raise GenerateError(f"{symbol}: missing or empty {key!r}")
    return value


def _members(doc: dict, key: str, symbol: str, type_key: str, may_be_null: bool) -> list[Member]:
    entries = doc.get(key)
    if not isinstance(entries, list):
        raise GenerateError(f"{symbol}: {key!r} is not a list")
    members = []
    for e in entries:
        name = _text(e, "name", symbol)
        notation = e.get(type_key)
        if notation is None and may_be_null:
            t = None
        elif isinstance(notation, str):
            t = parse_type(notation)
        else:
            raise GenerateError(f"{symbol}: member {name!r} has no type")
        members.append(Member(name, t, e.get("docs") or ""))
    return members


def expected_symbol(doc: dict) -> str:
    """The symbol name that the naming scheme gives a document."""
    kind = doc["kind"]
    if kind == "namespace":
        return f"META_NAMESPACE_{doc['name'].upper()}"
    ns = doc["module"].split("::")[0].upper()
    if kind in ("constructor", "method"):
        return f"META_{ns}_{kind.upper()}_{doc['object'].upper()}_{doc['name'].upper()}"
    word = {"object": "INTERFACE", "record": "RECORD", "enum": "ENUM"}[kind]
    return f"META_{ns}_{word}_{doc['name'].upper()}"


def build_interface(records: list[tuple[str, dict]]) -> Interface:
    iface = Interface({}, {}, {}, {})
    callables: list[Callable] = []
    for symbol, doc in records:
        if not isinstance(doc, dict) or doc.get("kind") not in (
                "namespace", "object", "constructor", "method", "record", "enum"):
            raise GenerateError(f"{symbol}: unknown document kind {doc.get('kind')!r}")
        kind = doc["kind"]
        if kind != "namespace":
            _text(doc, "module", symbol)
        _text(doc, "name", symbol)
        if kind in ("constructor", "method"):
            _text(doc, "object", symbol)
        if expected_symbol(doc) != symbol:
            raise GenerateError(f"{symbol}: the document describes {expected_symbol(doc)}")
        docs = doc.get("docs") or ""
        if kind == "namespace":
            if doc.get("metadata_version") != METADATA_VERSION:
                raise GenerateError(f"{symbol}: metadata version {doc.get('metadata_version')}, "
                                    f"this generator reads version {METADATA_VERSION}")
            if doc.get("contract_version") != CONTRACT_VERSION:
                raise GenerateError(f"{symbol}: contract version {doc.get('contract_version')}, "
                                    f"this generator knows the calling rules of version "
                                    f"{CONTRACT_VERSION} only")
            iface.namespaces[doc["name"]] = doc["contract_version"]
            continue
        path = f"{doc['module']}::{doc['name']}"
        if kind == "object":
            iface.objects[path] = Object(doc["module"], doc["name"], docs)
        elif kind == "record":
            iface.records[path] = Record(doc["module"], doc["name"],
                                         _members(doc, "fields", symbol, "type", False), docs)
        elif kind == "enum":
            variants = _members(doc, "variants", symbol, "payload", True)
            if not variants:
                raise GenerateError(f"{symbol}: an enum without variants")
            iface.enums[path] = Enum(doc["module"], doc["name"], variants, doc.get("repr"), docs)
        else:
            checksum = doc.get("checksum")
            if not isinstance(checksum, int) or not 0 <= checksum <= 0xFFFF:
                raise GenerateError(f"{symbol}: bad checksum {checksum!r}")
            callables.append(Callable(
                kind, doc["module"], doc["object"], doc["name"], bool(doc.get("is_async")),
                _members(doc, "args", symbol, "type", False),
                parse_type(doc["result"]) if doc.get("result") is not None else None,
                parse_type(doc["error"]) if doc.get("error") is not None else None,
                checksum, docs))
    for c in callables:
        owner = iface.objects.get(f"{c.module}::{c.object}")
        if owner is None:
            raise GenerateError(f"{c.kind} {c.object}.{c.name}: no object {c.module}::{c.object}")
        (owner.constructors if c.kind == "constructor" else owner.methods).append(c)
    check_references(iface, callables)
    return iface


def check_references(iface: Interface, callables: list[Callable]) -> None:
    def check(t: Type | None, where: str) -> None:
        while t is not None and t.element is not None:
            t = t.element
        if t is None or t.kind == "primitive":
            return
        table = {"record": iface.records, "enum": iface.enums, "object": iface.objects}[t.kind]
        if t.name not in table:
            raise GenerateError(f"{where}: {t} names no declared {t.kind}")

    for r in iface.records.values():
        for f in r.fields:
            check(f.type, f"record {r.name}")
    for e in iface.enums.values():
        for v in e.variants:
            check(v.type, f"enum {e.name}")
    for c in callables:
        for a in c.args:
            check(a.type, f"{c.object}.{c.name}")
        check(c.result, f"{c.object}.{c.name}")
        check(c.error, f"{c.object}.{c.name}")
        if c.kind == "constructor" and c.result != Type("object", f"{c.module}::{c.object}"):
            raise GenerateError(f"constructor {c.object}.{c.name} does not return its object")
    names: dict[str, str] = {}
    for kind, table in (("record", iface.records), ("enum", iface.enums), ("object", iface.objects)):
        for path, item in table.items():
            if item.name in names:
                raise GenerateError(f"two items named {item.name}: {names[item.name]} and {path}")
            names[item.name] = path
    for ns in {p.split("::")[0] for t in (iface.records, iface.enums, iface.objects) for p in t}:
        if ns not in iface.namespaces:
            raise GenerateError(f"items of namespace {ns} but no META_NAMESPACE record for it")


# ---------------------------------------------------------------------------
# How a declaration is called under contract 30
# ---------------------------------------------------------------------------

# Types that pass as C integers of their own width; objects pass as u64
# handles; records, enums, lists, options, strings and bytes in a ByteBuffer.
# The contract gives no rule for u64, f32 or bool as a whole argument or
# result, so a declaration that needs one is refused.
DIRECT = ("u8", "u16", "u32")
# The ClientError-style variant by which a stream's `next` says the stream ended.
STREAM_END = "StreamEnd"


def passing(t: Type, where: str) -> str:
    """u8, u16, u32 (a C integer), handle (a u64 object handle) or buffer."""
    if t.kind == "primitive" and t.name in DIRECT:
        return t.name
    if t.kind == "object":
        return "handle"
    if t.kind == "primitive" and t.name in ("u64", "f32", "bool"):
        raise GenerateError(f"{where}: contract {CONTRACT_VERSION} has no rule for passing a "
                            f"whole {t.name}")
    return "buffer"


def family(c: Callable) -> str:
    """The result family of an asynchronous call."""
    if c.result is None:
        return "void"
    kind = passing(c.result, f"{c.object}.{c.name}")
    return "u64" if kind == "handle" else kind


def export_name(c: Callable) -> str:
    return f"{c.namespace}_fn_{c.kind}_{c.object.lower()}_{c.name}"


def checksum_name(c: Callable) -> str:
    return f"{c.namespace}_checksum_{c.kind}_{c.object.lower()}_{c.name}"


def object_exports(o: Object) -> tuple[str, str]:
    ns = o.module.split("::")[0]
    return f"{ns}_fn_clone_{o.name.lower()}", f"{ns}_fn_free_{o.name.lower()}"



def declared_errors(iface: Interface) -> tuple[set[str], set[str]]:
    """The names of the enums and of the objects that some constructor or
    method declares as its error (code 1). An error is one or the other."""
    enums: set[str] = set()
    objects: set[str] = set()
    for o in iface.objects.values():
        for c in o.constructors + o.methods:
            if c.error is None:
                continue
            if c.error.kind == "enum":
                enums.add(iface.item(c.error).name)
            elif c.error.kind == "object":
                objects.add(iface.item(c.error).name)
            else:
                raise GenerateError(f"{c.object}.{c.name}: error type {c.error} is neither "
                                    "an enum nor an object")
    return enums, objects


def stream_next(iface: Interface, o: Object) -> Callable | None:
    """The `next` method that makes `o` a stream: asynchronous, no arguments,
    a result, and a declared error enum with a StreamEnd variant; else None."""
    for c in o.methods:
        if c.name == "next" and c.is_async and not c.args and c.result is not None \
                and c.error is not None and c.error.kind == "enum" \
                and any(v.name == STREAM_END for v in iface.enums[c.error.name].variants):
            return c
    return None
