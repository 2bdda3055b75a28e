# Two sticks of one label, the second also named by a rule by its UUID: an
# unmount removes only the links that the unmounted stick's records made, and
# a link that goes with one stick is made at once for the other, as a
# re-apply makes it, without the launch command.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v blkid >/dev/null || skip "needs blkid to read the volume's UUID"

L=$WORK/links
make_volume ext4 UNTITLED first
make_volume ext4 UNTITLED second
unmount_volume first
unmount_volume second
UUID=$(blkid -p -s UUID -o value "$WORK/second.img")
[ -n "$UUID" ] || fail "blkid shows no UUID for the ext4 image"
LAUNCHED=$WORK/launched
rules \
	UNTITLED "$WORK/photos" "$L/untitled" "echo launched >>'$LAUNCHED'" 1 \
	"UUID=$UUID" "$WORK/backup" "$L/second" "" 1
start_agent -background

# expect_since TEXT: what the agent printed since the last mark.
mark() { MARK=$(stat -c %s "$WORK/out"); }
expect_since() {
	tail -c +$((MARK + 1)) "$WORK/out" >"$WORK/since"
	expect_file "$WORK/since" "$1" output
}
# wait_since: waits until the agent has written something since the mark,
# then until it is idle.
wait_since() {
	wait_for test "$(stat -c %s "$WORK/out")" -gt "$MARK"
	wait_idle "$AGENT"
}
removed() { printf "SYMLINK REMOVED at '%s'\nBEntry path: %s\n" "$1" "$1"; }
made() { printf "SYMLINK:\nfrom '%s'\nto '%s'\n" "$1" "$2"; }
exists() { printf "NO SYMLINK from '%s' to '%s'\nB_FILE_EXISTS \n(File exists.)\n" "$1" "$2"; }

mount_volume first
wait_for test -L "$L/untitled"
mount_volume second
wait_for test -L "$L/second"
wait_idle "$AGENT"

# The second stick's unmount: its link by UUID goes, the first one's stays.
mark
unmount_volume second
wait_for test ! -L "$L/second"
wait_idle "$AGENT"
expect_since "No link to REMOVE.
BEntry path: $L/untitled
$(removed "$L/second")
"
expect_link "$L/untitled" "$WORK/photos"

# The first stick's unmount while the second is mounted: the second gets the
# link of the label at once.
mount_volume second
wait_for test -L "$L/second"
wait_idle "$AGENT"
mark
unmount_volume first
wait_since
expect_since "$(removed "$L/untitled")
$(made "$L/untitled" "$WORK/photos")
"
expect_link "$L/untitled" "$WORK/photos"
[ "$(wc -l <"$LAUNCHED")" = 3 ] || fail "launch commands ran $(wc -l <"$LAUNCHED") times, not once per mount"

# That link is now the second stick's: its unmount removes both, and no
# volume of the label is left to take it.
mark
unmount_volume second
wait_since
expect_since "$(removed "$L/untitled")
$(removed "$L/second")
"
expect_no_link "$L/untitled"
expect_no_link "$L/second"

# The same at quit: each stick's pass removes its own links only.
mount_volume first
wait_for test -L "$L/untitled"
mount_volume second
wait_for test -L "$L/second"
wait_idle "$AGENT"
mark
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
expect_since "volume: UNTITLED
$(removed "$L/untitled")
volume: UNTITLED
No link to REMOVE.
BEntry path: $L/untitled
$(removed "$L/second")
"
grep -q "^$(exists "$L/untitled" "$WORK/photos" | head -1)$" "$WORK/out" \
	|| fail "the second stick's mount did not find the first one's link"
echo ok
