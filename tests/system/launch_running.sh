# Launch commands run beside the agent: one that goes on running (here until
# the test lets it end) neither keeps its volume's link standing after an
# unmount nor keeps another volume from being linked. Each runs to its end
# and is reaped (no zombie), a failing one is told in one line on standard
# error, and those still running when the agent quits are left to run.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
M=$WORK/mnt
make_volume ext4 TWSLOW slow
make_volume ext4 TWFAST fast
unmount_volume slow
unmount_volume fast
rules \
	TWSLOW "$M/slow" "$L/slow" "touch $WORK/slow-started; while [ ! -e $WORK/release ]; do sleep 0.02; done; echo \$TARNWICK_VOLUME >>$WORK/slow-done" 1 \
	TWFAST "$M/fast" "$L/fast" "exit 5" 1
start_agent -background

# zombies: the agent's children that have ended and were not reaped.
zombies() { pgrep -c -r Z -P "$AGENT"; }

mount_volume slow
wait_for test -L "$L/slow"
wait_for test -e "$WORK/slow-started"
sleep 0.5
unmount_volume slow
# While the command runs, the unmount removes the link and the next volume
# is linked, each as fast as without a command (the bound is only against a
# hang on a loaded machine).
start=$(date +%s%N)
wait_for test ! -L "$L/slow"
mount_volume fast
wait_for test -L "$L/fast"
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$elapsed" -lt 3000 ] || fail "unmount and the next mount took ${elapsed} ms while a command ran"
[ ! -e "$WORK/slow-done" ] || fail "the launch command ended on its own"
touch "$WORK/release"

wait_for grep -q "rule 2" "$WORK/err"
wait_for test -s "$WORK/slow-done"
wait_idle "$AGENT"
[ "$(cat "$WORK/slow-done")" = TWSLOW ] || fail "the slow command did not run once to its end"
[ "$(cat "$WORK/err")" = "Tarnwick: the launch command of rule 2 (volume 'TWFAST') exited with status 5" ] \
	|| fail "standard error: $(cat "$WORK/err")"
[ "$(zombies)" = 0 ] || fail "a launch command was left a zombie: $(pgrep -a -P "$AGENT")"
expect_output "SYMLINK:
from '$L/slow'
to '$M/slow'
SYMLINK REMOVED at '$L/slow'
BEntry path: $L/slow
SYMLINK:
from '$L/fast'
to '$M/fast'
"
unmount_volume fast
wait_for test ! -L "$L/fast"

# Started with SIGCHLD ignored, as a careless parent may leave it: the agent
# still learns how each command ended.
stop_agent TERM
: >"$WORK/err"
perl -e '$SIG{CHLD} = "IGNORE"; exec @ARGV' "$TARNWICK" -background >"$WORK/out" 2>"$WORK/err" &
AGENT=$!
AGENT_PIDS="$AGENT_PIDS $AGENT"
wait_idle "$AGENT"
mount_volume fast
wait_for grep -q "rule 2" "$WORK/err"
unmount_volume fast
wait_for test ! -L "$L/fast"

# A command still running at quit goes on and ends in its own time.
rm "$WORK/release" "$WORK/slow-started"
mount_volume slow
wait_for test -L "$L/slow"
wait_for test -e "$WORK/slow-started"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS"
expect_no_link "$L/slow"
sleep 0.2
[ "$(cat "$WORK/slow-done")" = TWSLOW ] || fail "the command was ended or waited for at quit"
touch "$WORK/release"
ran_twice() { [ "$(wc -l <"$WORK/slow-done")" = 2 ]; }
wait_for ran_twice
echo ok
