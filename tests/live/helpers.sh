# shellcheck shell=bash
# shellcheck disable=SC2154 # $work is the sourcing script's
# What the live tests share, sourced by them: the sample bytes of a WAV file,
# and a private, headless PipeWire (no sound card, no session manager, a dummy
# driver at 48 kHz with a fixed quantum) with a player and a recorder around
# the node under test.
# The PipeWire functions use the caller's $work (its work folder) and
# fail_now MESSAGE (which ends the test), and keep the process ids in
# $pipewire_pid, $record_pid and $play_pid for the caller's clean-up.

# The sample bytes of a WAV file: its "data" chunk (the writers put different
# chunks around it).
samples() {
    local offset size
    offset="$(grep -obUa data "$1" | head -n 1 | cut -d: -f1)"
    [ -n "$offset" ] || return 1
    size="$(od -An -tu4 -j "$((offset + 4))" -N 4 "$1" | tr -d ' ')"
    tail -c +"$((offset + 9))" "$1" | head -c "$size"
}
# The first sample that is not exactly zero, counted from 0.
first_sound() { od -An -v -tx4 -w4 "$1" | grep -n -m 1 -v '^ *00000000$' | cut -d: -f1 | awk '{ print $1 - 1 }'; }

# Writes the instance's configuration to FILE: the clock fixed at 48 kHz and
# QUANTUM frames, the modules that clients and links need, and the dummy
# driver; MODULES and OBJECTS (PipeWire's syntax, optional) are added to
# context.modules and context.objects.
write_pipewire_conf() { # write_pipewire_conf FILE QUANTUM [MODULES [OBJECTS]]
    cat >"$1" <<CONF
context.properties = {
    core.daemon                 = true
    core.name                   = pipewire-0
    default.clock.rate          = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum       = $2
    default.clock.min-quantum   = $2
    default.clock.max-quantum   = $2
    support.dbus                = false
    mem.mlock-all               = false
    log.level                   = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
${3:+$3
}]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
${4:+$4
}]
CONF
}

# Starts a private instance with configuration CONF: its own runtime folder
# RUNTIME (made here) and no D-Bus, so that it and the clients started after
# it see nothing of another PipeWire on this machine. Its log goes to
# $work/pipewire.log; sets $pipewire_pid. The caller waits for its nodes.
start_pipewire() { # start_pipewire CONF RUNTIME
    unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
    mkdir -m 700 "$2"
    export XDG_RUNTIME_DIR="$2" PIPEWIRE_RUNTIME_DIR="$2"
    pipewire -c "$1" >"$work/pipewire.log" 2>&1 &
    pipewire_pid=$!
}
# Always by process id: other PipeWire instances may run on this machine.
stop_pipewire() {
    [ -n "$pipewire_pid" ] && kill -TERM "$pipewire_pid" 2>/dev/null && wait "$pipewire_pid" 2>/dev/null
    pipewire_pid=""
}

# Polls until COMMAND succeeds, for at most 10 seconds.
wait_for() {
    for _ in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}
has_node() { pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\""; }
dsp_ports() { # dsp_ports NODE Input|Output
    pw-cli set-param "$1" PortConfig \
        "{ \"direction\": \"$2\", \"mode\": \"dsp\", \"format\": { \"mediaType\": \"audio\", \"mediaSubtype\": \"raw\", \"format\": \"F32P\", \"rate\": 48000, \"channels\": 1, \"position\": [ \"MONO\" ] } }" \
        >/dev/null
}
port_of() { # port_of NODE -o|-i: the node's one audio port, as pw-link names it
    pw-link "$2" 2>/dev/null | grep "^$1:" | head -n 1
}

# Records NODE's output, mono 32-bit float, into $work/recorded.wav with
# pw-record; WHAT names the node in a failure. Sets $record_pid.
record_from() { # record_from NODE WHAT
    rm -f "$work/recorded.wav"
    pw-record --target 0 -P '{ node.name = kestrill_test_rec }' --rate 48000 --channels 1 --format f32 "$work/recorded.wav" \
        >"$work/record.log" 2>&1 &
    record_pid=$!
    wait_for has_node kestrill_test_rec || fail_now "pw-record did not come up"
    dsp_ports kestrill_test_rec Input
    wait_for port_of "$1" -o || fail_now "$2 has no output port"
    wait_for port_of kestrill_test_rec -i || fail_now "pw-record has no input port"
    pw-link "$(port_of "$1" -o)" "$(port_of kestrill_test_rec -i)" || fail_now "linking $2 to the recorder failed"
}
# Plays $work/played.wav into NODE with pw-play; WHAT names the node in a
# failure. Sets $play_pid.
play_into() { # play_into NODE WHAT
    pw-play --target 0 -P '{ node.name = kestrill_test_play }' --rate 48000 --channels 1 --format f32 "$work/played.wav" \
        >"$work/play.log" 2>&1 &
    play_pid=$!
    wait_for has_node kestrill_test_play || fail_now "pw-play did not come up"
    dsp_ports kestrill_test_play Output
    wait_for port_of kestrill_test_play -o || fail_now "pw-play has no output port"
    wait_for port_of "$1" -i || fail_now "$2 has no input port"
    # The player starts once this link exists, so nothing of the file is lost.
    pw-link "$(port_of kestrill_test_play -o)" "$(port_of "$1" -i)" || fail_now "linking the player to $2 failed"
}
# Waits for the player to finish and stops the recorder; leaves the
# recording's samples in $work/recorded.raw.
finish_recording() {
    # The dummy driver runs in real time: the file plays for its own length.
    timeout 60 tail --pid="$play_pid" -f /dev/null || fail_now "pw-play did not finish"
    wait "$play_pid" 2>/dev/null
    play_pid=""
    sleep 0.5
    kill -INT "$record_pid" 2>/dev/null
    wait "$record_pid" 2>/dev/null # pw-record ends with status 1 on SIGINT, its file complete
    record_pid=""
    samples "$work/recorded.wav" >"$work/recorded.raw"
}

# Whether $work/recorded.raw is $work/expected.raw after its leading silence,
# which must be a whole number of QUANTUM frames (it varies from run to run);
# says why not, after LABEL if given. Sets $shift_frames.
recording_matches() { # recording_matches QUANTUM [LABEL]
    local lead_expected lead_recorded
    lead_expected="$(first_sound "$work/expected.raw")"
    lead_recorded="$(first_sound "$work/recorded.raw")"
    [ -n "$lead_recorded" ] || { echo "     (nothing was recorded)"; tail -5 "$work/record.log"; return 1; }
    shift_frames=$((lead_recorded - lead_expected))
    if [ $((shift_frames % $1)) -ne 0 ] || [ "$shift_frames" -lt 0 ]; then
        echo "     (the sound starts $shift_frames frames late: not whole quanta)"
        return 1
    fi
    tail -c +"$((shift_frames * 4 + 1))" "$work/recorded.raw" | head -c "$(stat -c %s "$work/expected.raw")" >"$work/aligned.raw"
    cmp -s "$work/aligned.raw" "$work/expected.raw" && return 0
    echo "     (${2:+$2: }$(cmp "$work/aligned.raw" "$work/expected.raw" 2>&1 | head -n 1); a dropout?)"
    return 1
}
