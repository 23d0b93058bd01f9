#!/usr/bin/env bash
# Builds the .deb package from this tree: a release build with Debian's hardening
# flags in build/deb, then CPack. Prints the path of the package, and lintian's
# findings when lintian is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build/deb -G Ninja -DCMAKE_BUILD_TYPE=None -DORCHARD_BUILD_TESTS=OFF \
    "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build build/deb
rm -f build/deb/orchardsweeper_*.deb
(cd build/deb && cpack -G DEB >/dev/null)
deb=$(ls "$PWD"/build/deb/orchardsweeper_*.deb)
if command -v lintian >/dev/null; then
    lintian --info --fail-on error,warning "$deb"
fi
echo "$deb"
