#!/bin/sh
# Exits 0 when the NuGet registry answers over HTTPS with a certificate this
# machine trusts, else says why in one line and exits 1. The steps that
# restore packages only the registry has (the net8.0 and netstandard2.1
# reference packs for the package, the win-x64 runtime pack) ask it first,
# so that a machine without the registry skips them, saying so, instead of
# failing; the C# tests need no registry.
#
# usage: nuget_registry.sh [WHAT]   (WHAT names the skipped step)
url=${VORC_NUGET_INDEX:-https://api.nuget.org/v3/index.json}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if why=$("$python" - "$url" 2>&1 <<'PY'
import sys, urllib.request
try:
    urllib.request.urlopen(sys.argv[1], timeout=20).read(1)
except Exception as e:
    print(getattr(e, "reason", e))
    sys.exit(1)
PY
); then
  exit 0
fi
echo "${1:-this step}: skipped: the NuGet registry $url does not answer ($why)"
exit 1
