# One instance per rules file manages the links: a second one makes none and
# runs no launch command, whatever its environment, and takes over when the
# first ends, however it ends. The lock goes with the process that held it.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
make_volume ext4 TWONE one
unmount_volume one
rules TWONE "$WORK/mnt/one" "$L/one" "echo run >>$WORK/launches" 1
launches() { [ -e "$WORK/launches" ] && wc -l <"$WORK/launches" || echo 0; }
waiting="Another Tarnwick is running and manages the links; this one makes none.
"
took_over="The Tarnwick that managed the links has ended; this one manages them now.
"

start_agent -background
first=$AGENT
cp "$WORK/out" "$WORK/first.out"
# The second without a runtime directory (started from cron, su or ssh), the
# third with one of its own: all three share the rules, so one manages.
start_agent_as() {
	local name=$1
	shift
	env "$@" "$TARNWICK" -background >"$WORK/$name.out" 2>&1 &
	AGENT=$!
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	wait_idle "$AGENT"
}
start_agent_as second -u XDG_RUNTIME_DIR
second=$AGENT
mkdir -m 700 "$WORK/runtime2"
start_agent_as third XDG_RUNTIME_DIR="$WORK/runtime2"
third=$AGENT
[ "$(cat "$WORK/second.out")" = "${waiting%$'\n'}" ] || fail "the second instance said: $(cat "$WORK/second.out")"
[ "$(cat "$WORK/third.out")" = "${waiting%$'\n'}" ] || fail "the third instance said: $(cat "$WORK/third.out")"
[ -e "$XDG_CONFIG_HOME/Halvorn.Tarnwick.links.lock" ] || fail "no lock file in the settings directory"
[ -z "$(find "$XDG_RUNTIME_DIR" "$WORK/runtime2" -mindepth 1)" ] || fail "a lock file in a runtime directory"

mount_volume one
wait_for test -L "$L/one"
for pid in $first $second $third; do wait_idle "$pid"; done
[ "$(launches)" = 1 ] || fail "one mount ran the launch command $(launches) times"

# A waiting instance that quits leaves the manager's links alone.
kill -TERM "$third"
wait "$third" || fail "the third instance exited with $?"
expect_link "$L/one" "$WORK/mnt/one"

# A saved change reaches the managing instance.
rules TWONE "$WORK/mnt/one" "$L/renamed" "echo run >>$WORK/launches" 1
wait_for test -L "$L/renamed"
wait_idle "$first"

# The manager ends with SIGTERM: it removes its links, then the waiting one
# says so and makes them again, without running the launch command.
AGENT=$first
stop_agent TERM
[ "$STATUS" = 0 ] || fail "the first instance exited with $STATUS"
wait_for test -L "$L/renamed"
wait_idle "$second"
tail -n 2 "$WORK/out" | grep -q "^SYMLINK REMOVED at '$L/renamed'$" \
	|| fail "the first instance's last lines are not its removal: $(tail -n 3 "$WORK/out")"
[ "$(cat "$WORK/second.out")" = "$waiting${took_over}SYMLINK:
from '$L/renamed'
to '$WORK/mnt/one'" ] || fail "the second instance said: $(cat -A "$WORK/second.out")"
[ "$(launches)" = 1 ] || fail "taking over ran the launch command"

# The new manager handles mounts, and a waiting instance waits on it.
start_agent -background
fourth=$AGENT
expect_output "$waiting"
unmount_volume one
wait_for test ! -L "$L/renamed"
wait_idle "$second"

# Killed outright, the manager frees the lock as well: the waiting one takes
# over and makes the links of the next mount, and its quit removes them.
kill -KILL "$second"
wait "$second" 2>/dev/null
wait_for grep -q "^The Tarnwick that managed" "$WORK/out"
wait_idle "$fourth"
expect_output "$waiting$took_over"
mount_volume one
wait_for test -L "$L/renamed"
wait_idle "$fourth"
[ "$(launches)" = 2 ] || fail "two mounts ran the launch command $(launches) times"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "the fourth instance exited with $STATUS"
expect_no_link "$L/renamed"

# Killed outright with its links in place, the manager leaves them: the next
# instance that manages takes the one its rules still make over as its own,
# without a line, and its quit removes it.
start_agent -background
wait_for test -L "$L/renamed"
kill -KILL "$AGENT"
wait "$AGENT" 2>/dev/null
start_agent -background
expect_output ""
expect_link "$L/renamed" "$WORK/mnt/one"
stop_agent TERM
expect_no_link "$L/renamed"
echo ok
