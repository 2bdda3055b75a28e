# At start-up the agent links every active rule whose volume is mounted, and
# reports each link and each failure exactly.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

make_volume ext4 TWDATA data
make_volume btrfs "TW Media" media
make_volume xfs TWXFS xfs
mkdir -p "$WORK/mnt/scratch"
mount -t tmpfs -o size=1M scratch "$WORK/mnt/scratch"
echo "keep me" >"$WORK/links/occupied"
L=$WORK/links

rules \
	TWDATA "$WORK/mnt/data/docs" "$L/docs" "" 1 \
	"TW Media" "$WORK/mnt/media/My Files" "$L/media files" "" 1 \
	scratch "$WORK/mnt/scratch" "$L/scratch" "" 1 \
	twdata "$WORK/mnt/data" "$L/case" "" 1 \
	TWDATA "$WORK/mnt/data" "$L/occupied" "" 1 \
	TWDATA "$WORK/mnt/data" "$L/inactive" "touch $WORK/launched" 0 \
	TWDATA "relative/target" "$L/rel" "" 1 \
	TWXFS "$WORK/mnt/xfs" "$L/xfs" "" 1

cd "$WORK" || fail "cannot enter $WORK"
# A relative target is checked from the link's directory, not from ours.
mkdir "$L/relative"
start_agent -background

expect_output "SYMLINK:
from '$L/docs'
to '$WORK/mnt/data/docs'
NO SYMLINK from '$L/occupied' to '$WORK/mnt/data'
B_FILE_EXISTS 
(File exists.)
SYMLINK:
from '$L/rel'
to 'relative/target'
SYMLINK:
from '$L/media files'
to '$WORK/mnt/media/My Files'
SYMLINK:
from '$L/xfs'
to '$WORK/mnt/xfs'
"
expect_link "$L/xfs" "$WORK/mnt/xfs"
expect_link "$L/docs" "$WORK/mnt/data/docs"
expect_link "$L/media files" "$WORK/mnt/media/My Files"
expect_link "$L/rel" "relative/target"
expect_no_link "$L/scratch"
expect_no_link "$L/case"
expect_no_link "$L/inactive"
[ "$(cat "$L/occupied")" = "keep me" ] || fail "the file at a link path was changed"
[ ! -e "$WORK/launched" ] || fail "a launch command ran at start-up"
[ "$(program_threads "$AGENT")" = 1 ] || fail "the background agent runs more than one thread"

: >"$WORK/out"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
# Two links on TWDATA are two records: the second pass finds nothing left.
expect_output "volume: TWDATA
SYMLINK REMOVED at '$L/docs'
BEntry path: $L/docs
No link to REMOVE.
BEntry path: $L/occupied
SYMLINK REMOVED at '$L/rel'
BEntry path: $L/rel
volume: TWDATA
No link to REMOVE.
BEntry path: $L/docs
No link to REMOVE.
BEntry path: $L/occupied
No link to REMOVE.
BEntry path: $L/rel
volume: TW Media
SYMLINK REMOVED at '$L/media files'
BEntry path: $L/media files
volume: TWXFS
SYMLINK REMOVED at '$L/xfs'
BEntry path: $L/xfs
"
expect_no_link "$L/docs"
expect_no_link "$L/media files"
expect_no_link "$L/rel"
[ -f "$L/occupied" ] || fail "the regular file at a link path was removed"

# Without the mount table the subscription fails: the report, and the agent
# quits leaving no link behind. (listmount needs no /proc: it is hidden too.)
status=0
unshare -m sh -c 'mount -t tmpfs none /proc && exec "$1" "$0" -background' "$TARNWICK" \
	"${TW_NO_LISTMOUNT:?TW_NO_LISTMOUNT names the helper that hides listmount}" \
	>"$WORK/out" 2>"$WORK/err" || status=$?
[ "$status" = 0 ] || fail "exit status $status after a failed subscription"
expect_output "
Could not start BVolumeRoster... B_ENTRY_NOT_FOUND 
(No such file or directory.)
"
[ -z "$(find "$L" -type l)" ] || fail "a link was left behind"
echo ok
