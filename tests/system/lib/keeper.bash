# Stays beside one system test in its private mount namespace, apart from
# the test's own processes (its own session, its parent gone), and once the
# test's shell has ended, takes away what the test left below its scratch
# directory. The test's exit trap does this itself; this is for when no trap
# ran: the shell killed (SIGKILL from a test runner's time limit, or by
# hand). Without it, the FUSE servers of the test's mounts would be left as
# the last processes of the namespace, and ending one of them then hangs it
# for good (scripts/lib/mounts.bash says why).
#
#   bash keeper.bash PID WORK     (started by common.bash)
set -u
pid=$1 work=$2
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/mounts.bash"
cd / || exit 1

# started PID: when the process started (in clock ticks since boot), so that
# another process given the same number later is not taken for it.
started() {
	local stat
	read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
	stat=${stat##*) }
	# shellcheck disable=SC2086 # the fields after the command's name
	set -- $stat
	echo "${20}"
}
since=$(started "$pid") || since=gone
while [ "$(started "$pid" || echo gone)" = "$since" ] && [ "$since" != gone ]; do
	sleep 0.5
done

# Mounts first, then the test's processes left in this namespace (an agent,
# a launch command, a server stopped or silent), then the directory.
release_mounts "$work"
for p in /proc/[0-9]*; do
	[ "${p#/proc/}" != "$$" ] || continue
	[ "$p/ns/mnt" -ef /proc/$$/ns/mnt ] 2>/dev/null || continue
	grep -qzF -- "=$work/" "$p/environ" 2>/dev/null && kill -KILL "${p#/proc/}" 2>/dev/null
done
[ -z "$(mounts_below "$work")" ] && rm -rf "$work"
exit 0
