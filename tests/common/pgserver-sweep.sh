#!/usr/bin/env bash
# Removes what a test that died left behind: the throwaway PostgreSQL
# clusters of tests/common/pgserver.h (folders stavkomir-pg-* in /tmp and
# $TMPDIR) and the network namespaces the fault tests make (stkm-PID-*),
# each only when the process that made it is gone. Safe to run while other
# tests run: a live owner's cluster or namespace is left alone.
# Says each thing it removed; fails when something is still there after it
# tried to remove it.
set -u

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

failed=0
# gone WHAT CHECK...: reports WHAT as removed when CHECK (which succeeds
# while it is still there) fails, else as not removed.
gone() {
    local what=$1; shift
    if "$@"; then
        echo "pgserver-sweep: could not remove $what" >&2
        failed=1
    else
        echo "pgserver-sweep: removed $what"
    fi
}
netns_there() { ip netns list 2>/dev/null | awk '{print $1}' | grep -qxF -- "$1"; }
link_there() { ip link show dev "$1" >/dev/null 2>&1; }

for dir in /tmp/stavkomir-pg-* ${TMPDIR:+"$TMPDIR"/stavkomir-pg-*}; do
    [ -d "$dir" ] || continue
    owner=$(head -n 1 "$dir/owner.pid" 2>/dev/null || true)
    alive "$owner" && continue
    pidfile=$dir/data/postmaster.pid
    if [ -f "$pidfile" ]; then
        pid=$(sed -n 1p "$pidfile")
        shmid=$(sed -n 7p "$pidfile" | awk '{print $2}')
        # Only a postgres whose data folder is this one.
        if alive "$pid" && grep -qF -- "$dir/data" "/proc/$pid/cmdline" 2>/dev/null; then
            kill -QUIT "$pid" 2>/dev/null
            for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
            alive "$pid" && kill -KILL "$pid" 2>/dev/null
        fi
        [ -n "$shmid" ] && ipcrm -m "$shmid" 2>/dev/null
    fi
    # Another sweep may be removing it at the same moment: a few tries.
    for _ in 1 2 3; do rm -rf "$dir" 2>/dev/null && break; sleep 0.2; done
    [ -e "$dir" ] && rm -rf "$dir"
    gone "the cluster $dir" test -e "$dir"
done

if command -v ip >/dev/null && [ "$(id -u)" -eq 0 ]; then
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep '^stkm-[0-9]*-'); do
        owner=${ns#stkm-}
        owner=${owner%%-*}
        alive "$owner" && continue
        ip netns del "$ns" 2>/dev/null
        gone "the network namespace $ns" netns_there "$ns"
    done
    # The host sides of their veth pairs (stkmPIDhI); a pair goes with its
    # namespace, so one found above may be gone already.
    for link in $(ip -o link show 2>/dev/null | awk -F': ' '{print $2}' | cut -d@ -f1 | grep '^stkm[0-9]*h[0-9]*$'); do
        owner=${link#stkm}
        owner=${owner%%h*}
        alive "$owner" && continue
        link_there "$link" || continue
        ip link del "$link" 2>/dev/null
        gone "the link $link" link_there "$link"
    done
fi
exit $failed
