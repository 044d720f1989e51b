"""Helpers for the binding's tests: the scriptable test hub as a child
process, the hub's request log, the hub's wire format for expected request
bytes, and float-exact comparison of decoded records.

The paths come from the environment (ctest sets them), else from the default
build folder of this checkout:

    VORC_PYTHON_PACKAGE  folder that holds the generated package vorc/
    VORC_LIBRARY         libvorc.so (read by the package itself)
    VORC_TEST_HUB        the test_hub program
"""
from __future__ import annotations

import asyncio
import dataclasses
import math
import os
import select
import struct
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
BUILD = ROOT / "build"
PACKAGE_DIR = Path(os.environ.get("VORC_PYTHON_PACKAGE") or BUILD / "bindings" / "python")
LIBRARY = Path(os.environ.get("VORC_LIBRARY") or BUILD / "vorc" / "libvorc.so")
TEST_HUB = Path(os.environ.get("VORC_TEST_HUB") or BUILD / "tests" / "hub" / "test_hub")

# The one socket name the library's Client connects to.
HUB_SOCKET = "@vhub.sock"
SERVICE = "/vorlin.service_interface.Service/"
TIMEOUT = 10.0


def unhex(text: str) -> bytes:
    return bytes.fromhex("".join(text.split()))


# ---------------------------------------------------------------------------
# The hub's wire format, for expected request bytes
# ---------------------------------------------------------------------------


def varint(n: int) -> bytes:
    out = bytearray()
    while True:
        byte, n = n & 0x7F, n >> 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def vi(number: int, n: int) -> bytes:
    """A varint field."""
    return varint(number << 3) + varint(n)


def ld(number: int, data: bytes | str) -> bytes:
    """A length-delimited field (bytes, string or message)."""
    if isinstance(data, str):
        data = data.encode()
    return varint(number << 3 | 2) + varint(len(data)) + data


def fx(number: int, bits: str) -> bytes:
    """A 32-bit field (float), given as its big-endian bit pattern in hex."""
    return varint(number << 3 | 5) + bytes(reversed(unhex(bits)))


# ---------------------------------------------------------------------------
# Comparing decoded values, floats bit for bit
# ---------------------------------------------------------------------------


def f32(x: float) -> float:
    """x rounded to single precision, as the library stores it."""
    return struct.unpack(">f", struct.pack(">f", x))[0]


def exact(value):
    """A form of `value` in which floats compare by their single-precision
    bits (so NaN equals NaN, and -0.0 differs from 0.0)."""
    if isinstance(value, float):
        return ("f32", struct.pack(">f", value).hex()) if not math.isnan(value) else ("f32", "nan")
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return (type(value).__qualname__,
                *(exact(getattr(value, f.name)) for f in dataclasses.fields(value)))
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, *(exact(v) for v in value))
    return value


# ---------------------------------------------------------------------------
# The test hub
# ---------------------------------------------------------------------------


@dataclasses.dataclass
class LogEntry:
    """One line of the hub's request log."""
    kind: str  # "call" or "cancel"
    method: str
    fields: dict[str, str]

    @property
    def message(self) -> bytes | None:
        """The request message: the body without its one gRPC frame header."""
        data = bytes.fromhex(self.fields.get("data", ""))
        if len(data) < 5 or data[0] != 0 or int.from_bytes(data[1:5], "big") != len(data) - 5:
            return None
        return data[5:]


def _unescape(raw: str) -> str:
    out, i = bytearray(), 0
    while i < len(raw):
        if raw[i] == "%" and i + 3 <= len(raw):
            out.append(int(raw[i + 1:i + 3], 16))
            i += 3
        else:
            out += raw[i].encode()
            i += 1
    return out.decode("utf-8", "replace")


def parse_log_line(line: str) -> LogEntry:
    kind, *pairs = line.split(" ")
    fields = {}
    for pair in pairs:
        key, _, value = pair.partition("=")
        fields[key] = _unescape(value)
    return LogEntry(kind, fields.get("path", "").rsplit("/", 1)[-1], fields)


class Hub:
    """test_hub on the Client's socket, in this process's network namespace.

    The script can be replaced while it runs (set_script); log() reads the
    requests and cancels it has logged so far.
    """

    def __init__(self, directory: Path, binary: Path = TEST_HUB):
        self.binary = binary
        self.script_path = directory / "script"
        self.log_path = directory / "log"
        self.process: subprocess.Popen | None = None
        self._pending = b""

    def start(self, script: str = "") -> None:
        self.script_path.write_text(script + "\n", encoding="utf-8")
        self.log_path.touch()
        self.process = subprocess.Popen(
            [str(self.binary), "--socket", HUB_SOCKET, "--script", str(self.script_path),
             "--log", str(self.log_path)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self._read_line()
        if line != "ready":
            self.stop()
            raise RuntimeError(f"test hub: {line or 'no'} answer instead of 'ready'")

    def stop(self) -> None:
        if self.process is None:
            return
        process, self.process = self.process, None
        process.stdin.close()  # the hub exits at the end of its input
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        process.stdout.close()

    def set_script(self, script: str) -> None:
        """Forgets the script and call counts, then takes these lines."""
        lines = ["reset", *script.splitlines()]
        self.process.stdin.write("".join(line + "\n" for line in lines).encode())
        self.process.stdin.flush()
        for line in lines:
            answer = self._read_line()
            if answer != "ok":
                raise RuntimeError(f"test hub: script line {line[:200]!r}: {answer or 'no answer'}")

    def _read_line(self) -> str:
        deadline = time.monotonic() + TIMEOUT
        fd = self.process.stdout.fileno()
        while b"\n" not in self._pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return ""
            chunk = os.read(fd, 4096)
            if not chunk:
                return ""
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode()

    def log(self) -> list[LogEntry]:
        text = self.log_path.read_text(encoding="ascii")
        return [parse_log_line(line) for line in text.split("\n")[:-1]]

    def calls(self, method: str | None = None) -> list[LogEntry]:
        return [e for e in self.log() if e.kind == "call" and method in (None, e.method)]

    def cancels(self, method: str | None = None) -> list[LogEntry]:
        return [e for e in self.log() if e.kind == "cancel" and method in (None, e.method)]

    def wait_for(self, done, timeout: float = TIMEOUT) -> list[LogEntry]:
        """Polls the log until done(log) holds or the time is up; the last log read."""
        deadline = time.monotonic() + timeout
        while True:
            log = self.log()
            if done(log) or time.monotonic() >= deadline:
                return log
            time.sleep(0.01)


async def eventually(condition, timeout: float = TIMEOUT) -> bool:
    """Whether condition() holds within the time, checked every 10 ms on the loop."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        await asyncio.sleep(0.01)
    return True


def open_sockets() -> int:
    """The sockets this process has open: each hub connection is one."""
    n = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            n += os.readlink(f"/proc/self/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return n
