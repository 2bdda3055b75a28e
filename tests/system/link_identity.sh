# The agent removes only the links it made, and only while the directory they
# were made in still holds them: the user's own link at a rule's path, and a
# link directory swapped for a link to another directory, are left alone.
# Relative targets are checked from the link's directory.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
M=$WORK/mnt
make_volume ext4 TWIDENT ident
unmount_volume ident

# The user's own link at the first rule's path; the second rule is linked.
ln -s /users/own/link "$L/mine"
rules \
	TWIDENT "$M/ident/one" "$L/mine" "" 1 \
	TWIDENT "$M/ident" "$L/made" "" 1
start_agent -background
mount_volume ident
wait_for test -L "$L/made"
wait_idle "$AGENT"
: >"$WORK/out"
unmount_volume ident
wait_for test ! -L "$L/made"
wait_idle "$AGENT"
expect_output "No link to REMOVE.
BEntry path: $L/mine
SYMLINK REMOVED at '$L/made'
BEntry path: $L/made
"
expect_link "$L/mine" /users/own/link

# A re-apply with the volume mounted, then the quit, where the volume's two
# records are passed over twice.
mount_volume ident
wait_for test -L "$L/made"
rules \
	TWIDENT "$M/ident/one" "$L/mine" "" 1 \
	TWIDENT "$M/ident" "$L/made" "" 1 \
	TWIDENT "$M/ident" "$L/also" "" 1
wait_for test -L "$L/also"
wait_idle "$AGENT"
expect_link "$L/mine" /users/own/link
grep -q "^SYMLINK REMOVED at '$L/made'$" "$WORK/out" || fail "the re-apply did not remove the made link"
grep -q "^SYMLINK REMOVED at '$L/mine'$" "$WORK/out" && fail "the re-apply removed the user's link"
: >"$WORK/out"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
expect_output "volume: TWIDENT
No link to REMOVE.
BEntry path: $L/mine
SYMLINK REMOVED at '$L/made'
BEntry path: $L/made
SYMLINK REMOVED at '$L/also'
BEntry path: $L/also
volume: TWIDENT
No link to REMOVE.
BEntry path: $L/mine
No link to REMOVE.
BEntry path: $L/made
No link to REMOVE.
BEntry path: $L/also
"
expect_link "$L/mine" /users/own/link
unmount_volume ident
echo ok-own-link

# The link directory is swapped for a link to another directory between the
# mount and the unmount. That directory holds a link of the same name and
# content as the first rule's, and a regular file of the second rule's name.
mkdir "$L/dir" "$WORK/elsewhere"
rules \
	TWIDENT "$M/ident" "$L/dir/first" "" 1 \
	TWIDENT "$M/ident" "$L/dir/second" "" 1
start_agent -background
mount_volume ident
wait_for test -L "$L/dir/second"
wait_idle "$AGENT"
ln -s "$M/ident" "$WORK/elsewhere/first"
echo "keep me" >"$WORK/elsewhere/second"
mv "$L/dir" "$L/dir.moved"
ln -s "$WORK/elsewhere" "$L/dir"
: >"$WORK/out"
unmount_volume ident
wait_idle "$AGENT"
expect_output "No link to REMOVE.
BEntry path: $L/dir/first
No link to REMOVE.
BEntry path: $L/dir/second
"
expect_link "$WORK/elsewhere/first" "$M/ident"
[ "$(cat "$WORK/elsewhere/second")" = "keep me" ] || fail "the regular file was touched"
stop_agent TERM
rm "$L/dir"
mv "$L/dir.moved" "$L/dir"
echo ok-swapped-directory

# Relative targets, whatever the agent's working directory: "beside/album"
# exists beside the link; "only-here/album" exists only under the directory
# the agent is started in.
mkdir -p "$L/beside/album" "$WORK/cwd/only-here/album" "$WORK/cwd/beside"
rules \
	TWIDENT "beside/album" "$L/beside-link" "" 1 \
	TWIDENT "only-here/album" "$L/only-here-link" "" 1
mount_volume ident
for cwd in / "$WORK/cwd"; do
	(cd "$cwd" && start_agent -background && echo "$AGENT" >"$WORK/agent.pid")
	AGENT=$(cat "$WORK/agent.pid")
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	expect_output "SYMLINK:
from '$L/beside-link'
to 'beside/album'
"
	expect_link "$L/beside-link" "beside/album"
	[ -d "$L/beside-link/" ] || fail "the relative link does not lead to its target"
	expect_no_link "$L/only-here-link"
	kill -TERM "$AGENT"
	wait_for test ! -L "$L/beside-link"
	wait_for test ! -d "/proc/$AGENT"
done
echo ok
