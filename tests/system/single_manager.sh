# One instance per user manages the links: a second one makes none and runs no
# launch command, and the lock goes with the process that held it.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
make_volume ext4 TWONE one
unmount_volume one
rules TWONE "$WORK/mnt/one" "$L/one" "echo run >>$WORK/launches" 1

start_agent -background
first=$AGENT
start_agent -background
second=$AGENT
expect_output "Another Tarnwick is running and manages the links; this one makes none.
"
mount_volume one
wait_for test -L "$L/one"
wait_idle "$first"
wait_idle "$second"
[ "$(cat "$WORK/launches")" = run ] || fail "the launch command ran $(wc -l <"$WORK/launches") times"

# The second instance quits: the first one's links stay.
kill -TERM "$second"
wait "$second" || fail "the second instance exited with $?"
expect_link "$L/one" "$WORK/mnt/one"

# A saved change reaches the managing instance.
rules TWONE "$WORK/mnt/one" "$L/renamed" "" 1
wait_for test -L "$L/renamed"

# Killed outright, the manager leaves its links (nothing can remove them), but
# not its lock: the next instance manages again, and the stale link it finds
# is reported and left alone.
kill -KILL "$first"
wait "$first" 2>/dev/null
start_agent -background
expect_output "NO SYMLINK from '$L/renamed' to '$WORK/mnt/one'
B_FILE_EXISTS 
(File exists.)
"
rm "$L/renamed"
rules TWONE "$WORK/mnt/one" "$L/renamed" "" 1
wait_for test -L "$L/renamed"
stop_agent TERM
expect_no_link "$L/renamed"

# Without a runtime directory the lock lives in the settings directory.
unset XDG_RUNTIME_DIR
start_agent -background
first=$AGENT
start_agent -background
grep -q "^Another Tarnwick" "$WORK/out" || fail "no lock without XDG_RUNTIME_DIR"
[ -e "$XDG_CONFIG_HOME/Halvorn.Tarnwick.links.lock" ] || fail "no lock file in the settings directory"
echo ok
