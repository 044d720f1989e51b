"""Session setup for the binding's tests.

The library's Client always connects to the abstract socket "@vhub.sock", so
the session first moves into a network namespace of its own (abstract socket
names are private to a namespace): its test hubs then meet no other test's
hub, simulator or real hub. That needs root; without it every test is
skipped. The namespace is entered before `vorc` is imported, so every thread
the library starts is inside it too.

`async def` tests run on a fresh event loop each (asyncio.run), with a time
limit.
"""
from __future__ import annotations

import asyncio
import ctypes
import errno
import inspect
import os
import sys

import pytest

import support

CLONE_NEWNET = 0x40000000
TEST_TIMEOUT = 60.0

_skip_reason: str | None = None


def _enter_private_network() -> str | None:
    """None once in a new network namespace, else why not."""
    if os.geteuid() != 0:
        return "needs root, to enter a network namespace of its own"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        code = ctypes.get_errno()
        name = errno.errorcode.get(code, code)
        return f"unshare(CLONE_NEWNET) failed: {os.strerror(code)} ({name})"
    return None


def pytest_configure(config):
    global _skip_reason
    _skip_reason = _enter_private_network()
    missing = [str(p) for p in (support.PACKAGE_DIR / "vorc" / "_generated.py", support.LIBRARY,
                                support.TEST_HUB) if not p.exists()]
    if missing and _skip_reason is None:
        raise pytest.UsageError(
            "not built: " + ", ".join(missing) + " (cmake --build build --target "
            "python_binding test_hub; or set VORC_PYTHON_PACKAGE, VORC_LIBRARY, VORC_TEST_HUB)")
    os.environ["VORC_LIBRARY"] = str(support.LIBRARY)
    sys.path.insert(0, str(support.PACKAGE_DIR))


def pytest_collection_modifyitems(config, items):
    if _skip_reason is not None:
        for item in items:
            item.add_marker(pytest.mark.skip(reason=_skip_reason))


@pytest.hookimpl(tryfirst=True)
def pytest_pyfunc_call(pyfuncitem):
    if not inspect.iscoroutinefunction(pyfuncitem.obj):
        return None
    args = {name: pyfuncitem.funcargs[name] for name in pyfuncitem._fixtureinfo.argnames}
    asyncio.run(asyncio.wait_for(pyfuncitem.obj(**args), TEST_TIMEOUT))
    return True


@pytest.fixture
def hub(tmp_path):
    """A test hub on the Client's socket, answering by default until a test
    gives it a script."""
    h = support.Hub(tmp_path)
    h.start()
    yield h
    h.stop()


@pytest.fixture
def client(hub):
    """A Client connected to `hub`; closed after the test."""
    import vorc

    c = vorc.Client()
    asyncio.run(asyncio.wait_for(c.connect(), support.TIMEOUT))
    yield c
    c.close()


@pytest.fixture(autouse=True)
def no_pending_calls():
    """Every test leaves no call behind in the runtime's table of pending polls."""
    yield
    from vorc import _runtime

    assert _runtime._waiters == {}, f"{len(_runtime._waiters)} call(s) still pending"
