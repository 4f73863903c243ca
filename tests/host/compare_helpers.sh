# Shared by the tests that run one build of KESTRILL against another (a
# cross-built module under an emulator, the Windows module under Wine): the
# pass/fail tally, the checks on the hosts' reports and the stored state of a
# project. Sourced, not run; the script that sources it ends with
#   echo "--- $failures failed"; [ "$failures" -eq 0 ]

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
pass() { echo "ok   $*"; }
expect_line() { # expect_line FILE LINE WHAT
    if grep -qxF "$2" "$1"; then pass "$3"; else fail "$3: no line '$2' in $(basename "$1")"; cat "$1"; fi
}
same_report() { # same_report A B WHAT
    if diff -u "$1" "$2"; then pass "$3"; else fail "$3"; fi
}
# A path as a Windows program under Wine sees it.
windows_path() { echo "Z:${1//\//\\}"; }

# A project's stored state in the framework's binary form: magic "VC2!", the
# little-endian length of the text with its NUL, the text, NUL.
write_state_block() { # write_state_block FILE XML
    local length=$((${#2} + 1))
    {
        printf 'VC2!'
        printf "\\x$(printf %02x $((length & 255)))\\x$(printf %02x $((length >> 8 & 255)))\\x00\\x00"
        printf '%s\0' "$2"
    } >"$1"
}
