# One test's worth of FUSE mounts, left in every state the clean-up must
# cope with, then an end that the exit trap does or does not see. Run by
# cleanup_paths.sh:
#
#   bash cleanup_case.bash END REPORT
#
# Mounts, in this test's private namespace: an NTFS volume (ntfs-3g,
# fuseblk) at a mount point with a space, whose server is then stopped, with
# a process waiting on it; an exFAT volume (exfat-fuse, fuseblk); a FUSE
# mount whose server never answers (fuse_silent, built into REPORT's
# directory beforehand). Writes its scratch directory and the pids of the
# servers and its mounts to REPORT, then ends as END says: "fail" fails there, "wait" waits
# to be killed.
. "$(dirname "${BASH_SOURCE[0]}")/common.bash"
enter_namespace "$@"
end=$1 report=$2
M=$WORK/mnt

truncate -s 16M "$WORK/win.img" "$WORK/stick.img"
mkntfs -q -F -f -L "Windows Data" "$WORK/win.img" >/dev/null 2>&1 || fail "cannot make the NTFS image"
mkfs.exfat -L STICK "$WORK/stick.img" >/dev/null || fail "cannot make the exFAT image"
mkdir -p "$M/Windows Data" "$M/stick" "$M/silent"
mount -t ntfs-3g -o loop "$WORK/win.img" "$M/Windows Data" || fail "cannot mount the NTFS image"
mount -t exfat-fuse -o loop "$WORK/stick.img" "$M/stick" || fail "cannot mount the exFAT image"
"${report%/*}/fuse_silent" "$M/silent" >"$WORK/silent.out" &
wait_for grep -q mounted "$WORK/silent.out"

servers=$(fuse_servers)
ntfs=$(ps -o pid=,args= -p "$(paste -sd, <<<"$servers")" | awk '/ntfs-3g/ { print $1 }')
[ -n "$ntfs" ] || fail "cannot find the ntfs-3g server"
kill -STOP "$ntfs"
ls "$M/Windows Data" >/dev/null 2>&1 &
{
	echo "$WORK"
	for pid in $servers; do echo "server $pid"; done
	mounts_below "$WORK" | sed 's/^/mount /'
} >"$report.new" && mv "$report.new" "$report"
case $end in
	fail) fail "made to fail with its mounts in place" ;;
	wait) sleep 600 ;;
esac
