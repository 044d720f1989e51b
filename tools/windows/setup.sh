#!/usr/bin/env bash
# Installs what the Windows cross-build and its tests under wine need, from
# Debian 12's own packages (root, or sudo). Idempotent: with everything in
# place it changes nothing and needs no network.
#   g++-mingw-w64-x86-64-posix  mingw-w64 with posix threads (std::thread,
#                               std::mutex; the -win32 variant lacks them)
#   wine64, wine                wine 8.0, 64-bit only (/usr/bin/wine wrapper)
#   libasio-dev                 standalone Asio (header-only)
#   dpkg-dev                    `apt-get source`: nghttp2 comes from Debian's
#                               source package
#   llvm-14                     llvm-dlltool: vorc.lib for MSVC
#   clang-14, lld-14            a program built and linked as for MSVC, against vorc.lib
#   googletest                  googletest's source (/usr/src/googletest),
#                               built by the cross compiler for the tests
#   g++                         the build machine's compiler: the interface
#                               generator runs on Linux during the build
#   cmake, ninja-build, make    the build itself
# Everything `make windows` and `make windows-package` need; the Windows
# tests (`make windows-test`) also need the Linux build, whose packages
# `make build` installs.
set -euo pipefail
packages="g++-mingw-w64-x86-64-posix wine64 wine libasio-dev dpkg-dev cmake ninja-build make g++ googletest llvm-14 clang-14 lld-14"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

# deb-src for the same mirror and suites as the binary sources.
need_update=""
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src' /etc/apt/sources.list 2>/dev/null; then
  $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=yes
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing="$missing $p"
done
if [ -n "$missing$need_update" ]; then
  $sudo apt-get update -qq
fi
if [ -n "$missing" ]; then
  echo "installing:$missing"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
