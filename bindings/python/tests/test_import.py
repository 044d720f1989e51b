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
