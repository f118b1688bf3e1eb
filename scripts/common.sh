# Shared by the scripts: the Debian packages the game needs, and the build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Parallel build jobs; JOBS=N shares the machine.
JOBS=${JOBS:-$(nproc)}

PACKAGES_BUILD=(g++ cmake make pkg-config qt6-base-dev qt6-svg-dev libgl-dev libpq-dev
                libsqlite3-dev libsodium-dev sqlite3 fonts-wine fonts-liberation2)
# The server tests: a PostgreSQL server of their own (initdb, postgres), and
# network namespaces with a firewall for the cut-off client.
PACKAGES_TEST=(postgresql iproute2 nftables)
# ThreadSanitizer's runtime (g++ brings it on Debian 12, through libgcc-12-dev).
PACKAGES_TSAN=(libtsan2)
# The Debian package: CPack's DEB generator (dpkg-shlibdeps, file) and the checks.
PACKAGES_PACKAGE=(dpkg-dev file lintian appstream desktop-file-utils)

# Installs the packages that are missing; through sudo when not root.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "Missing Debian packages; as root run: apt-get install --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
    # Debian's postgresql makes a cluster "main" and, where services may
    # start, starts it. The tests run clusters of their own; stop that one
    # rather than leave a server running that nobody asked for.
    if printf '%s\n' "${missing[@]}" | grep -qx postgresql && command -v pg_lsclusters >/dev/null; then
        pg_lsclusters --no-header 2>/dev/null | awk '$4 == "online" {print $1, $2}' |
            while read -r version cluster; do "${sudo[@]}" pg_ctlcluster "$version" "$cluster" stop || true; done
    fi
}

# Qt aborts with a core dump when it finds no display; say it in one line
# instead, before anything is built. QT_QPA_PLATFORM=offscreen needs none.
require_display() {
    case "${QT_QPA_PLATFORM:-}" in
        "" | *xcb* | *wayland*)
            if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
                echo "The game needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2
                exit 1
            fi ;;
    esac
}

# build PRESET [TARGET...]
build() {
    local preset=$1; shift
    cmake --preset "$preset" -S "$ROOT" >/dev/null
    cmake --build --preset "$preset" -j "$JOBS" "${@/#/--target=}"
}

# The player's data folder, with a starter table when it has none. Both are
# the player's alone (0700, 0600) whatever the umask: others need not read
# the hashes, and anyone who may open the table may block its writers.
prepare_data_dir() {
    DATA_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/stavkomir"
    (umask 077 && mkdir -p "$DATA_DIR")
    if [ ! -e "$DATA_DIR/table.db" ]; then
        # Built aside and moved into place, so a failure leaves no half a table.
        local fresh="$DATA_DIR/table.db.new.$$"
        (umask 077 && sqlite3 "$fresh" < "$ROOT/src/players/schema.sql" &&
            sqlite3 "$fresh" < "$ROOT/src/players/starter.sql") &&
            mv "$fresh" "$DATA_DIR/table.db" || { rm -f "$fresh"; return 1; }
        echo "Created a starter table in $DATA_DIR/table.db"
    fi
}
