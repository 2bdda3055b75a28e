# NTFS and exFAT volumes as desktops mount them, through FUSE (ntfs-3g,
# exfat-fuse: type fuseblk): named by the label of their device and known by
# its UUID, whatever their mount point is called; two disks of one label are
# both matched, and so is a label with a slash. An ordinary user's agent,
# which cannot read the device and has no udev to ask, names them by their
# mount point and says nothing of it.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
for tool in mkntfs ntfslabel mkfs.exfat tune.exfat mount.ntfs-3g mount.exfat-fuse blkid setpriv; do
	command -v "$tool" >/dev/null || skip "needs $tool (ntfs-3g, exfatprogs, exfat-fuse, util-linux)"
done
[ -c /dev/fuse ] || skip "needs /dev/fuse"

L=$WORK/links
M=$WORK/mnt

# fuse_image TYPE LABEL NAME [SERIAL]: an image made with that label (and that
# serial number, which blkid shows as the UUID).
fuse_image() {
	truncate -s 16M "$WORK/$3.img"
	case $1 in
		# mkntfs seeds its serial (blkid's UUID) from the clock: two images
		# made in one second would share it.
		ntfs) mkntfs -q -F -f -L "$2" "$WORK/$3.img" >/dev/null 2>&1 \
			&& ntfslabel -q --new-serial="$4" "$WORK/$3.img" >/dev/null 2>&1 ;;
		exfat) mkfs.exfat -L "$2" "$WORK/$3.img" >/dev/null \
			&& { [ -z "${4:-}" ] || tune.exfat -I "$4" "$WORK/$3.img" >/dev/null; } ;;
	esac || fail "cannot make the $1 image $3"
}
# fuse_mount TYPE NAME MOUNTPOINT: on a loop device, as fstab or udisks would.
fuse_mount() {
	local type=ntfs-3g
	[ "$1" = exfat ] && type=exfat-fuse
	mkdir -p "$3"
	mount -t "$type" -o loop "$WORK/$2.img" "$3" || fail "cannot mount $2 with $type"
	[ "$(findmnt -n -o FSTYPE "$3")" = fuseblk ] || fail "$2 is not mounted as fuseblk"
}
expect_link_soon() { wait_for test -L "$1"; expect_link "$1" "$2"; }
uuid_of() { blkid -p -s UUID -o value "$WORK/$1.img"; }

fuse_image ntfs "Windows Data" win1 1A2B3C4D5E6F7081
fuse_image ntfs "Windows Data" win2 0F1E2D3C4B5A6978
fuse_image ntfs "Daten/2024" daten 2468ACE013579BDF
fuse_image exfat "Fotos/2024" fotos 0x1234abcd
fuse_image exfat "Fotos/2024" fotos2 0x5678ef01
WIN1=$(uuid_of win1)
WIN2=$(uuid_of win2)
FOTOS=$(uuid_of fotos)
FOTOS2=$(uuid_of fotos2)
[ -n "$WIN1" ] && [ -n "$WIN2" ] && [ -n "$FOTOS" ] && [ -n "$FOTOS2" ] \
	|| fail "blkid shows no UUID for an image"
[ "$WIN1" != "$WIN2" ] || fail "the two NTFS images have one UUID"
[ "$FOTOS" != "$FOTOS2" ] || fail "the two exFAT images have one UUID"

# Each launch command writes the volume, mount point and UUID it was told.
cat >"$WORK/seen.sh" <<'SCRIPT'
printf '%s|%s|%s\n' "$TARNWICK_VOLUME" "$TARNWICK_MOUNT_POINT" "${TARNWICK_UUID-none}" >>"$1"
SCRIPT
rules \
	"Windows Data" "$M/windows" "$L/windows" "sh $WORK/seen.sh $WORK/by-label" 1 \
	"UUID=$WIN1" "$M/windows/Users" "$L/windows-uuid" "" 1 \
	"Fotos/2024" "$M/Fotos_2024" "$L/fotos" "sh $WORK/seen.sh $WORK/by-label" 1 \
	"UUID=$FOTOS" "$M/Fotos_2024/2024" "$L/fotos-uuid" "sh $WORK/seen.sh $WORK/by-uuid" 1 \
	"Daten/2024" "$M/Daten_2024" "$L/daten" "" 1 \
	windows "$M/windows" "$L/by-mount-point" "" 1 \
	Nested "$M/nested" "$L/nested-by-label" "" 1 \
	nested "$M/nested" "$L/nested" "" 1

# Mounted before the agent starts (fstab: LABEL=Windows\040Data /mnt/windows).
fuse_mount ntfs win1 "$M/windows"
start_agent -background
expect_link "$L/windows" "$M/windows"
expect_link "$L/windows-uuid" "$M/windows/Users"
expect_no_link "$L/by-mount-point"

# Mounted while it runs: the second disk of the same label where udisks puts
# it, the exFAT stick whose label holds a slash (and then a second of its
# label), and an NTFS disk whose label holds one.
fuse_mount ntfs win2 "$M/Windows Data1"
wait_for grep -q "^Windows Data|$M/Windows Data1|" "$WORK/by-label"
fuse_mount exfat fotos "$M/Fotos_2024"
expect_link_soon "$L/fotos" "$M/Fotos_2024"
expect_link_soon "$L/fotos-uuid" "$M/Fotos_2024/2024"
wait_for test -s "$WORK/by-uuid"
wait_for grep -q "^Fotos/2024|$M/Fotos_2024|" "$WORK/by-label"
fuse_mount exfat fotos2 "$M/Fotos_20241"
wait_for grep -q "^Fotos/2024|$M/Fotos_20241|" "$WORK/by-label"
fuse_mount ntfs daten "$M/Daten_2024"
expect_link_soon "$L/daten" "$M/Daten_2024"
wait_idle "$AGENT"
printf '%s\n' "Windows Data|$M/Windows Data1|$WIN2" "Fotos/2024|$M/Fotos_2024|$FOTOS" \
	"Fotos/2024|$M/Fotos_20241|$FOTOS2" \
	| cmp -s - "$WORK/by-label" || { cat "$WORK/by-label"; fail "launch commands by label"; }
printf '%s\n' "Fotos/2024|$M/Fotos_2024|$FOTOS" | cmp -s - "$WORK/by-uuid" \
	|| { cat "$WORK/by-uuid"; fail "launch command by UUID"; }
# The second disk's rule is the first one's: its link stands already.
grep -qF "NO SYMLINK from '$L/windows' to '$M/windows'" "$WORK/out" \
	|| fail "the second disk of the label was not matched: $(cat "$WORK/out")"

# An image that lies on a FUSE volume: reading its loop device would wait on
# that volume's server, so it is never read, and the volume goes by its mount
# point's name.
fuse_image exfat Nested nested
cp "$WORK/nested.img" "$M/windows/nested.img" || fail "cannot copy onto the NTFS volume"
mkdir -p "$M/nested"
mount -t exfat-fuse -o loop "$M/windows/nested.img" "$M/nested" || fail "cannot mount the nested image"
expect_link_soon "$L/nested" "$M/nested"
wait_idle "$AGENT"
expect_no_link "$L/nested-by-label"
umount "$M/nested" || fail "cannot unmount the nested image"
wait_for test ! -L "$L/nested"

umount "$M/Fotos_20241" "$M/Daten_2024" || fail "cannot unmount the second exFAT and the third NTFS volume"
umount "$M/Fotos_2024" || fail "cannot unmount the exFAT volume"
wait_for test ! -L "$L/fotos"
wait_for test ! -L "$L/fotos-uuid"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "agent exit status $STATUS"
expect_no_link "$L/windows"
expect_no_link "$L/windows-uuid"
[ ! -s "$WORK/err" ] || fail "the agent wrote errors: $(cat "$WORK/err")"

# An ordinary user without udev: the loop devices are root's (0660, group
# disk), so nothing tells the labels; the volumes keep their mount points'
# names, and no error is written.
USER_ID=65534
mkdir -p "$WORK/data"
chown -R "$USER_ID:$USER_ID" "$WORK/config" "$WORK/data" "$HOME" "$XDG_RUNTIME_DIR" "$L"
chmod 755 "$WORK"
setpriv --reuid="$USER_ID" --regid="$USER_ID" --clear-groups "$TARNWICK" -background >"$WORK/out" 2>"$WORK/err" &
AGENT=$!
AGENT_PIDS="$AGENT_PIDS $AGENT"
wait_idle "$AGENT"
expect_link "$L/by-mount-point" "$M/windows"
expect_no_link "$L/windows"
expect_no_link "$L/windows-uuid"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "the user's agent exit status $STATUS"
expect_no_link "$L/by-mount-point"
[ ! -s "$WORK/err" ] || fail "the user's agent wrote errors: $(cat "$WORK/err")"
umount "$M/Windows Data1" || fail "cannot unmount the second NTFS volume"
echo ok
