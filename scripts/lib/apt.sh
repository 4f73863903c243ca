# shellcheck shell=bash
# Package installation that waits its turn. A Debian desktop runs its daily
# package updates at boot, so a first scripts/demo can meet another apt-get or
# dpkg holding the package system's locks. apt-get gives up at once on the
# package lists' lock (Debian 12's apt honours DPkg::Lock::Timeout for dpkg's
# own lock only), so a command that fails on a held lock is run again every
# few seconds, saying who holds it, for up to APT_LOCK_WAIT_SECONDS (default
# 30 minutes). Any other failure is returned as it is.

# with_apt_lock COMMAND...: runs an apt-get command line (as_root, env and
# options included); its output goes to standard output, the waiting to
# standard error.
with_apt_lock() {
    local log rc holder waited=0 said=-60 limit="${APT_LOCK_WAIT_SECONDS:-1800}"
    local busy='Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock|dpkg frontend lock'
    log="$(mktemp)"
    while :; do
        # The lock complaints of a try that will be repeated are kept out of
        # sight; the log keeps everything.
        "$@" 2>&1 | tee "$log" | grep --line-buffered -v -E "$busy"
        rc=${PIPESTATUS[0]}
        if [ "$rc" -eq 0 ] || ! grep -q -E "$busy" "$log" || [ "$waited" -ge "$limit" ]; then
            [ "$rc" -eq 0 ] || grep -E "$busy" "$log" >&2
            rm -f "$log"
            return "$rc"
        fi
        if [ $((waited - said)) -ge 60 ]; then
            holder="$(sed -n 's/.*held by process \([0-9]* ([^)]*)\).*/\1/p' "$log" | head -n 1)"
            echo "waiting for another package manager${holder:+ (process $holder)} to finish; trying again every 5 s" >&2
            said=$waited
        fi
        sleep 5
        waited=$((waited + 5))
    done
}
