#!/usr/bin/env bash
# Builds the Debian package of the game into build/package/, checks it as
# Debian does (lintian, desktop-file-validate, appstreamcli) and prints the
# package's path as its last line.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages "${PACKAGES_BUILD[@]}" "${PACKAGES_PACKAGE[@]}"

OUT=$ROOT/build/package
BUILD_DIR=$OUT/build
rm -rf "$OUT"
mkdir -p "$OUT"

# Debian's compiler and linker flags, hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DSTAVKOMIR_TESTS=OFF -DSTAVKOMIR_BENCH=OFF \
    -DSTAVKOMIR_INSTALL_LAUNCHERDIR=games -DSTAVKOMIR_INSTALL_DATADIR=share/games/stavkomir >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
(cd "$BUILD_DIR" && cpack -G DEB -B "$OUT" >/dev/null)
rm -rf "$OUT/_CPack_Packages"

deb=$(ls "$OUT"/stavkomir_*.deb)

# The checks run on the files as the package holds them.
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
dpkg-deb -x "$deb" "$check"
desktop-file-validate "$check"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$check"/usr/share/metainfo/*.metainfo.xml >/dev/null
# Errors fail the build; warnings are shown.
lintian --fail-on error "$deb" >&2 || {
    echo "package.sh: lintian found errors in $deb" >&2
    exit 1
}
echo "$deb"
