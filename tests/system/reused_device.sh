# Stick A unmounted and stick B mounted on the same loop device, at the same
# place, while a launch command runs (the agent sees both in one look at the
# table): afterwards A's link is gone, B's link stands and B's launch command
# ran. Once with the kernel's unique mount IDs (listmount), once as on a kernel
# without them.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v mkfs.ext4 >/dev/null || skip "needs mkfs.ext4"

L=$WORK/links
M=$WORK/mnt/stick
mkdir -p "$M"
truncate -s 16M "$WORK/stick.img"
LOOP=$(losetup -f --show "$WORK/stick.img") || fail "cannot set up a loop device"
trap 'umount "$M" 2>/dev/null; losetup -d "$LOOP"; cleanup' EXIT

# Stick A's launch command swaps the sticks: B is a new filesystem on A's
# device.
cat >"$WORK/swap.sh" <<SCRIPT
umount "$M" && mkfs.ext4 -q -F -L STICKB "$LOOP" && mount "$LOOP" "$M" && touch "$WORK/swapped"
SCRIPT

for path in listmount fallback; do
	rm -f "$WORK/swapped" "$WORK/b-ran"
	mkfs.ext4 -q -F -L STICKA "$LOOP" || fail "mkfs.ext4 failed"
	rules \
		STICKA "$M" "$L/a" "sh $WORK/swap.sh" 1 \
		STICKB "$M" "$L/b" "touch $WORK/b-ran" 1
	start_agent_on "$path"
	mount "$LOOP" "$M" || fail "cannot mount stick A"
	wait_for test -f "$WORK/swapped"
	wait_for test -L "$L/b"
	wait_idle "$AGENT"
	expect_no_link "$L/a"
	expect_link "$L/b" "$M"
	[ -f "$WORK/b-ran" ] || fail "$path: stick B's launch command did not run"
	expect_output "SYMLINK:
from '$L/a'
to '$M'
SYMLINK REMOVED at '$L/a'
BEntry path: $L/a
SYMLINK:
from '$L/b'
to '$M'
"
	stop_agent
	[ "$STATUS" = 0 ] || fail "$path: exit status $STATUS"
	expect_no_link "$L/b"
	umount "$M" || fail "cannot unmount stick B"
	echo "ok-$path"
done
