# tarnwick-rules volumes over real mounts: each volume as the agent names it
# (label, or the mount point's last component without one), its UUID, mount
# point and type, and the active rules that name it by name or by UUID;
# memory filesystems are left out, as the agent never links them.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v blkid >/dev/null || skip "needs blkid to read the volumes' UUIDs"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
M=$WORK/mnt
make_volume ext4 TWPHOTOS photos
make_volume btrfs "TW Media" media
truncate -s 64M "$WORK/plain.img"
mkfs.ext4 -q "$WORK/plain.img" || fail "mkfs.ext4 failed"
mkdir -p "$M/plain" "$M/scratch"
mount_volume plain
mount -t tmpfs -o size=1M scratch "$M/scratch" || fail "cannot mount a tmpfs"
uuid() { blkid -p -s UUID -o value "$WORK/$1.img"; }
PHOTOS=$(uuid photos) MEDIA=$(uuid media) PLAIN=$(uuid plain)

"$TR" add TWPHOTOS /t "$WORK/l1" >/dev/null
"$TR" add "UUID=$MEDIA" /t "$WORK/l2" >/dev/null
"$TR" add --inactive TWPHOTOS /t "$WORK/l3" >/dev/null
"$TR" add TWPHOTOS /t "$WORK/l4" >/dev/null
"$TR" add "TW Media" /t "$WORK/l5" >/dev/null

# Our volumes' lines, with the padding squeezed (the other lines are the
# host's), and the columns lined up under the header.
"$TR" volumes >"$WORK/table" 2>"$WORK/err" || fail "volumes failed: $(cat "$WORK/err")"
[ ! -s "$WORK/err" ] || fail "volumes wrote to standard error: $(cat "$WORK/err")"
head -n 1 "$WORK/table" | grep -Eq '^NAME +UUID +MOUNT POINT +TYPE +RULES$' \
	|| fail "header: $(head -n 1 "$WORK/table")"
grep -F "$M/" "$WORK/table" | tr -s ' ' >"$WORK/got"
printf '%s\n' "TWPHOTOS $PHOTOS $M/photos ext4 1,4" "TW Media $MEDIA $M/media btrfs 2,5" \
	"plain $PLAIN $M/plain ext4 -" >"$WORK/want"
diff -u "$WORK/want" "$WORK/got" || fail "volumes shows other lines for the test's volumes"
column=$(head -n 1 "$WORK/table" | grep -bo 'MOUNT POINT' | cut -d: -f1)
grep -F "$M/" "$WORK/table" | while IFS= read -r line; do
	case ${line:$column} in
		"$M"/*) ;;
		*) fail "mount point not under its header in: $line" ;;
	esac
done || exit 1

"$TR" volumes --json >"$WORK/json" || fail "volumes --json failed"
python3 - "$WORK/json" "$M" "$PHOTOS" "$MEDIA" "$PLAIN" <<'PY' || fail "volumes --json differs"
import json, sys
path, m, photos, media, plain = sys.argv[1:]
text = open(path).read()
document = json.loads(text)
assert list(document) == ["volumes"], document
ours = [v for v in document["volumes"] if v["mountpoint"].startswith(m + "/")]
want = [
    {"name": "TWPHOTOS", "uuid": photos, "mountpoint": m + "/photos", "type": "ext4", "rules": [1, 4]},
    {"name": "TW Media", "uuid": media, "mountpoint": m + "/media", "type": "btrfs", "rules": [2, 5]},
    {"name": "plain", "uuid": plain, "mountpoint": m + "/plain", "type": "ext4", "rules": []},
]
if ours != want or [list(v) for v in ours] != [list(v) for v in want]:
    print("got", ours, file=sys.stderr)
    sys.exit(1)
assert text.endswith("}\n") and text.startswith('{\n  "volumes": [\n'), text[:40]
PY
grep -q scratch "$WORK/table" "$WORK/json" && fail "volumes lists a memory filesystem"

# A label that is no UTF-8: escaped in the table, and in JSON as list --json
# writes such bytes.
truncate -s 64M "$WORK/latin.img"
mkfs.ext4 -q -L "$(printf 'Fotos-\xe9')" "$WORK/latin.img" || fail "mkfs.ext4 failed"
mkdir -p "$M/latin"
mount_volume latin
LC_ALL=C "$TR" volumes >"$WORK/table" || fail "volumes failed with a latin-1 label"
grep -F "$M/latin" "$WORK/table" | grep -q '^Fotos-\\xe9 ' || fail "the label is not escaped: $(cat "$WORK/table")"
"$TR" volumes --json >"$WORK/json" || fail "volumes --json failed with a latin-1 label"
grep -qF '"name": "Fotos-\udce9"' "$WORK/json" || fail "the label is not escaped in JSON: $(cat "$WORK/json")"
unmount_volume latin

# A volume that goes is no longer listed.
unmount_volume plain
"$TR" volumes >"$WORK/table" || fail "volumes failed after an unmount"
grep -qF "$M/plain" "$WORK/table" && fail "an unmounted volume is still listed"
echo ok
