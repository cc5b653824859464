#!/bin/sh
# A second computer for a test, inside namespaces the test made for it (started under
# `unshare --pid --fork --kill-child`, so that everything here dies with it). It writes its pid as
# the test sees it to DIR/pid, DIR/ready once it is up, and ends when the test process WATCH does.
#   netns-peer.sh link DIR IFACE ADDRESS/BITS WATCH   waits for IFACE to be moved in and brings it up
#   netns-peer.sh avahi DIR IFACE HOSTNAME WATCH      runs a private D-Bus and avahi-daemon on IFACE
#                                                      (needs its own mount namespace: /run is a tmpfs)
set -eu

mode="$1" dir="$2" iface="$3" arg="$4" watch="$5"
read -r self _ </proc/self/stat # /proc is the test's: this is our pid there
echo "$self" >"$dir/pid.part"
mv "$dir/pid.part" "$dir/pid"

fail() {
    echo "$*" >"$dir/failed"
    exit 1
}

wait_for() { # tries, then a test
    n="$1"
    shift
    while ! "$@" 2>/dev/null; do
        n=$((n - 1))
        [ "$n" -gt 0 ] || return 1
        sleep 0.02
    done
}

case "$mode" in
link)
    ip link set lo up
    wait_for 500 ip link show "$iface" >/dev/null || fail "no $iface"
    ip addr add "$arg" dev "$iface"
    ip link set "$iface" up
    ;;
avahi)
    mount -t tmpfs tmpfs /run # Avahi's runtime folder, private to this mount namespace
    cat >"$dir/bus.conf" <<CONF
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
    wait_for 500 test -S "$dir/bus" || fail "the bus did not start: $(cat "$dir/dbus.log")"
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
    cat >"$dir/avahi.conf" <<CONF
[server]
host-name=$arg
use-ipv4=yes
use-ipv6=no
allow-interfaces=$iface
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
    avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$dir/avahi.log" 2>&1 &
    wait_for 1000 grep -q 'Server startup complete' "$dir/avahi.log" || fail "avahi did not start: $(cat "$dir/avahi.log")"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac

touch "$dir/ready"

while [ -e "/proc/$watch" ]; do
    sleep 0.2
done
