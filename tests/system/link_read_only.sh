# A link on a filesystem remounted read-only cannot be removed: it stays the
# agent's, every pass of a re-apply tries it again with its failure line, and
# the unmount after the filesystem is writable again removes it.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
M=$WORK/mnt
H=$M/home
make_volume ext4 TWHOME home
make_volume ext4 TWRO stick
unmount_volume stick
# Five records of one volume; the first link is on the home filesystem.
set -- TWRO "$M/stick" "$H/ro" "" 1
for name in one two three four; do
	set -- "$@" TWRO "$M/stick" "$L/$name" "" 1
done
RULES=("$@")
rules "${RULES[@]}"
start_agent -background

removed() { printf "SYMLINK REMOVED at '%s'\nBEntry path: %s\n" "$1" "$1"; }
no_link() { printf "No link to REMOVE.\nBEntry path: %s\n" "$1"; }
cannot() { printf "NO SYMLINK REMOVED '%s' (Read-only file system.)\nBEntry path: %s\n" "$1" "$1"; }
made() { printf "SYMLINK:\nfrom '%s'\nto '%s'\n" "$1" "$M/stick"; }
read_only() { mount -o remount,ro "$H" || fail "cannot remount the home read-only"; }
writable() { mount -o remount,rw "$H" || fail "cannot remount the home writable"; }
# mount_stick: mounts the stick and waits until its links are made.
mount_stick() {
	mount_volume stick
	wait_for test -L "$L/four"
	wait_idle "$AGENT"
}
# unmount_stick LINE GONE: unmounts the stick and waits until the link GONE
# has gone; the agent has then said LINE of the home's link and removed the
# four others.
unmount_stick() {
	: >"$WORK/out"
	unmount_volume stick
	wait_for test ! -L "$2"
	wait_idle "$AGENT"
	expect_output "$1
$(for name in one two three four; do removed "$L/$name"; done)
"
}

mount_stick
expect_link "$H/ro" "$M/stick"

# A re-apply while the home is read-only: five passes, each tries the link.
read_only
: >"$WORK/out"
rules "${RULES[@]}"
wait_for grep -q "^from '$L/four'$" "$WORK/out"
wait_idle "$AGENT"
{
	printf 'volume: TWRO\n'
	cannot "$H/ro"
	for name in one two three four; do removed "$L/$name"; done
	for _ in 2 3 4 5; do
		printf 'volume: TWRO\n'
		cannot "$H/ro"
		for name in one two three four; do no_link "$L/$name"; done
	done
	printf "NO SYMLINK from '%s' to '%s'\nB_FILE_EXISTS \n(File exists.)\n" "$H/ro" "$M/stick"
	for name in one two three four; do made "$L/$name"; done
} >"$WORK/expected"
expect_output "$(cat "$WORK/expected")
"
expect_link "$H/ro" "$M/stick"

# Writable again: the unmount removes it with the others.
writable
unmount_stick "$(removed "$H/ro")" "$H/ro"
expect_no_link "$H/ro"
echo ok-re-apply

# Read-only at the unmount itself: the link stays the agent's, and the next
# unmount of the stick removes it, the filesystem writable by then.
mount_stick
read_only
unmount_stick "$(cannot "$H/ro")" "$L/four"
expect_link "$H/ro" "$M/stick"
writable
mount_stick
unmount_stick "$(removed "$H/ro")" "$H/ro"
expect_no_link "$H/ro"
echo ok-unmount

# A link on the stick itself goes out of reach with it, and is not kept.
rules TWRO "$M/stick" "$M/stick/inside" "" 1
mount_volume stick
wait_for test -L "$M/stick/inside"
wait_idle "$AGENT"
: >"$WORK/out"
unmount_volume stick
wait_for grep -q "^No link to REMOVE.$" "$WORK/out"
wait_idle "$AGENT"
: >"$WORK/out"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
expect_output ""
echo ok
