#!/usr/bin/env bash
# The Debian package as a new user meets it, on a fresh Debian 12 machine
# (as root, since it installs and removes packages):
#   ../shared/tools/fresh-debian . 'bash scripts/package-test.sh'
# Before anything is installed, the run command refuses a user without a
# display, or without root and sudo, in one line. Then it builds the package,
# removes everything the build installed, installs the package with apt-get
# (which must bring every dependency), starts `stavkomir` offscreen as a new
# user, removes the package, and checks that the user's table stays.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "package-test.sh: run me as root on a throwaway machine" >&2; exit 1; }

fail() { echo "package-test: FAILED: $*" >&2; exit 1; }
# expect_failure USER LINE-PATTERN COMMAND: the command fails with exit 1 and says one line matching the pattern.
expect_failure() {
    local user=$1 pattern=$2 cmd=$3 out rc=0
    out=$(runuser -l "$user" -c "$cmd" 2>&1) || rc=$?
    [ "$rc" -eq 1 ] || fail "'$cmd' exited $rc, not 1: $out"
    [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "'$cmd' said more than one line: $out"
    printf '%s\n' "$out" | grep -Eq "$pattern" || fail "'$cmd' said: $out"
    echo "ok: '$cmd' -> $out"
}

player=stavkomir-player
id "$player" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$player"
home=$(getent passwd "$player" | cut -d: -f6)

# A copy of the tree the player can read.
tree=$(mktemp -d)
chmod 755 "$tree"
cp -a "$ROOT/." "$tree/"
rm -rf "$tree/build"
chown -R "$player" "$tree"

echo "== the run command's refusals"
expect_failure "$player" 'needs a graphical session' "env -u DISPLAY -u WAYLAND_DISPLAY bash $tree/scripts/run.sh"
if ! command -v sudo >/dev/null && ! dpkg-query -W -f='${Status}' qt6-base-dev 2>/dev/null | grep -q 'ok installed'; then
    expect_failure "$player" '^Missing Debian packages; as root run: apt-get install .*qt6-base-dev' \
        "DISPLAY=:0 bash $tree/scripts/run.sh"
fi

echo "== building the package"
before=$(mktemp)
dpkg-query -W -f='${Package}\n' | sort >"$before"
deb=$(bash "$ROOT/scripts/package.sh" | tail -n 1)
[ -f "$deb" ] || fail "package.sh gave no package"
cp "$deb" /tmp/ && deb=/tmp/$(basename "$deb")
chmod 644 "$deb"

echo "== removing what the build installed"
added=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$before" -)
if [ -n "$added" ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >/dev/null
fi

echo "== installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
[ -x /usr/games/stavkomir ] || fail "no /usr/games/stavkomir"
runuser -l "$player" -c 'command -v stavkomir' | grep -qx /usr/games/stavkomir || fail "stavkomir is not on the player's PATH"
# Every library the game links is there.
if ldd /usr/libexec/stavkomir/stavkomir | grep -q 'not found'; then
    ldd /usr/libexec/stavkomir/stavkomir
    fail "libraries are missing"
fi
# libpq is loaded only for a server, so ldd does not list it: the game must
# get as far as trying to connect.
expect_failure "$player" '^stavkomir: cannot connect to the server club@/nonexistent:5432 ' \
    "stavkomir --init-database 'host=/nonexistent dbname=club'"

echo "== starting stavkomir"
expect_failure "$player" 'needs a graphical session' "env -u DISPLAY -u WAYLAND_DISPLAY stavkomir"
table=$home/.local/share/stavkomir/table.db
rc=0
runuser -l "$player" -c 'QT_QPA_PLATFORM=offscreen timeout 5 stavkomir' || rc=$?
# Still running when the time was up: the game had started and was waiting for the player.
[ "$rc" -eq 124 ] || fail "stavkomir exited $rc before 5 s"
[ -f "$table" ] || fail "no $table"
# The game adds the history tables when it opens the table; the launcher alone does not.
tables=$(sqlite3 "$table" .tables)
for t in players races bets; do
    printf '%s\n' $tables | grep -qx "$t" || fail "$table has no table $t (has: $tables)"
done
echo "ok: $table has: $tables"

echo "== removing the package"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq stavkomir >/dev/null
[ ! -e /usr/games/stavkomir ] || fail "/usr/games/stavkomir is still there"
[ -f "$table" ] || fail "$table went with the package"
# sqlite3 stays: it was pulled in by the package, and autoremove is not asked for.
[ "$(sqlite3 "$table" 'SELECT Name FROM players')" = Computer ] || fail "$table lost its players"
echo "ok: $table stays"
echo "package-test: ok"
