"""fork(), as multiprocessing's "fork" start method does it: a child makes its
own Client, which connects and calls; a Client inherited from the parent fails
at once with a clear error instead of hanging; the parent goes on as before."""
from __future__ import annotations

import asyncio
import multiprocessing
import time
import traceback

import pytest

import vorc
from support import TIMEOUT

# Python 3.12 and later warn about fork() in a process with threads (the
# library's runtime has some): that is the case under test.
pytestmark = pytest.mark.filterwarnings("ignore:.*fork.*:DeprecationWarning")

FORK = multiprocessing.get_context("fork")


def _child(inherited: vorc.Client, results) -> None:
    """Runs in the forked child; reports through `results`."""
    async def main() -> dict:
        report = {}
        own = vorc.Client()
        await asyncio.wait_for(own.connect(), TIMEOUT)
        report["own"] = [d.name for d in await asyncio.wait_for(own.get_device_list(), TIMEOUT)]
        own.close()

        started = time.monotonic()
        try:
            await asyncio.wait_for(inherited.get_device_list(), TIMEOUT)
            report["inherited"] = "no error"
        except vorc.Error as e:
            report["inherited"] = (type(e).__name__, str(e))
        report["inherited_seconds"] = time.monotonic() - started
        inherited.close()  # gives the child's reference up, touching nothing
        return report

    try:
        results.put(asyncio.run(main()))
    except BaseException:
        results.put({"failed": traceback.format_exc()})


def test_a_forked_child_makes_its_own_client_and_an_inherited_one_fails(hub, client):
    results = FORK.Queue()
    child = FORK.Process(target=_child, args=(client, results))
    child.start()
    try:
        report = results.get(timeout=3 * TIMEOUT)
    finally:
        child.join(TIMEOUT)
        if child.is_alive():
            child.kill()
            child.join()
    assert "failed" not in report, report["failed"]
    assert child.exitcode == 0

    assert report["own"] == ["test-device"]
    assert report["inherited"] != "no error"
    kind, text = report["inherited"]
    assert kind == "InternalError"
    assert "made before fork()" in text and "must make its own objects" in text, text
    assert report["inherited_seconds"] < 1.0

    # The parent's Client is untouched.
    devices = asyncio.run(asyncio.wait_for(client.get_device_list(), TIMEOUT))
    assert [d.name for d in devices] == ["test-device"]
