"""Importing the package checks the library against what the package was
generated for: a copy of the package whose recorded contract version or
checksum differs from the library's fails `import vorc` with an ImportError
that names the export."""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys

import pytest

import support

EDITS = [
    # (name, the recorded value changed, the export the ImportError names)
    ("unchanged", None, None),
    ("method checksum", "vorc_checksum_method_client_zero", "vorc_checksum_method_client_zero"),
    ("constructor checksum", "vorc_checksum_constructor_trackinghistory_new",
     "vorc_checksum_constructor_trackinghistory_new"),
    ("contract version", "vorlin_hub_common", "ffi_vorlin_hub_common_contract_version"),
]


@pytest.mark.parametrize("name, key, export", EDITS, ids=[e[0] for e in EDITS])
def test_import_refuses_a_library_that_differs(tmp_path, name, key, export):
    shutil.copytree(support.PACKAGE_DIR / "vorc", tmp_path / "vorc",
                    ignore=shutil.ignore_patterns("__pycache__"))
    generated = tmp_path / "vorc" / "_generated.py"
    if key is not None:
        text = generated.read_text(encoding="utf-8")
        entry = re.compile(rf'^(    "{key}": )(\d+),$', re.M)
        (found,) = [int(value) for _, value in entry.findall(text)]
        expected = (found + 1) % 65536
        generated.write_text(entry.sub(rf"\g<1>{expected},", text), encoding="utf-8")

    env = {**os.environ, "VORC_LIBRARY": str(support.LIBRARY), "PYTHONPATH": str(tmp_path),
           "PYTHONDONTWRITEBYTECODE": "1"}
    run = subprocess.run([sys.executable, "-c", "import vorc; print(vorc.__file__)"],
                         env=env, capture_output=True, text=True, timeout=60)
    if key is None:
        assert run.returncode == 0, run.stderr
        assert run.stdout.strip() == str(tmp_path / "vorc" / "__init__.py")
    else:
        assert run.returncode != 0
        last = run.stderr.strip().splitlines()[-1]
        assert last.startswith("ImportError: "), run.stderr
        assert last.endswith(f": {export} expected {expected}, found {found}"), last


# ---- Where the package looks for the library ---------------------------------

SEARCH = [
    # (name, Windows?, files made (relative to a folder holding vorc/), what
    #  ctypes.util.find_library("vorc") answers, the file loaded or None)
    ("Linux: inside the package", False, ["vorc/libvorc.so"], None, "vorc/libvorc.so"),
    ("Linux: beside the package", False, ["libvorc.so", "vorc/vorc.dll"], None, "libvorc.so"),
    ("Windows: inside the package", True, ["vorc/vorc.dll", "vorc/libvorc.so"], None,
     "vorc/vorc.dll"),
    ("Windows: beside the package", True, ["vorc.dll"], None, "vorc.dll"),
    ("Windows: on PATH", True, ["bin/vorc.dll", "vorc/libvorc.so"], "bin/vorc.dll",
     "bin/vorc.dll"),
    ("Windows: nowhere", True, ["vorc/libvorc.so"], None, None),
]


@pytest.mark.parametrize("name, windows, files, found, loaded", SEARCH, ids=[s[0] for s in SEARCH])
def test_the_library_is_found_by_its_platform_file_name(tmp_path, monkeypatch, name, windows,
                                                        files, found, loaded):
    """Without VORC_LIBRARY the package loads vorc.dll on Windows, libvorc.so
    elsewhere; the files here are links to the built library."""
    import ctypes.util

    from vorc import _runtime

    for file in files:
        (tmp_path / file).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / file).symlink_to(support.LIBRARY.resolve())
    monkeypatch.delenv("VORC_LIBRARY")
    monkeypatch.setattr(_runtime, "_WINDOWS", windows)
    monkeypatch.setattr(_runtime, "__file__", str(tmp_path / "vorc" / "_runtime.py"))
    monkeypatch.setattr(ctypes.util, "find_library",
                        lambda name: str(tmp_path / found) if name == "vorc" and found else None)
    library = _runtime._search()
    if loaded is None:
        assert library is None
    else:
        assert library.path == str(tmp_path / loaded)


# ---- The names of the public classes -----------------------------------------


def test_public_classes_are_named_and_pickled_as_vorcs_own():
    import pickle
    import traceback

    import vorc

    def public(cls):
        yield cls
        for value in vars(cls).values():
            if isinstance(value, type) and value.__qualname__.startswith(cls.__qualname__ + "."):
                yield from public(value)

    classes = [c for n in vorc.__all__ if isinstance(getattr(vorc, n), type)
               for c in public(getattr(vorc, n))]
    assert {vorc.Event.DeviceEvent, vorc.ClientError.NotConnected, vorc.Error,
            vorc.ClosedError, vorc.GeneralError, vorc.Transport} <= set(classes)
    for cls in classes:
        assert cls.__module__ == "vorc", cls
        assert pickle.loads(pickle.dumps(cls)) is cls

    device = vorc.Device(uuid=bytes(6), transport=vorc.Transport.Usb, capabilities=7,
                         firmware_version=(1, 4), events_transport=vorc.EventsTransport.Wired,
                         events_connected=True, product_id=None, name="Sim Tracker 1")
    values = [vorc.Event.DeviceEvent(vorc.DeviceEvent(device, vorc.DeviceEventKind.BatteryEvent(
                  vorc.BatteryEvent(percent=80, charging=False)))),
              vorc.ClientError.NotConnected(), vorc.Transport.Usb]
    for value in values:
        assert pickle.loads(pickle.dumps(value)) == value
    shown = traceback.format_exception_only(vorc.ClientError.StreamEnd())
    assert shown == ["vorc.ClientError.StreamEnd: ClientError.StreamEnd\n"]
