# The editor opened while the agent started at login runs: the editor's saves
# reach the background agent, which alone makes links and runs launch
# commands, and closing the editor leaves its links standing.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

make_volume ext4 TWMANAGED managed
unmount_volume managed
link="$WORK/links/managed"
rules TWMANAGED "$WORK/mnt/managed" "$link" "echo run >>$WORK/launches" 1

"$TARNWICK" -background >"$WORK/background.out" 2>&1 &
background=$!
AGENT_PIDS="$AGENT_PIDS $background"
wait_idle "$background"
mount_volume managed
wait_for test -L "$link"

start_editor
expect_output "Another Tarnwick is running and manages the links; this one makes none.
"

# Unticking and ticking the rule in the editor: the background agent follows.
row_y=30
click 737 $row_y
wait_for test ! -L "$link"
click 737 $row_y
wait_for test -L "$link"

# Each mount runs the launch command once, not once per instance.
unmount_volume managed
wait_for test ! -L "$link"
mount_volume managed
wait_for test -L "$link"
wait_idle "$background"
settle
[ "$(wc -l <"$WORK/launches")" = 2 ] || fail "two mounts ran the launch command $(wc -l <"$WORK/launches") times"

# Closing the editor ends its instance; the background agent's link stays.
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the editor's instance exited with $STATUS"
expect_link "$link" "$WORK/mnt/managed"
kill -0 "$background" || fail "the background agent ended with the editor"

# Killing the background agent removes its links.
kill -TERM "$background"
wait "$background" || fail "the background agent exited with $?"
expect_no_link "$link"

# An editor opened while another instance manages takes over when that one
# ends, and from then on its instance manages: closing it removes the links.
"$TARNWICK" -background >"$WORK/background.out" 2>&1 &
background=$!
AGENT_PIDS="$AGENT_PIDS $background"
wait_for test -L "$link"
wait_idle "$background"
start_editor
kill -TERM "$background"
wait "$background" || fail "the background agent exited with $?"
wait_for test -L "$link"
settle
expect_output "Another Tarnwick is running and manages the links; this one makes none.
The Tarnwick that managed the links has ended; this one manages them now.
SYMLINK:
from '$link'
to '$WORK/mnt/managed'
"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the editor's instance exited with $STATUS"
expect_no_link "$link"
echo ok
