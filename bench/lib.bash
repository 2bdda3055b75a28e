# The set-up the benchmarks share: the build they measure, the private mount
# namespace they run in, a scratch directory whose settings and links are on
# tmpfs, one labelled ext4 image (TWBENCH) on a loop device, and a clean-up
# at exit that takes all of it away; the CPUs the measured programs are
# pinned to, and mount tables of a given size. Sourced by bench/run.sh,
# bench/compare.sh, bench/launch_running.sh and bench/notify_silent.sh:
#
#   . "$(dirname "$0")/lib.bash"
#   bench_namespace "TARGET..." "$@"     # builds; runs the script again inside
#   bench_stop() { ...; }                # optional: the script's own processes
#   bench_setup                          # WORK, LINKS, MNT, LOOP
#
# Environment: BUILD_DIR (default build-bench in the repository; configured
# RelWithDebInfo and built when needed; BUILD=no leaves it as it is).

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$SOURCE_DIR/build-bench}
die() { echo "bench: $*" >&2; exit 1; }
# shellcheck source=scripts/lib/idle.bash
. "$SOURCE_DIR/scripts/lib/idle.bash"

# bench_namespace "TARGET..." ARGS...: outside the namespace, checks for root
# and unshare, configures and builds the CMake targets named, and runs the
# calling script again with ARGS in a private mount namespace, where its
# mounts are seen by nothing else and vanish with it. Inside, does nothing.
bench_namespace() {
	[ -z "${TW_BENCH_NAMESPACE:-}" ] || return 0
	local targets=$1
	shift
	[ "$(id -u)" = 0 ] || die "needs root: it loop-mounts a volume in a private mount namespace"
	command -v unshare >/dev/null || die "needs unshare from util-linux"
	if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
		cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null \
			|| die "cannot configure $BUILD_DIR"
	fi
	# BUILD=no measures BUILD_DIR as it stands: another version's build, set
	# aside to compare with.
	if [ "${BUILD:-yes}" != no ]; then
		# shellcheck disable=SC2086 # a list of target names
		cmake --build "$BUILD_DIR" --target $targets -j"$(nproc)" >/dev/null \
			|| die "cannot build the benchmarks"
	fi
	export TW_BENCH_NAMESPACE=1
	exec unshare -m --propagation private bash "$0" "$@"
}

# The programs of the build that the benchmarks run.
# shellcheck disable=SC2034 # for the scripts that source this one
{
TARNWICK=$BUILD_DIR/tarnwick
RULES=$BUILD_DIR/rules/tarnwick-rules
BENCH_MOUNT=$BUILD_DIR/bench/tw-bench-mount
}

# The CPUs the agent, the floor programs, the program that mounts and its
# observer thread are pinned to: the last four by default.
CPUS=$(nproc)
AGENT_CPU=${AGENT_CPU:-$((CPUS > 4 ? CPUS - 1 : 0))}
FLOOR_CPU=${FLOOR_CPU:-$((CPUS > 4 ? CPUS - 2 : 0))}
MOUNTER_CPU=${MOUNTER_CPU:-$((CPUS > 4 ? CPUS - 3 : 0))}
OBSERVER_CPU=${OBSERVER_CPU:-$((CPUS > 4 ? CPUS - 4 : 0))}

# wait_idle PID: the process sleeps in epoll_wait twice in a row, 20 ms
# apart: its work is done.
wait_idle() { idle_wait "$1" 3000 || die "process $1 did not become idle"; }

# Mount tables of a given size, after bench_setup: tmpfs mounts at
# $WORK/tmpfs, read-only loop mounts of $WORK/small.img (made by the
# caller) at $WORK/ev. A script's bench_stop gives back what TMPFS_COUNT and
# EVENT_LOOPS still count.
EVENT_LOOPS=0
# The table holds this many tmpfs mounts beyond the system's own.
TMPFS_COUNT=0
tmpfs_to() {
	local want=$1
	if [ "$want" -gt "$TMPFS_COUNT" ]; then
		"$BENCH_MOUNT" --tmpfs "$WORK/tmpfs" "$TMPFS_COUNT" $((want - TMPFS_COUNT)) || die "tmpfs mounts failed"
	elif [ "$want" -lt "$TMPFS_COUNT" ]; then
		"$BENCH_MOUNT" --untmpfs "$WORK/tmpfs" "$want" $((TMPFS_COUNT - want)) || die "tmpfs unmounts failed"
	fi
	TMPFS_COUNT=$want
}
# table_to N: N lines in the mount table in all, the volume's included.
table_to() {
	local base=$(( $(mount_lines) - TMPFS_COUNT ))
	tmpfs_to $(( $1 > base ? $1 - base : 0 ))
}
mount_lines() { wc -l </proc/self/mountinfo; }
# loops_to N: N read-only loop mounts of the small image at $WORK/ev/l0...
loops_to() {
	if [ "$1" -gt "$EVENT_LOOPS" ]; then
		"$BENCH_MOUNT" --loops "$WORK/small.img" "$WORK/ev" "$EVENT_LOOPS" $(($1 - EVENT_LOOPS)) \
			>"$WORK/loops.txt" || die "loop mounts failed"
	elif [ "$1" -lt "$EVENT_LOOPS" ]; then
		"$BENCH_MOUNT" --unloops "$WORK/ev" "$1" $((EVENT_LOOPS - $1)) >"$WORK/loops.txt" \
			|| die "loop unmounts failed"
	fi
	EVENT_LOOPS=$1
}

# bench_need PROGRAM...: each is there and can be run, or the benchmark ends.
bench_need() {
	local tool
	for tool in "$@"; do
		[ -x "$tool" ] || die "missing $tool"
	done
}

# bench_stop: what the script started, ended before the mounts go. A script
# defines its own; this one ends the agent.
bench_stop() { [ -n "${AGENT:-}" ] && kill -KILL "$AGENT" 2>/dev/null; }

bench_cleanup() {
	bench_stop
	wait 2>/dev/null
	for mountpoint in $(findmnt -rn -o TARGET | grep "^$WORK/" | sort -r); do
		umount -l "$mountpoint" 2>/dev/null
	done
	[ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
	rm -rf "$WORK"
}

# bench_setup: the scratch directory WORK, removed at exit with everything
# mounted below it. Settings and links live on tmpfs: a link made and removed
# hundreds of times a second on ext4 makes each new one dearer (ext4 skips
# inodes freed in the last seconds when it allocates one), which measures the
# benchmark's pace, not Tarnwick; the settings save's fsync would time the
# disk. The volume is an ext4 image labelled TWBENCH on the loop device LOOP,
# mounted at MNT by whoever measures.
bench_setup() {
	WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
	AGENT=""
	LOOP=""
	trap bench_cleanup EXIT
	export XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime"
	LINKS=$WORK/links
	MNT=$WORK/mnt
	mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$LINKS" "$MNT"
	mkdir -m 700 "$XDG_RUNTIME_DIR"
	mount -t tmpfs -o size=16M,mode=700 bench-config "$XDG_CONFIG_HOME" || die "cannot mount a tmpfs"
	mount -t tmpfs -o size=16M bench-links "$LINKS" || die "cannot mount a tmpfs"
	truncate -s 64M "$WORK/volume.img"
	mkfs.ext4 -q -L TWBENCH "$WORK/volume.img" || die "mkfs.ext4 failed"
	LOOP=$(losetup -f --show "$WORK/volume.img") || die "cannot set up a loop device"
}
