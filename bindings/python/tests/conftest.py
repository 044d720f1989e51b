"""Session setup for the binding's tests.

The library's Client always connects to the abstract socket "@vhub.sock", so
the session first moves into a network namespace of its own (abstract socket
names are private to a namespace): its test hubs then meet no other test's
hub, simulator or real hub. As root it enters one directly; otherwise, or
where that is refused, it enters a user namespace together with it, its user
mapped to root there (`unshare --user --map-root-user --net`), which kernels
allow unless configured not to. The namespace is entered before `vorc` is
imported, so every thread the library starts is inside it too.

Tests that use the `hub` fixture carry the marker `hub`; where no namespace
can be had they are skipped, with the reason, and the others still run. A
session whose every test was skipped exits with status 77 (ctest's skip
code for these tests), never as a pass.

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
CLONE_NEWUSER = 0x10000000
TEST_TIMEOUT = 60.0
EXIT_ALL_SKIPPED = 77
# The reason the summary at the end of ctest's run gives (tests/skip_summary.sh),
# the same text as the C++ and shell tests'.
NO_NAMESPACE = ("needs a network namespace of its own: run as root, or allow unprivileged user "
                "namespaces (sysctl kernel.unprivileged_userns_clone=1 and "
                "user.max_user_namespaces above 0)")

_skip_reason: str | None = None
_outcomes = {"passed": 0, "failed": 0, "skipped": 0}


def _unshare(libc, flags: int) -> str | None:
    if libc.unshare(flags) == 0:
        return None
    code = ctypes.get_errno()
    return f"{os.strerror(code)} ({errno.errorcode.get(code, code)})"


def _enter_private_network() -> str | None:
    """None once in a new network namespace, else why not."""
    libc = ctypes.CDLL(None, use_errno=True)
    direct = _unshare(libc, CLONE_NEWNET)
    if direct is None:
        return None
    uid, gid = os.geteuid(), os.getegid()
    nested = _unshare(libc, CLONE_NEWUSER | CLONE_NEWNET)
    if nested is not None:
        return (f"unshare(CLONE_NEWNET) failed: {direct}, and so did "
                f"unshare(CLONE_NEWUSER | CLONE_NEWNET): {nested}: {NO_NAMESPACE}")
    try:  # setgroups must be denied before an unprivileged process maps its group
        for name, text in (("setgroups", "deny"), ("uid_map", f"0 {uid} 1"),
                           ("gid_map", f"0 {gid} 1")):
            with open(f"/proc/self/{name}", "w") as f:
                f.write(text)
    except OSError as e:
        return f"entered a user namespace but could not map the user into it: {e}: {NO_NAMESPACE}"
    return None


def pytest_configure(config):
    global _skip_reason
    config.addinivalue_line("markers", "hub: the test runs the test hub (needs a network namespace)")
    _skip_reason = _enter_private_network()
    missing = [str(p) for p in (support.PACKAGE_DIR / "vorc" / "_generated.py", support.LIBRARY,
                                support.TEST_HUB) if not p.exists()]
    if missing:
        raise pytest.UsageError(
            "not built: " + ", ".join(missing) + " (cmake --build build --target "
            "python_binding test_hub; or set VORC_PYTHON_PACKAGE, VORC_LIBRARY, VORC_TEST_HUB)")
    os.environ["VORC_LIBRARY"] = str(support.LIBRARY)
    sys.path.insert(0, str(support.PACKAGE_DIR))


@pytest.hookimpl(tryfirst=True)  # before `-m` selects by the marker added here
def pytest_collection_modifyitems(config, items):
    for item in items:
        if "hub" in item.fixturenames:
            item.add_marker(pytest.mark.hub)
            if _skip_reason is not None:
                item.add_marker(pytest.mark.skip(reason=_skip_reason))


def pytest_runtest_logreport(report):
    if report.skipped:
        _outcomes["skipped"] += 1
    elif report.failed:
        _outcomes["failed"] += 1
    elif report.when == "call":
        _outcomes["passed"] += 1


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == 0 and _outcomes["skipped"] and not _outcomes["passed"] + _outcomes["failed"]:
        session.exitstatus = EXIT_ALL_SKIPPED
        record = os.environ.get("VORC_TEST_SKIP_DIR")
        if record and _skip_reason is not None:
            try:
                with open(os.path.join(record, str(os.getpid())), "w") as f:
                    f.write(NO_NAMESPACE + "\n")
            except OSError:
                pass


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
