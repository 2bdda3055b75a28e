# A stick mounted detached before a burst of other mounts and attached
# (move_mount) in the middle of it, as mount(8) of util-linux 2.39 and later
# mounts, has a mount ID below theirs: its link is made all the same, and
# removed at its unmount. Once during the burst; once together with the
# unmount of another mount in the same wake-up of the agent (stopped
# meanwhile), so that the number of mounts in the namespace does not change.
# With the kernel's unique mount IDs (listmount), and as on a kernel without
# them.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v mkfs.ext4 >/dev/null || skip "needs mkfs.ext4"
MOUNT_LATE=${TW_MOUNT_LATE:?TW_MOUNT_LATE names the helper that attaches a mount late}

L=$WORK/links
M=$WORK/mnt/stick
mkdir -p "$M"
truncate -s 16M "$WORK/stick.img"
mkfs.ext4 -q -L TWLATE "$WORK/stick.img" || fail "mkfs.ext4 failed"
rules TWLATE "$M" "$L/stick" "" 1
mkfifo "$WORK/late.in" "$WORK/late.out"

# tmpfs NAME: a tmpfs at $WORK/mnt/NAME, which no rule names.
tmpfs() {
	mkdir -p "$WORK/mnt/$1"
	mount -t tmpfs tw-other "$WORK/mnt/$1" || fail "cannot mount a tmpfs at $1"
}

# detach: the stick mounted, not yet attached anywhere; LATE_ID is its
# mount's unique ID (0 on a kernel that gives none).
detach() {
	"$MOUNT_LATE" "$WORK/stick.img" ext4 "$M" <"$WORK/late.in" >"$WORK/late.out" &
	LATE_PID=$!
	exec {TO_LATE}>"$WORK/late.in" {FROM_LATE}<"$WORK/late.out"
	local word
	read -r -t 10 -u "$FROM_LATE" word LATE_ID && [ "$word" = ready ] \
		|| fail "the stick was not mounted detached"
}

# attach: the stick moved onto its mount point.
attach() {
	local word
	echo go >&"$TO_LATE"
	read -r -t 10 -u "$FROM_LATE" word && [ "$word" = attached ] || fail "the stick was not attached"
	wait "$LATE_PID" || fail "tw-mount-late failed"
	exec {TO_LATE}>&- {FROM_LATE}<&-
}

# later_than_stick NAME: the mount at $WORK/mnt/NAME has an ID above the stick's,
# so that a look only above the highest ID seen does not find the stick.
later_than_stick() {
	local id
	[ "$LATE_ID" != 0 ] || return 0
	id=$("$MOUNT_LATE" id "$WORK/mnt/$1") || fail "no mount ID for $1"
	[ "$id" -gt "$LATE_ID" ] || fail "the mount of $1 ($id) is not later than the stick's ($LATE_ID)"
}

stopped() { [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" = T ]; }

# linked_and_unlinked: the stick's link is made, and removed at its unmount;
# SAID is the agent's output before.
linked_and_unlinked() {
	wait_for test -L "$L/stick"
	wait_idle "$AGENT"
	expect_link "$L/stick" "$M"
	SAID="${SAID}SYMLINK:
from '$L/stick'
to '$M'
"
	expect_output "$SAID"
	unmount_volume stick
	wait_for test ! -L "$L/stick"
	wait_idle "$AGENT"
	SAID="${SAID}SYMLINK REMOVED at '$L/stick'
BEntry path: $L/stick
"
	expect_output "$SAID"
}

for path in listmount fallback; do
	start_agent_on "$path"

	SAID=""
	# Attached between the third and the fourth of six mounts made since.
	detach
	for n in 1 2 3; do tmpfs "b$n"; done
	attach
	for n in 4 5 6; do tmpfs "b$n"; done
	for n in 1 2 3 4 5 6; do later_than_stick "b$n"; done
	linked_and_unlinked
	echo "ok-$path-burst"

	# One mount gone and the stick attached while the agent is stopped: it
	# wakes once for both, and the number of mounts is what it was. (The
	# burst's mounts stay until the end: their unmounts would have the agent
	# look at the whole list soon after, and find the stick by that.)
	detach
	tmpfs gone
	later_than_stick gone
	wait_idle "$AGENT"
	kill -STOP "$AGENT"
	wait_for stopped "$AGENT"
	umount "$WORK/mnt/gone" || fail "cannot unmount gone"
	attach
	kill -CONT "$AGENT"
	linked_and_unlinked
	echo "ok-$path-unchanged-count"

	for n in 1 2 3 4 5 6; do umount "$WORK/mnt/b$n" || fail "cannot unmount b$n"; done
	wait_idle "$AGENT"
	expect_output "$SAID"
	stop_agent
	[ "$STATUS" = 0 ] || fail "$path: exit status $STATUS"
	[ ! -s "$WORK/err" ] || fail "$path: the agent wrote errors: $(cat "$WORK/err")"
done
