# While the agent runs: mounts make links and run launch commands, unmounts
# remove them, and every change of the rules is applied at once.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
M=$WORK/mnt
make_volume ext4 TWLIVE live
make_volume ext4 TWOTHER other
unmount_volume live
unmount_volume other
echo "not a link" >"$L/blocked"

# The launch command records how it was started.
cat >"$WORK/launch.sh" <<'SCRIPT'
grep -E '^Sig(Blk|Ign)' /proc/self/status >"$1.status"
ls /proc/self/fd >"$1.fds"
SCRIPT
rules \
	TWLIVE "$M/live" "$L/live" "sh $WORK/launch.sh $WORK/marker" 1 \
	TWLIVE "$M/live/sub" "$L/blocked" "touch $WORK/blocked-launch; exit 3" 1 \
	TWLIVE "$M/live" "$L/second" "false" 1 \
	TWLIVE "$M/live" "$L/off" "touch $WORK/inactive-launch" 0 \
	TWOTHER "$M/other" "$L/other" "" 1
start_agent -background
expect_output ""

# A mount while the agent runs.
mount_volume live
wait_for test -L "$L/second"
wait_idle "$AGENT"
expect_output "SYMLINK:
from '$L/live'
to '$M/live'
NO SYMLINK from '$L/blocked' to '$M/live/sub'
B_FILE_EXISTS 
(File exists.)
SYMLINK:
from '$L/second'
to '$M/live'
"
expect_link "$L/live" "$M/live"
[ -f "$WORK/marker.status" ] || fail "the launch command did not run"
[ -f "$WORK/blocked-launch" ] || fail "a rule whose link failed did not run its launch command"
[ ! -e "$WORK/inactive-launch" ] || fail "an inactive rule ran its launch command"
[ "$(cat "$WORK/marker.status")" = "$(printf 'SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000')" ] \
	|| fail "the launch command started with signals blocked or ignored: $(cat "$WORK/marker.status")"
# ls holds one descriptor of its own.
[ "$(tr '\n' ' ' <"$WORK/marker.fds")" = "0 1 2 3 " ] \
	|| fail "the launch command inherited descriptors: $(tr '\n' ' ' <"$WORK/marker.fds")"

# A volume mounted and unmounted that got no link in this run prints nothing
# on unmount; the user deleted one link before the unmount.
mount -t tmpfs -o size=1M TWLIVE "$M/other"
umount "$M/other"
rm "$L/second"
: >"$WORK/out"
unmount_volume live
wait_for test ! -L "$L/live"
wait_idle "$AGENT"
expect_output "SYMLINK REMOVED at '$L/live'
BEntry path: $L/live
No link to REMOVE.
BEntry path: $L/blocked
No link to REMOVE.
BEntry path: $L/second
"
[ "$(cat "$L/blocked")" = "not a link" ] || fail "the regular file at a link path was touched"
echo ok-removal

# Saving new rules while volumes are mounted: old links go, new ones come,
# and no launch command runs.
rm -f "$WORK"/marker.* "$WORK/blocked-launch"
mount_volume live
mount_volume other
wait_for test -L "$L/other"
wait_idle "$AGENT"
rm -f "$WORK"/marker.* "$WORK/blocked-launch"
: >"$WORK/out"
rules \
	TWLIVE "$M/live" "$L/live" "sh $WORK/launch.sh $WORK/marker" 0 \
	TWLIVE "$M/live" "$L/renamed" "touch $WORK/relaunch" 1 \
	TWOTHER "$M/other" "$L/other" "" 1
wait_for test -L "$L/renamed"
wait_idle "$AGENT"
expect_no_link "$L/live"
expect_no_link "$L/second"
expect_link "$L/other" "$M/other"
[ ! -e "$WORK/relaunch" ] && [ ! -e "$WORK/marker.status" ] || fail "a settings change ran a launch command"
grep -q "^volume: TWLIVE$" "$WORK/out" || fail "no volume line for TWLIVE"
grep -q "^volume: TWOTHER$" "$WORK/out" || fail "no volume line for TWOTHER"
[ "$(grep -c "^SYMLINK:$" "$WORK/out")" = 2 ] || fail "one save was applied more than once: $(cat "$WORK/out")"
echo ok-settings

# A quit request removes every link and exits 0, with one thread throughout.
[ "$(program_threads "$AGENT")" = 1 ] || fail "more than one thread in background mode"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
expect_no_link "$L/renamed"
expect_no_link "$L/other"
echo ok
