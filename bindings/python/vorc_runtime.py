"""Calling libvorc from Python: loading and checking the library, buffers and
call status, object handles, asyncio driving of asynchronous calls, and the
primitive parts of the value encoding.

Hand-written; generate.py copies it into the package as vorc/_runtime.py,
beside the generated vorc/_generated.py, which describes every export.
"""
from __future__ import annotations

import asyncio
import atexit
import ctypes
import ctypes.util
import dataclasses
import enum
import itertools
import operator
import os
import queue
import struct
import threading
import time
import warnings
import weakref
from pathlib import Path
from typing import Any, Callable

# ---------------------------------------------------------------------------
# Errors
# ---------------------------------------------------------------------------


class Error(Exception):
    """Base class of every error this package raises for the library."""


class InternalError(Error):
    """A failure the method does not declare (status code 2), with the
    library's text; also a result that does not decode."""


class ClosedError(Error, ValueError):
    """The object is closed: a call on it, or a call that was pending when
    close() (or interpreter exit) ended it."""


class DecodeError(ValueError):
    """Bytes from the library that are not a value of the expected type."""


# ---------------------------------------------------------------------------
# C structures
# ---------------------------------------------------------------------------


class ByteBuffer(ctypes.Structure):
    _fields_ = [("capacity", ctypes.c_uint64),
                ("len", ctypes.c_uint64),
                ("data", ctypes.POINTER(ctypes.c_uint8))]


class BorrowedBytes(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.c_char_p)]


class CallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buffer", ByteBuffer)]


SUCCESS, DECLARED_ERROR, UNEXPECTED_ERROR, CANCELLED = 0, 1, 2, 3
READY, WAKE = 0, 1

_C_TYPES = {"u8": ctypes.c_uint8, "u16": ctypes.c_uint16, "u32": ctypes.c_uint32,
            "u64": ctypes.c_uint64, "handle": ctypes.c_uint64, "buffer": ByteBuffer,
            "void": None}
_STATUS_P = ctypes.POINTER(CallStatus)
CONTINUATION = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_int8)

# ---------------------------------------------------------------------------
# Loading and checking the library
# ---------------------------------------------------------------------------


class _Library:
    def __init__(self, path: str):
        self.path = path
        self.cdll = ctypes.CDLL(path)
        self._functions: dict[str, Any] = {}

    def bind(self) -> None:
        """The buffer functions, once check() has passed."""
        self.buffer_free = self.function("ffi_vorc_buffer_free", None, [ByteBuffer, _STATUS_P])
        self.buffer_from_bytes = self.function("ffi_vorc_buffer_from_bytes", ByteBuffer,
                                               [BorrowedBytes, _STATUS_P])

    def function(self, name: str, restype, argtypes):
        fn = self._functions.get(name)
        if fn is None:
            fn = getattr(self.cdll, name)
            fn.restype, fn.argtypes = restype, argtypes
            self._functions[name] = fn
        return fn

    def check(self, contracts: dict[str, int], checksums: dict[str, int]) -> None:
        """ImportError naming the first export whose value differs."""
        expected = [(f"ffi_{ns}_contract_version", ctypes.c_uint32, v) for ns, v in contracts.items()]
        expected += [(name, ctypes.c_uint16, v) for name, v in checksums.items()]
        for name, restype, value in expected:
            try:
                found = self.function(name, restype, [])()
            except AttributeError:
                found = "no such export"
            if found != value:
                raise ImportError(f"{self.path} does not match this binding: {name} "
                                  f"expected {value}, found {found}")


_lock = threading.Lock()
_expected: tuple[dict[str, int], dict[str, int]] | None = None
_library: _Library | None = None
_used = False


def _open(path: str) -> _Library:
    try:
        lib = _Library(path)
    except OSError as e:
        raise ImportError(f"cannot load {path}: {e}") from None
    lib.check(*_expected)
    lib.bind()
    return lib


_WINDOWS = os.name == "nt"


def _search() -> _Library | None:
    """The library found without an explicit path, checked; None if there is none.

    On Windows the file is vorc.dll. It imports only system DLLs, so loading
    it by its path needs no os.add_dll_directory; the system's search by name
    (the last resort) looks in the folders on PATH (ctypes.util.find_library),
    then in Python's own folder, the system's and those of os.add_dll_directory.
    """
    env = os.environ.get("VORC_LIBRARY")
    if env:
        return _open(env)
    file, soname = ("vorc.dll", "vorc.dll") if _WINDOWS else ("libvorc.so", "libvorc.so.0")
    here = Path(__file__).resolve().parent
    candidates = [here / file, here.parent / file]
    try:  # written by `cmake --install`: the library installed with the package
        recorded = (here / "library_path").read_text(encoding="utf-8").strip()
    except OSError:
        recorded = ""
    if recorded:
        candidates.append(Path(os.path.normpath(here / recorded)))
    for candidate in candidates:
        if candidate.exists():
            return _open(str(candidate))
    for name in (ctypes.util.find_library("vorc"), soname):
        if not name:
            continue
        try:
            ctypes.CDLL(name)
        except OSError:
            continue
        return _open(name)
    return None


def install(contracts: dict[str, int], checksums: dict[str, int]) -> None:
    """Called once by the generated module at import: records what it was
    generated for, then loads and checks the library if one can be found
    without an explicit path (ImportError if it does not match)."""
    global _expected, _library
    _expected = (dict(contracts), dict(checksums))
    _library = _search()


def load(path: str | os.PathLike) -> None:
    """Use the library at `path`. Allowed until the first object is made or
    call is started; checks the library like the import does (ImportError)."""
    global _library
    path = os.fspath(path)
    with _lock:
        if _library is not None and _library.path == path:
            return
        if _used:
            raise RuntimeError(f"libvorc is already in use from {_library.path}; "
                               "vorc.load() must come before the first call")
        _library = _open(path)


def library_path() -> str | None:
    """The path of the library in use, or None while none is loaded."""
    return None if _library is None else _library.path


def lib() -> _Library:
    global _used
    if not _used:
        with _lock:
            if _library is None:
                raise ImportError("libvorc not found: call vorc.load(path) or set VORC_LIBRARY")
            _used = True
    return _library


# ---------------------------------------------------------------------------
# Buffers
# ---------------------------------------------------------------------------


def _free_buffer(buf: ByteBuffer) -> None:
    status = CallStatus()
    lib().buffer_free(buf, ctypes.byref(status))
    if status.code != SUCCESS:  # a record the library refused; nothing was released
        raise InternalError(f"ffi_vorc_buffer_free: status {status.code}")


def take_bytes(buf: ByteBuffer) -> bytes:
    """Copies a library buffer into bytes and frees it."""
    data = ctypes.string_at(buf.data, buf.len) if buf.len else b""
    _free_buffer(buf)
    return data


def _raise_status(status: CallStatus, error: Callable | None):
    """Turns a non-zero status into the exception to raise; frees its buffer."""
    payload = take_bytes(status.error_buffer)
    code = status.code
    if code == DECLARED_ERROR and error is not None:
        exc = error(payload)
        if isinstance(exc, Handle):
            error_report(exc)  # read the report while the handle is surely open
        return exc
    if code == UNEXPECTED_ERROR:
        return InternalError(payload.decode("utf-8", "replace"))
    if code == CANCELLED:
        return asyncio.CancelledError()
    return InternalError(f"call status {code} with {len(payload)} byte(s)")


def _to_buffers(args: tuple, kinds: tuple[str, ...]) -> list:
    """The C arguments: ByteBuffers made from encoded bytes, integers as they are.
    On failure, the buffers already made are freed."""
    out = []
    try:
        for value, kind in zip(args, kinds):
            if kind == "buffer":
                status = CallStatus()
                buf = lib().buffer_from_bytes(BorrowedBytes(len(value), value), ctypes.byref(status))
                if status.code != SUCCESS:
                    raise _raise_status(status, None)
                out.append(buf)
            else:
                out.append(value)
    except BaseException:
        for value, kind in zip(out, kinds):
            if kind == "buffer":
                _free_buffer(value)
        raise
    return out


# ---------------------------------------------------------------------------
# Objects
# ---------------------------------------------------------------------------


def _release(export: str, handle: int, warn: str | None = None) -> None:
    """Gives up one reference; used by finalizers, so it never raises, except
    the ResourceWarning for `warn`, an object that should have been closed
    (raised by `-W error`, then reported as an ignored exception)."""
    try:
        status = CallStatus()
        lib().function(export, None, [ctypes.c_uint64, _STATUS_P])(handle, ctypes.byref(status))
        if status.code != SUCCESS:
            take_bytes(status.error_buffer)
    except Exception:
        pass
    if warn is not None and not _closing:
        warnings.warn(f"unclosed {warn}: close it, or use `with` or `async with`",
                      ResourceWarning, stacklevel=2)


class Handle:
    """A Python object that owns one reference to a library object.

    Every method call passes the library a clone of the reference (methods
    consume one); close() gives the object's own reference up.
    """

    _clone_export = ""
    _free_export = ""
    _warn_unclosed = False  # True: collecting it unclosed is a ResourceWarning
    _handle = 0  # 0: closed (or never made)
    _guard = threading.Lock()  # replaced per object by _attach

    def _attach(self, handle: int) -> None:
        self._guard = threading.Lock()
        self._handle = handle
        warn = f"{type(self).__qualname__} (handle {handle:#x})" if self._warn_unclosed else None
        self._finalizer = weakref.finalize(self, _release, self._free_export, handle, warn)
        # What is still alive at exit is left to the process's end: no
        # release, and no warning, while the interpreter shuts down.
        self._finalizer.atexit = False

    @classmethod
    def _from_handle(cls, handle: int):
        obj = cls.__new__(cls)
        obj._attach(handle)
        return obj

    def _clone(self) -> int:
        with self._guard:
            if not self._handle:
                raise ClosedError(f"{type(self).__name__} is closed")
            status = CallStatus()
            fn = lib().function(self._clone_export, ctypes.c_uint64, [ctypes.c_uint64, _STATUS_P])
            handle = fn(self._handle, ctypes.byref(status))
            if status.code != SUCCESS:
                raise _raise_status(status, None)
            return handle

    @property
    def closed(self) -> bool:
        return not self._handle

    def close(self) -> None:
        """Releases the library object (once; later calls do nothing). Its
        pending calls end first: their awaiting tasks get ClosedError."""
        if not self._handle:
            return
        with self._guard:
            handle, self._handle = self._handle, 0
            if not handle:
                return
            self._finalizer.detach()
        # The pending calls hold references to the object: end them first,
        # so that freeing this handle releases it (and ends its hub call).
        _end_calls_of(self, f"{type(self).__name__} was closed")
        _reap_closed_loops()
        status = CallStatus()
        fn = lib().function(self._free_export, None, [ctypes.c_uint64, _STATUS_P])
        fn(handle, ctypes.byref(status))
        if status.code != SUCCESS:
            raise _raise_status(status, None)

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc) -> None:
        self.close()

    async def aclose(self) -> None:
        """close(), for `contextlib.aclosing` and other async closers."""
        self.close()

    def __repr__(self) -> str:
        state = f"handle {self._handle:#x}" if self._handle else "closed"
        return f"<{type(self).__qualname__} {state}>"


def error_report(err: Handle) -> str:
    """The text of an error object: its message(), read once and kept, so the
    exception still prints after close()."""
    text = err.__dict__.get("_report")
    if text is None:
        try:
            text = err.message()
        except Exception as e:  # closed, or the library failed
            text = f"<no report: {e}>"
        err.__dict__["_report"] = text
    return text


# ---------------------------------------------------------------------------
# Calls
# ---------------------------------------------------------------------------


class SyncCall:
    """A constructor or synchronous method export (last parameter: CallStatus*)."""

    def __init__(self, export: str, *, receiver: bool, args: tuple[str, ...], returns: str,
                 result: Callable | None, error: Callable | None):
        self.export, self.receiver, self.args = export, receiver, args
        self.returns, self.result, self.error = returns, result, error
        self._fn = None

    def call(self, obj: Handle | None, *args):
        fn = self._fn
        if fn is None:  # first call; once used, the library cannot change
            argtypes = [ctypes.c_uint64] * self.receiver + [_C_TYPES[k] for k in self.args] + [_STATUS_P]
            fn = self._fn = lib().function(self.export, _C_TYPES[self.returns], argtypes)
        c_args = _call_arguments(obj, self.receiver, args, self.args)
        status = CallStatus()
        value = fn(*c_args, ctypes.byref(status))
        if status.code != SUCCESS:
            raise _raise_status(status, self.error)
        if self.returns == "buffer":
            value = take_bytes(value)
        return value if self.result is None else self.result(value)


class _Family:
    """poll, cancel, complete and free of one result family."""

    def __init__(self, library: _Library, namespace: str, name: str):
        prefix = f"ffi_{namespace}_future_"
        u64 = ctypes.c_uint64
        self.name = name
        self.poll = library.function(prefix + "poll_" + name, None, [u64, CONTINUATION, u64])
        self.cancel = library.function(prefix + "cancel_" + name, None, [u64])
        self.complete = library.function(prefix + "complete_" + name, _C_TYPES[name], [u64, _STATUS_P])
        self.free = library.function(prefix + "free_" + name, None, [u64])


def _wakes_directly(loop: asyncio.AbstractEventLoop) -> bool:
    """Whether a continuation on another thread may resolve the loop's future
    itself and then wake the loop, instead of call_soon_threadsafe: the task
    then resumes in the loop's next turn, not the one after. For asyncio's
    own loops outside debug mode, where call_soon from another thread is what
    call_soon_threadsafe does before it writes to the loop's self-pipe."""
    return (isinstance(loop, asyncio.BaseEventLoop) and hasattr(loop, "_write_to_self")
            and not loop.get_debug())


class _Waiter:
    """One pending call: who awaits it (loop, future), what it is (call,
    its AsyncCall, the object it runs on) and how it was ended (error)."""

    __slots__ = ("loop", "thread", "direct", "future", "polling", "ready", "call", "desc",
                 "owner", "error")

    def __init__(self, loop: asyncio.AbstractEventLoop, call: int, desc: AsyncCall, owner):
        self.loop = loop
        self.thread = threading.get_ident()
        self.direct = _wakes_directly(loop)
        self.future: asyncio.Future | None = None
        self.polling = False  # inside its own poll, on its own thread
        self.ready = False  # that poll reported Ready from inside itself
        self.call, self.desc, self.owner = call, desc, owner
        self.error: BaseException | None = None  # set when ended from outside


# Pending calls by the callback_data given to the library. The library only
# ever sees these integers. Whoever pops a call's entry frees the call: its
# own task when it is Ready or cancelled, else the sweep of closed loops or
# the one at interpreter exit. A continuation that comes after that finds
# nothing and does nothing.
_waiters: dict[int, _Waiter] = {}
_keys = itertools.count(1)
# Calls that were Ready inside their poll; every 16th yields to the loop.
_ready_inside_poll = itertools.count(1)
# Set at interpreter exit: no new calls, no warnings from finalizers.
_closing = False


def _set_code(future: asyncio.Future, code: int) -> None:
    if not future.done():
        future.set_result(code)


# Threads that called a continuation, whose Python thread state is known to
# last (see _keep_thread_state).
_threads_seen: set[int] = set()


def _keep_thread_state(ident: int) -> None:
    """On a thread Python did not start (the library's runtime thread), the
    callback's thread state is made for each call and deleted after it,
    which costs tens of microseconds a wake. One more PyGILState_Ensure, never
    released, keeps it for the thread's life. (At interpreter exit the thread
    state is deleted with the others; the pending calls were cancelled
    before, so no continuation comes after that.)"""
    _threads_seen.add(ident)
    if ident not in threading._active:
        ctypes.pythonapi.PyGILState_Ensure()


@CONTINUATION
def _continuation(key: int, code: int) -> None:
    # Runs on the polling thread (inside poll, cancel or free) or on the
    # library's runtime thread: hand the code to the waiting loop, nothing more.
    # Ready from inside the waiter's own poll is only noted: _drive goes on
    # when poll returns, without a trip through the loop.
    ident = threading.get_ident()
    if ident not in _threads_seen:
        _keep_thread_state(ident)
    waiter = _waiters.get(key)
    if waiter is None:
        return
    loop = waiter.loop
    try:
        if ident == waiter.thread:
            if waiter.polling and code == READY:
                waiter.ready = True
                return
            loop.call_soon(_set_code, waiter.future, code)
        elif waiter.direct:
            if loop.is_closed():
                raise RuntimeError("Event loop is closed")
            try:
                waiter.future.set_result(code)
            except asyncio.InvalidStateError:  # cancelled meanwhile
                pass
            loop._write_to_self()
        else:
            loop.call_soon_threadsafe(_set_code, waiter.future, code)
    except Exception:  # a closed loop: nobody can await the call any more
        _reaper.request()


def _finish(waiter: _Waiter) -> None:
    """Cancels and frees a call whose entry the caller has just popped:
    nobody awaits it any more. Releases an outcome stored before the cancel."""
    family = waiter.desc._family
    family.cancel(waiter.call)
    try:
        waiter.desc._discard(waiter.call)
    finally:
        family.free(waiter.call)


def _end_calls_of(owner, why: str) -> None:
    """Ends the pending calls made on `owner`: each is cancelled, and its
    task wakes and raises ClosedError(why) (it frees the call itself)."""
    for waiter in [w for w in _waiters.values() if w.owner is owner]:
        if waiter.error is None:
            waiter.error = ClosedError(why)
        # Safe at any moment, even if the task has just freed the call: a
        # freed handle is never reused. A stored continuation is called with
        # Ready, which wakes the task; one that is about to poll sees the
        # error first, or gets Ready from the cancelled call.
        waiter.desc._family.cancel(waiter.call)


def _reap_closed_loops() -> None:
    """Frees the pending calls whose event loop is closed: their tasks can
    never run again, and the calls would hold their objects (and so the
    connection) for good."""
    for key, waiter in list(_waiters.items()):
        if not waiter.loop.is_closed():
            continue
        if waiter.error is None:  # before the pop: whoever sees it gone needs it
            waiter.error = ClosedError("the call's event loop was closed")
        if _waiters.pop(key, None) is waiter:
            try:
                _finish(waiter)
            except Exception:
                pass


class _Reaper:
    """A thread that reaps the calls of closed loops when a continuation
    finds its loop closed (the continuation itself may not free its call)."""

    def __init__(self):
        self._requests: queue.SimpleQueue = queue.SimpleQueue()
        self._thread: threading.Thread | None = None
        self._lock = threading.Lock()

    def request(self) -> None:
        with self._lock:
            if self._thread is None or not self._thread.is_alive():
                self._thread = threading.Thread(target=self._run, name="vorc-reaper", daemon=True)
                self._thread.start()
        self._requests.put(None)

    def _run(self) -> None:
        while True:
            self._requests.get()
            if not _closing:
                _reap_closed_loops()

    def after_fork(self) -> None:
        self._requests = queue.SimpleQueue()
        self._thread = None
        self._lock = threading.Lock()


_reaper = _Reaper()


def _shutdown() -> None:
    """At interpreter exit, before daemon threads are stopped: no new calls,
    and every pending call is cancelled, so that the library has no reason
    left to call back into an interpreter that is going away. A call whose
    task is inside the library right now is left to the process's end."""
    global _closing
    _closing = True
    for key, waiter in list(_waiters.items()):
        if waiter.error is None:  # before the pop: whoever sees it gone needs it
            waiter.error = ClosedError("the interpreter is exiting")
        if _waiters.pop(key, None) is not waiter:
            continue
        try:
            family = waiter.desc._family
            family.cancel(waiter.call)
            # A poll returns at once: let one that is running finish, or the
            # Ready it reports would reach its thread after exit has begun.
            for _ in range(100):
                if not waiter.polling:
                    family.free(waiter.call)
                    break
                time.sleep(0.001)
        except Exception:
            pass


def _after_fork_in_child() -> None:
    # The parent's pending calls are not the child's: the library refuses
    # their handles here, and their loops run in threads the child lacks.
    _waiters.clear()
    _threads_seen.clear()
    _reaper.after_fork()


atexit.register(_shutdown)
if hasattr(os, "register_at_fork"):  # not on Windows, which has no fork()
    os.register_at_fork(after_in_child=_after_fork_in_child)


def _call_arguments(obj, receiver: bool, args: tuple, kinds: tuple[str, ...]) -> list:
    """The C arguments of a call: a clone of the receiver's handle (if it has
    one), then the arguments; buffers made here are freed if the clone fails."""
    c_args = _to_buffers(args, kinds)
    try:
        head = [obj._clone()] if receiver else []
    except BaseException:
        for value, kind in zip(c_args, kinds):
            if kind == "buffer":
                _free_buffer(value)
        raise
    return head + list(c_args)


class AsyncCall:
    """An asynchronous method export: returns a future handle that _drive polls."""

    def __init__(self, export: str, *, receiver: bool, args: tuple[str, ...], family: str,
                 namespace: str, result: Callable | None, error: Callable | None):
        self.export, self.receiver, self.args = export, receiver, args
        self.family_name, self.namespace = family, namespace
        self.result, self.error = result, error
        self._family: _Family | None = None
        self._fn = None

    async def call(self, obj: Handle | None, *args):
        fn = self._fn
        if fn is None:  # first call; once used, the library cannot change
            library = lib()
            self._family = _Family(library, self.namespace, self.family_name)
            argtypes = [ctypes.c_uint64] * self.receiver + [_C_TYPES[k] for k in self.args]
            fn = self._fn = library.function(self.export, ctypes.c_uint64, argtypes)
        if _closing:
            raise ClosedError("the interpreter is exiting")
        return await self._drive(fn(*_call_arguments(obj, self.receiver, args, self.args)), obj)

    async def _drive(self, call: int, owner):
        family = self._family
        loop = asyncio.get_running_loop()
        key = next(_keys)
        waiter = _Waiter(loop, call, self, owner)
        _waiters[key] = waiter
        try:
            while waiter.error is None:
                waiter.future = loop.create_future()
                waiter.polling = True
                family.poll(call, _continuation, key)
                waiter.polling = False
                if waiter.ready:
                    # Let the loop run now and then all the same, so that a
                    # task reading a busy stream does not keep timeouts and
                    # other tasks waiting.
                    if next(_ready_inside_poll) % 16 == 0:
                        await asyncio.sleep(0)
                    break
                if await waiter.future == READY:
                    break
        except BaseException:  # cancelled, interrupted or collected: stop the call
            if _waiters.pop(key, None) is waiter:
                _finish(waiter)
            raise
        if _waiters.pop(key, None) is not waiter:
            raise waiter.error or ClosedError("the call was ended")  # freed by a sweep
        if waiter.error is not None:  # ended by close()
            _finish(waiter)
            raise waiter.error
        status = CallStatus()
        try:
            value = family.complete(call, ctypes.byref(status))
        finally:
            family.free(call)
        return self._outcome(value, status)

    def _outcome(self, value, status: CallStatus):
        if status.code != SUCCESS:
            raise _raise_status(status, self.error)
        if self.family_name == "buffer":
            value = take_bytes(value)
        elif self.family_name == "void":
            return None
        return value if self.result is None else self.result(value)

    def _discard(self, call: int) -> None:
        """Collects and releases an outcome that was stored before a cancel
        (a result buffer, a new stream handle, an error object). Failures
        here are dropped: the caller is already leaving with its own."""
        status = CallStatus()
        value = self._family.complete(call, ctypes.byref(status))
        try:
            outcome = self._outcome(value, status)
        except BaseException as e:
            outcome = e
        if isinstance(outcome, Handle):
            try:
                outcome.close()
            except Exception:
                pass


# ---------------------------------------------------------------------------
# Generated classes
# ---------------------------------------------------------------------------


def variant_of(base: type, name: str):
    """Makes the decorated class reachable and named as `base.name`."""
    def attach(cls: type) -> type:
        cls.__name__ = name
        cls.__qualname__ = f"{base.__qualname__}.{name}"
        setattr(base, name, cls)
        return cls
    return attach


def publish(namespace: dict, names, module: str) -> None:
    """Names `module` as the home of the public classes among `names` and of
    their variants (`Base.Variant`), so that reprs and tracebacks show
    `vorc.ClientError.NotConnected` rather than a private module, and pickle,
    which finds a class by module and qualified name, looks them up there."""
    def home(cls: type) -> None:
        cls.__module__ = module
        for value in list(vars(cls).values()):
            if isinstance(value, type) and value.__qualname__ == f"{cls.__qualname__}.{value.__name__}":
                home(value)

    for name in names:
        value = namespace[name]
        if isinstance(value, type):
            home(value)


_EXCEPTION_STATE = ("__traceback__", "__context__", "__cause__", "__suppress_context__", "__notes__")


def frozen_error(cls: type) -> type:
    """A frozen dataclass that is also an exception: its fields cannot change,
    but the interpreter (and contextlib, asyncio...) may still set the
    exception's traceback, context and cause."""
    cls = dataclasses.dataclass(frozen=True)(cls)
    frozen_setattr = cls.__setattr__

    def __setattr__(self, name, value):
        if name in _EXCEPTION_STATE:
            object.__setattr__(self, name, value)
        else:
            frozen_setattr(self, name, value)

    def __reduce__(self):
        return type(self), tuple(getattr(self, f.name) for f in dataclasses.fields(self))

    def __str__(self):
        fields = dataclasses.fields(self)
        return cls.__qualname__ + (f": {getattr(self, fields[0].name)!r}" if fields else "")

    cls.__setattr__, cls.__reduce__, cls.__str__ = __setattr__, __reduce__, __str__
    return cls


# ---------------------------------------------------------------------------
# Value encoding: the primitive parts (big-endian, counts as signed 32-bit)
# ---------------------------------------------------------------------------

I32 = struct.Struct(">i")
U64 = struct.Struct(">Q")
_U8, _U16, _U32, _F32 = (struct.Struct(f) for f in (">B", ">H", ">I", ">f"))
_MAX_COUNT = 2**31 - 1


def lifter(read: Callable, what: str) -> Callable[[bytes], Any]:
    """bytes -> value: one whole value of a buffer, every byte used."""
    def lift(data: bytes):
        try:
            value, end = read(data, 0)
        except (DecodeError, struct.error, IndexError, UnicodeDecodeError) as e:
            raise InternalError(f"cannot decode the {what} from the library: {e}") from None
        if end != len(data):
            raise InternalError(f"cannot decode the {what} from the library: "
                                f"{len(data) - end} byte(s) left over")
        return value
    return lift


def bare_string(data: bytes) -> str:
    """A string that is the whole result: UTF-8 without a count."""
    return data.decode("utf-8", "replace")


# The encodings of the last records passed as arguments, by identity; each
# entry keeps its record alive, so that its id is not reused. Records are
# frozen, so the encoding of one object never changes: an application that
# passes the Device it was given call after call encodes it once.
_lowered: dict[int, tuple[Any, Callable, bytes]] = {}
_LOWERED_LIMIT = 64


def lower(write: Callable, value, where: str) -> bytes:
    """The encoding of one argument (TypeError/ValueError before any call)."""
    hit = _lowered.get(id(value))
    if hit is not None and hit[0] is value and hit[1] is write:
        return hit[2]
    out = bytearray()
    write(out, value, where)
    data = bytes(out)
    params = getattr(type(value), "__dataclass_params__", None)
    if params is not None and params.frozen:
        if len(_lowered) >= _LOWERED_LIMIT:
            _lowered.clear()
        _lowered[id(value)] = (value, write, data)
    return data


def bad_enum(name: str, number: int):
    raise DecodeError(f"Invalid {name} enum value: {number}")


def bad_tag(tag: int):
    raise DecodeError(f"unexpected tag byte for Option: {tag}")


def as_bool(byte: int) -> bool:
    if byte > 1:
        raise DecodeError("unexpected byte for Boolean")
    return byte == 1


def read_count(b: bytes, p: int) -> tuple[int, int]:
    (n,) = I32.unpack_from(b, p)
    if n < 0:
        raise DecodeError("out of range integral type conversion attempted")
    return n, p + 4


def read_u8(b: bytes, p: int):
    return b[p], p + 1


def read_u16(b: bytes, p: int):
    return _U16.unpack_from(b, p)[0], p + 2


def read_u32(b: bytes, p: int):
    return _U32.unpack_from(b, p)[0], p + 4


def read_u64(b: bytes, p: int):
    return U64.unpack_from(b, p)[0], p + 8


def read_f32(b: bytes, p: int):
    return _F32.unpack_from(b, p)[0], p + 4


def read_bool(b: bytes, p: int):
    return as_bool(b[p]), p + 1


def read_bytes(b: bytes, p: int):
    n, p = read_count(b, p)
    end = p + n
    if end > len(b):
        raise DecodeError(f"not enough bytes remaining in buffer ({len(b) - p} < {n})")
    return b[p:end], end


def read_string(b: bytes, p: int):
    data, p = read_bytes(b, p)
    return data.decode("utf-8"), p


def read_number_list(b: bytes, p: int, code: str, size: int):
    n, p = read_count(b, p)
    end = p + n * size
    if end > len(b):
        raise DecodeError(f"not enough bytes remaining in buffer ({len(b) - p} < {n * size})")
    return list(struct.unpack_from(f">{n}{code}", b, p)), end


_MEMO_LIMIT = 256


def remember(memo: dict, key: bytes, value) -> None:
    """Keeps a decoded record for its encoding; a full memo starts again."""
    if len(memo) >= _MEMO_LIMIT:
        memo.clear()
    memo[key] = value


def freeze_lists(record, names: tuple[str, ...]) -> None:
    """Replaces the record's list fields by tuples (records are frozen)."""
    for name in names:
        value = getattr(record, name)
        if isinstance(value, list):
            object.__setattr__(record, name, tuple(value))


def wrong_type(value, expected: str, where: str) -> TypeError:
    return TypeError(f"{where}: expected {expected}, got {type(value).__name__}")


def _integer(v, bits: int, where: str) -> int:
    if isinstance(v, bool) or not hasattr(v, "__index__"):
        raise wrong_type(v, f"int (u{bits})", where)
    v = operator.index(v)
    if not 0 <= v < 1 << bits:
        raise ValueError(f"{where}: {v} is outside u{bits} (0 to {(1 << bits) - 1})")
    return v


def check_u8(v, where: str) -> int:
    return _integer(v, 8, where)


def check_u16(v, where: str) -> int:
    return _integer(v, 16, where)


def check_u32(v, where: str) -> int:
    return _integer(v, 32, where)


def write_u8(out: bytearray, v, where: str) -> None:
    out.append(_integer(v, 8, where))


def write_u16(out: bytearray, v, where: str) -> None:
    out += _U16.pack(_integer(v, 16, where))


def write_u32(out: bytearray, v, where: str) -> None:
    out += _U32.pack(_integer(v, 32, where))


def write_u64(out: bytearray, v, where: str) -> None:
    out += U64.pack(_integer(v, 64, where))


def write_f32(out: bytearray, v, where: str) -> None:
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise wrong_type(v, "float (f32)", where)
    try:
        out += _F32.pack(v)
    except OverflowError:
        raise ValueError(f"{where}: {v} is outside the f32 range") from None


def write_bool(out: bytearray, v, where: str) -> None:
    if not isinstance(v, bool):
        raise wrong_type(v, "bool", where)
    out.append(1 if v else 0)


def count_bytes(n: int, where: str) -> bytes:
    if n > _MAX_COUNT:
        raise ValueError(f"{where}: {n} elements, at most {_MAX_COUNT} can be encoded")
    return I32.pack(n)


def write_bytes(out: bytearray, v, where: str) -> None:
    if not isinstance(v, (bytes, bytearray, memoryview)):
        raise wrong_type(v, "bytes", where)
    v = bytes(v)
    out += count_bytes(len(v), where)
    out += v


def write_string(out: bytearray, v, where: str) -> None:
    if not isinstance(v, str):
        raise wrong_type(v, "str", where)
    try:
        data = v.encode("utf-8")
    except UnicodeEncodeError as e:
        raise ValueError(f"{where}: not encodable as UTF-8: {e}") from None
    out += count_bytes(len(data), where)
    out += data


def as_sequence(v, where: str):
    if isinstance(v, (list, tuple)):
        return v
    if isinstance(v, (str, bytes, bytearray, dict)) or not hasattr(v, "__iter__"):
        raise wrong_type(v, "list", where)
    return list(v)


def enum_number(cls: type, v, where: str) -> int:
    """The variant number of an IntEnum member (or of a plain int naming one)."""
    if isinstance(v, cls):
        return int(v)
    # A member of another enum is refused, not taken as its number: Transport
    # and EventsTransport share numbers, and a swapped field would go out as
    # the wrong variant.
    if isinstance(v, (bool, enum.Enum)) or not isinstance(v, int):
        raise wrong_type(v, cls.__name__, where)
    try:
        return int(cls(v))
    except ValueError:
        raise ValueError(f"{where}: {v} is no {cls.__name__} variant") from None
