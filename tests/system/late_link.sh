# A FUSE server that stops answering for a while (ntfs-3g stopped, then let
# go on): the link the agent gave up on while it waited is made once the
# server answers, and the agent takes it as its own, so that the volume's
# unmount removes it as any other, or removes it at once when the volume went
# meanwhile.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
for tool in mkntfs mount.ntfs-3g; do
	command -v "$tool" >/dev/null || skip "needs $tool (ntfs-3g)"
done
[ -c /dev/fuse ] || skip "needs /dev/fuse"

M=$WORK/mnt
truncate -s 16M "$WORK/win.img"
mkntfs -q -F -f -L TWLATE "$WORK/win.img" >/dev/null 2>&1 || fail "cannot make the NTFS image"
mkdir -p "$M/win"
mount -t ntfs-3g -o loop "$WORK/win.img" "$M/win" || fail "cannot mount the NTFS image"
mkdir "$M/win/links" || fail "cannot make a directory on the NTFS volume"
make_volume ext4 TWSTICK stick
unmount_volume stick
rules TWSTICK "$M/stick" "$M/win/links/stick" "" 1
start_agent -background

# The server of the link's directory, and only it, stops.
server=$(ps -eo pid=,args= | awk -v m="$M/win" '$2 ~ /ntfs-3g/ && index($0, " " m) { print $1 }')
[ -n "$server" ] || fail "cannot find the ntfs-3g process of $M/win"
kill -STOP "$server"
mount_volume stick
wait_for grep -qF "NO SYMLINK from '$M/win/links/stick' to '$M/stick'" "$WORK/out"
wait_idle "$AGENT"
kill -CONT "$server"

# Made once the server answers, and then the agent's.
wait_for test -L "$M/win/links/stick"
expect_link "$M/win/links/stick" "$M/stick"
wait_for grep -qxF "from '$M/win/links/stick'" "$WORK/out"
wait_idle "$AGENT"
unmount_volume stick
wait_for test ! -L "$M/win/links/stick"

# Given up on again, and the volume unmounted before the server answers: the
# late link goes as soon as it comes.
: >"$WORK/out"
kill -STOP "$server"
mount_volume stick
wait_for grep -qF "NO SYMLINK from '$M/win/links/stick' to '$M/stick'" "$WORK/out"
wait_idle "$AGENT"
unmount_volume stick
wait_idle "$AGENT"
kill -CONT "$server"
wait_for grep -qxF "SYMLINK REMOVED at '$M/win/links/stick'" "$WORK/out"
wait_idle "$AGENT"
expect_no_link "$M/win/links/stick"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "agent exit status $STATUS"
[ ! -s "$WORK/err" ] || fail "the agent wrote errors: $(cat "$WORK/err")"
echo ok
