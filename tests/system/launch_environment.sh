# A launch command learns its volume and rule from its environment: the
# volume's name, where it is mounted, its device, its UUID when it has one,
# and the rule's link and target. Nothing lingers from one command to the
# next, and nothing comes from the agent's own environment.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v tune2fs >/dev/null || skip "needs tune2fs to make a volume without a UUID"
command -v blkid >/dev/null || skip "needs blkid to read the volumes' UUIDs"

L=$WORK/links
M=$WORK/mnt
make_volume ext4 TWENV stick
make_volume ext4 TWNOUUID nouuid
unmount_volume stick
unmount_volume nouuid
# tune2fs changes a UUID only on a freshly checked filesystem: one mounted
# within a second of mkfs counts as mounted since its last check.
e2fsck -f -y "$WORK/nouuid.img" >/dev/null 2>&1 || fail "e2fsck failed"
tune2fs -U clear "$WORK/nouuid.img" >/dev/null || fail "tune2fs -U clear failed"
UUID=$(blkid -p -s UUID -o value "$WORK/stick.img")
[ -n "$UUID" ] || fail "blkid shows no UUID for the ext4 image"
[ -z "$(blkid -p -s UUID -o value "$WORK/nouuid.img")" ] || fail "the UUID was not cleared"

# Each command writes the variables it sees, one a line (no value here holds
# a line break).
cat >"$WORK/seen.sh" <<'SCRIPT'
env | grep '^TARNWICK_' | LC_ALL=C sort >"$1"
SCRIPT
rules \
	TWENV "$M/stick/my data" "$L/stick" "sh $WORK/seen.sh $WORK/stick.env" 1 \
	TWNOUUID "$M/nouuid" "$L/nouuid" "sh $WORK/seen.sh $WORK/nouuid.env" 1
# A stale value in the agent's environment must not reach a command.
export TARNWICK_UUID=stale-from-the-agent
start_agent -background
unset TARNWICK_UUID

# expect_seen FILE EXPECTED: what the command saw, line for line.
expect_seen() {
	wait_for test -s "$1"
	printf '%s\n' "$2" >"$WORK/expected"
	if ! cmp -s "$WORK/expected" "$1"; then
		diff "$WORK/expected" "$1"
		fail "the launch command saw another environment"
	fi
}

mount_volume stick
wait_idle "$AGENT"
expect_seen "$WORK/stick.env" "TARNWICK_DEVICE=$(findmnt -n -o SOURCE "$M/stick")
TARNWICK_LINK=$L/stick
TARNWICK_MOUNT_POINT=$M/stick
TARNWICK_TARGET=$M/stick/my data
TARNWICK_UUID=$UUID
TARNWICK_VOLUME=TWENV"

mount_volume nouuid
wait_idle "$AGENT"
expect_seen "$WORK/nouuid.env" "TARNWICK_DEVICE=$(findmnt -n -o SOURCE "$M/nouuid")
TARNWICK_LINK=$L/nouuid
TARNWICK_MOUNT_POINT=$M/nouuid
TARNWICK_TARGET=$M/nouuid
TARNWICK_VOLUME=TWNOUUID"
expect_link "$L/stick" "$M/stick/my data"
expect_link "$L/nouuid" "$M/nouuid"

stop_agent TERM
[ "$STATUS" = 0 ] || fail "agent exit status $STATUS"
echo ok
