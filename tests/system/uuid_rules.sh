# A rule whose volume is UUID= and a filesystem UUID links that filesystem,
# whatever its label, and its link goes on unmount and at quit as a rule by
# name does; check says which volume it matches, and why a rule by a UUID
# that no volume is known by matches none.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v tune2fs >/dev/null || skip "needs tune2fs to make a volume without a UUID"
command -v blkid >/dev/null || skip "needs blkid to read the volume's UUID"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
L=$WORK/links
M=$WORK/mnt
make_volume ext4 TWCLEAR clear
unmount_volume clear
# tune2fs changes a UUID only on a freshly checked filesystem: one mounted
# within a second of mkfs counts as mounted since its last check.
e2fsck -f -y "$WORK/clear.img" >/dev/null 2>&1 || fail "e2fsck failed"
tune2fs -U clear "$WORK/clear.img" >/dev/null || fail "tune2fs -U clear failed"
mount_volume clear
make_volume ext4 TWSTICK stick
UUID=$(blkid -p -s UUID -o value "$WORK/stick.img")
[ -n "$UUID" ] || fail "blkid shows no UUID for the ext4 image"
# Written in capitals: UUIDs compare without regard to letter case.
BYUUID=UUID=$(printf '%s' "$UUID" | tr a-f A-F)
ZERO=UUID=00000000-0000-0000-0000-000000000000

rules \
	"$BYUUID" "$M/stick" "$L/by-uuid" "" 1 \
	TWSTICK "$M/stick" "$L/by-label" "" 1 \
	"$ZERO" "$M/clear" "$L/zero" "" 1
# Already mounted at start.
start_agent -background
expect_link "$L/by-uuid" "$M/stick"
expect_link "$L/by-label" "$M/stick"
expect_no_link "$L/zero"

"$TR" check >"$WORK/check" 2>&1 || fail "check failed: $(cat "$WORK/check")"
head -n 2 "$WORK/check" >"$WORK/first"
printf '%s\n' "rule 1 ($BYUUID): mounted at $M/stick (volume 'TWSTICK'); link '$L/by-uuid' stands" \
	"rule 2 (TWSTICK): mounted at $M/stick; link '$L/by-label' stands" >"$WORK/expected"
cmp -s "$WORK/expected" "$WORK/first" || { diff "$WORK/expected" "$WORK/first"; fail "check"; }
# Other volumes of this machine may lack a UUID too: only this one's mention counts.
sed -n 3p "$WORK/check" | grep -qF "rule 3 ($ZERO): not mounted (no mounted volume has this UUID; not known for " \
	|| fail "check does not say why rule 3 matches nothing: $(cat "$WORK/check")"
sed -n 3p "$WORK/check" | grep -qF "'TWCLEAR' at $M/clear" \
	|| fail "check does not name the volume without a UUID: $(cat "$WORK/check")"

# Unmounted: both links go, the one by UUID as the one by name.
before=$(stat -c %s "$WORK/out")
unmount_volume stick
wait_for test ! -L "$L/by-label"
wait_idle "$AGENT"
tail -c +$((before + 1)) "$WORK/out" >"$WORK/unmount"
printf '%s' "SYMLINK REMOVED at '$L/by-uuid'
BEntry path: $L/by-uuid
SYMLINK REMOVED at '$L/by-label'
BEntry path: $L/by-label
" | cmp -s - "$WORK/unmount" || { cat -A "$WORK/unmount"; fail "unmount output differs"; }

# Mounted while the agent runs, then the agent quits.
mount_volume stick
wait_for test -L "$L/by-label"
wait_idle "$AGENT"
expect_link "$L/by-uuid" "$M/stick"

# Rules saved while it runs, none of them naming the volume by its label: the
# walk over the mounted volumes finds it by its UUID alone.
rules "$BYUUID" "$M/stick" "$L/uuid-only" "" 1 "$ZERO" "$M/clear" "$L/zero" "" 1
wait_for test -L "$L/uuid-only"
wait_idle "$AGENT"
expect_link "$L/uuid-only" "$M/stick"
expect_no_link "$L/by-uuid"
expect_no_link "$L/zero"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "agent exit status $STATUS"
expect_no_link "$L/uuid-only"
expect_no_link "$L/by-label"
echo ok
