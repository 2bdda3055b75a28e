#!/bin/bash
# Mount to link with desktop notifications: the same mounts and unmounts of
# one labelled ext4 volume, with a second rule whose link is blocked, so that
# every mount is also a failure to show. First without a session bus, then
# with a bus whose notification server never answers. The agent sends without
# waiting and after the links are made, so the two should be the same.
# Prints tw-bench-mount's figures for both; judges nothing.
#
#   bench/notify_silent.sh [CYCLES]        (100 by default)
#
# Environment: BUILD_DIR (default build-bench in the repository; configured
# RelWithDebInfo and built here when needed). Needs root (it runs itself
# again in a private mount namespace), dbus-daemon, python3-dbus and
# python3-gi.
set -u

CYCLES=${1:-100}
# shellcheck source=bench/lib.bash
. "$(dirname "$0")/lib.bash"
[ -n "${TW_BENCH_NAMESPACE:-}" ] || command -v dbus-daemon >/dev/null || die "needs dbus-daemon"
bench_namespace "tw-bench-mount tarnwick tarnwick-rules" "$@"

bench_need "$TARNWICK" "$RULES" "$BENCH_MOUNT"

BUS=""
bench_stop() {
	[ -n "$AGENT" ] && kill -KILL "$AGENT" 2>/dev/null
	[ -n "$BUS" ] && kill -TERM "$BUS" 2>/dev/null
	[ -f "$WORK/server.pid" ] && kill -TERM "$(cat "$WORK/server.pid")" 2>/dev/null
}
bench_setup
mkdir -p "$WORK/services"
touch "$LINKS/blocked"
"$RULES" add TWBENCH "$MNT" "$LINKS/timed" >/dev/null || die "cannot write the rules"
"$RULES" add TWBENCH "$MNT" "$LINKS/blocked" >/dev/null || die "cannot write the rules"

# A notification server that takes every call and answers none, started by
# the bus at the first notification.
cat >"$WORK/server.py" <<'PY'
import os, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
open(sys.argv[1], "w").write("%d\n" % os.getpid())
class Server(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, *arguments):
        pass
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
Server(bus, "/org/freedesktop/Notifications")
GLib.MainLoop().run()
PY
cat >"$WORK/services/org.freedesktop.Notifications.service" <<EOF
[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=/usr/bin/python3 $WORK/server.py $WORK/server.pid
EOF
cat >"$WORK/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$WORK/services</servicedir>
  <policy context="default">
    <allow send_destination="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# measure BUS: the agent over CYCLES mounts and unmounts, with
# DBUS_SESSION_BUS_ADDRESS set to BUS.
measure() {
	DBUS_SESSION_BUS_ADDRESS=$1 "$TARNWICK" -background >"$WORK/agent.out" 2>"$WORK/agent.err" &
	AGENT=$!
	idle_wait "$AGENT" 3000 || die "the agent did not become idle"
	"$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$CYCLES" --no-findmnt "$LINKS/timed" >"$WORK/mount.txt" \
		|| die "the mount benchmark failed"
	grep -E '^(mount_call_to|mount_to|umount_call_to|umount_to)' "$WORK/mount.txt" | tr -s ' '
	kill -TERM "$AGENT"
	wait "$AGENT" 2>/dev/null
	AGENT=""
}

echo "== mount to link with a failure to show on every mount, $CYCLES cycles" \
	"(microseconds), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-- no session bus"
measure "unix:path=$WORK/no-bus"
dbus-daemon --config-file="$WORK/bus.conf" --nofork --nopidfile >"$WORK/bus.log" 2>&1 &
BUS=$!
tries=0
until [ -S "$WORK/bus" ]; do
	tries=$((tries + 1))
	[ $tries -lt 500 ] || die "the session bus did not start"
	sleep 0.01
done
echo "-- a session bus whose notification server never answers"
measure "unix:path=$WORK/bus"
[ -f "$WORK/server.pid" ] || die "the bus never started the notification server"
echo "notification server started by the bus: pid $(cat "$WORK/server.pid")"
