# Failures shown on the desktop: with a session bus of the test's own, whose
# notification server the bus starts on demand, each failure (a link blocked,
# a link's directory missing, a launch or unmount command that fails) is one
# notification naming the rule, the volume and the reason, also when a path
# in it is no UTF-8 (D-Bus takes nothing else); none once the
# rules switch them off; nothing and no error without a bus; and a server
# that does not answer holds nothing up.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v dbus-daemon >/dev/null || skip "needs dbus-daemon"
/usr/bin/python3 -c 'import dbus, dbus.service, dbus.mainloop.glib; from gi.repository import GLib' \
	2>/dev/null || skip "needs python3-dbus and python3-gi"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
L=$WORK/links
M=$WORK/mnt

# The notification server: records each Notify call as a JSON line; with
# "silent" it never answers.
cat >"$WORK/server.py" <<'PY'
import json, os, sys, time
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
notes, mode = sys.argv[1], sys.argv[2]
open(notes + ".pid", "a").write("%d\n" % os.getpid())

class Server(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u", async_callbacks=("reply", "error"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, reply, error):
        with open(notes, "a") as out:
            out.write(json.dumps({"app": str(app), "replaces": int(replaces), "icon": str(icon),
                "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                "urgency": int(hints.get("urgency", -1)), "timeout": int(timeout)}) + "\n")
        if mode != "silent":
            reply(1)

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
Server(bus, "/org/freedesktop/Notifications")
GLib.MainLoop().run()
PY

# start_bus NAME MODE: a session bus at $WORK/NAME.bus that starts the server
# when a notification is first sent; the server writes to $WORK/NAME.notes.
start_bus() {
	local name=$1 mode=$2
	mkdir -p "$WORK/$name.services"
	cat >"$WORK/$name.services/org.freedesktop.Notifications.service" <<EOF
[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=/usr/bin/python3 $WORK/server.py $WORK/$name.notes $mode
EOF
	cat >"$WORK/$name.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$WORK/$name.bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$WORK/$name.services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
	dbus-daemon --config-file="$WORK/$name.conf" --nofork --nopidfile >"$WORK/$name.log" 2>&1 &
	AGENT_PIDS="$AGENT_PIDS $!"
	wait_for test -S "$WORK/$name.bus"
}
notes() { if [ -f "$WORK/$1.notes" ]; then wc -l <"$WORK/$1.notes"; else echo 0; fi; }
have_notes() { [ "$(notes "$1")" -ge "$2" ]; }

make_volume ext4 TWNOTE note
unmount_volume note
make_volume ext4 TWOTHER other
unmount_volume other
touch "$L/blocked"
rules TWNOTE "$M/note" "$L/blocked" "" 1 \
	TWNOTE "$M/note" "$L/no <i>such</i> & dir/link" "" 1 \
	TWNOTE "$M/note" "$L/caf"$'\xe9'"/link" "" 1 \
	TWNOTE "$M/note" "$L/made" "exit 3" 1 \
	TWOTHER "$M/other" "$L/other" "" 1
# The fourth rule also runs a command at unmount, which fails too.
"$TR" set 4 unmount "kill -TERM \$\$" >/dev/null || fail "cannot set the unmount command"

start_bus desk answering
export DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/desk.bus
start_agent -background
mount_volume note
wait_for have_notes desk 4
expect_link "$L/made" "$M/note"
# A change of the rules applies them again and meets the same two failures:
# they are not shown again while the volume stays mounted.
"$TR" set 5 launch "true" >/dev/null || fail "cannot change the rules"
wait_idle "$AGENT"
sleep 0.3
wait_idle "$AGENT"
[ "$(notes desk)" = 4 ] || fail "a re-apply showed the same failures again: $(tail -n +5 "$WORK/desk.notes")"
unmount_volume note
wait_for have_notes desk 5
wait_idle "$AGENT"
sleep 0.3
wait_idle "$AGENT"
/usr/bin/python3 - "$WORK/desk.notes" "$L" <<'PY' || fail "the notifications differ"
import json, sys
got = [json.loads(line) for line in open(sys.argv[1])]
links = sys.argv[2]
def note(rule, body):
    return {"app": "Tarnwick", "replaces": 0, "icon": "tarnwick",
            "summary": "Rule %d failed on TWNOTE" % rule, "body": body, "actions": [],
            "urgency": 1, "timeout": -1}
want = [
    note(1, "The link '%s/blocked' was not made: something else already stands there." % links),
    # What a server could read as markup comes as entities.
    note(2, "The link '%s/no &lt;i&gt;such&lt;/i&gt; &amp; dir/link' was not made: its directory "
         "does not exist." % links),
    # A byte that is no UTF-8 comes as the replacement character.
    note(3, "The link '%s/caf\ufffd/link' was not made: its directory does not exist." % links),
    note(4, "The launch command failed with exit status 3."),
    note(4, "The unmount command was ended by signal 15 (Terminated)."),
]
if got != want:
    for n in got: print("got ", n, file=sys.stderr)
    for n in want: print("want", n, file=sys.stderr)
    sys.exit(1)
PY
[ "$(wc -l <"$WORK/desk.notes.pid")" = 1 ] || fail "the bus started more than one server"

# Switched off in the rules: the same failures show nothing.
"$TR" notify off >/dev/null || fail "notify off failed"
wait_idle "$AGENT"
mount_volume note
wait_for test -L "$L/made"
expect_link "$L/made" "$M/note"
unmount_volume note
sleep 0.3
wait_idle "$AGENT"
[ "$(notes desk)" = 5 ] || fail "notifications after notify off: $(tail -n +6 "$WORK/desk.notes")"
"$TR" notify on >/dev/null || fail "notify on failed"
stop_agent
[ "$STATUS" = 0 ] || fail "the agent exited with status $STATUS"

# A server that never answers: the agent goes on at once, links another
# volume and removes its links, while the notification still waits.
start_bus mute silent
DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/mute.bus start_agent -background
mount_volume note
wait_for have_notes mute 3
mount_volume other
wait_for test -L "$L/other"
expect_link "$L/other" "$M/other"
unmount_volume other
wait_idle "$AGENT"
expect_no_link "$L/other"
stop_agent
[ "$STATUS" = 0 ] || fail "with a silent server the agent exited with status $STATUS"
unmount_volume note

# No bus at all: the same failures, no notification, no word about a bus.
DBUS_SESSION_BUS_ADDRESS=unix:path=$WORK/no-such.bus start_agent -background
mount_volume note
wait_for test -L "$L/made"
expect_link "$L/made" "$M/note"
unmount_volume note
wait_idle "$AGENT"
stop_agent
[ "$STATUS" = 0 ] || fail "without a bus the agent exited with status $STATUS"
grep -iq "bus\|notif" "$WORK/err" "$WORK/out" && fail "without a bus the agent said: $(cat "$WORK/err")"
echo ok
