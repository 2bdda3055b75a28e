#!/bin/bash
# Unmount to link gone while launch commands run: the same mounts and
# unmounts of one labelled ext4 volume, first with a rule that has no launch
# command, then with one whose command runs for ten minutes (every mount
# starts one more). The agent never waits for a command, so the two should be
# the same. Prints tw-bench-mount's figures for both; judges nothing.
#
#   bench/launch_running.sh [CYCLES]        (100 by default)
#
# Environment: BUILD_DIR (default build-bench in the repository; configured
# RelWithDebInfo and built here when needed). Needs root: it runs itself
# again in a private mount namespace.
set -u

CYCLES=${1:-100}
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$SOURCE_DIR/build-bench}
die() { echo "bench: $*" >&2; exit 1; }
. "$SOURCE_DIR/scripts/lib/idle.bash"

if [ -z "${TW_BENCH_NAMESPACE:-}" ]; then
	[ "$(id -u)" = 0 ] || die "needs root: it loop-mounts a volume in a private mount namespace"
	command -v unshare >/dev/null || die "needs unshare from util-linux"
	if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
		cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null \
			|| die "cannot configure $BUILD_DIR"
	fi
	cmake --build "$BUILD_DIR" --target tw-bench-mount tarnwick tarnwick-rules -j"$(nproc)" \
		>/dev/null || die "cannot build the benchmark"
	export TW_BENCH_NAMESPACE=1
	exec unshare -m --propagation private bash "$0" "$@"
fi

TARNWICK=$BUILD_DIR/tarnwick
RULES=$BUILD_DIR/rules/tarnwick-rules
BENCH_MOUNT=$BUILD_DIR/bench/tw-bench-mount
for tool in "$TARNWICK" "$RULES" "$BENCH_MOUNT"; do
	[ -x "$tool" ] || die "missing $tool"
done

WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
AGENT=""
LOOP=""
# The launch commands write their shell's pid here and then become the
# sleep: each is ended by that pid at exit.
PIDS=$WORK/launch.pids
cleanup() {
	[ -n "$AGENT" ] && kill -KILL "$AGENT" 2>/dev/null
	if [ -f "$PIDS" ]; then
		while read -r pid; do kill -TERM "$pid" 2>/dev/null; done <"$PIDS"
	fi
	wait 2>/dev/null
	for mountpoint in $(findmnt -rn -o TARGET | grep "^$WORK/" | sort -r); do
		umount -l "$mountpoint" 2>/dev/null
	done
	[ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
	rm -rf "$WORK"
}
trap cleanup EXIT

# Settings and links on tmpfs, as in bench/run.sh: the disk is not timed.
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

# measure NAME LAUNCH: the agent with one rule for the volume, whose launch
# command is LAUNCH, over CYCLES mounts and unmounts.
measure() {
	rm -f "$XDG_CONFIG_HOME/Halvorn.Tarnwick"
	"$RULES" add TWBENCH "$MNT" "$LINKS/$1" --launch "$2" >/dev/null || die "cannot write the rules"
	"$TARNWICK" -background >"$WORK/agent.out" 2>"$WORK/agent.err" &
	AGENT=$!
	idle_wait "$AGENT" 3000 || die "the agent did not become idle"
	"$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$CYCLES" --no-findmnt "$LINKS/$1" >"$WORK/mount.txt" \
		|| die "the mount benchmark failed"
	grep -E '^(umount_call_to|umount_to|mount_call_to)' "$WORK/mount.txt" | tr -s ' '
	kill -TERM "$AGENT"
	wait "$AGENT" 2>/dev/null
	AGENT=""
}

echo "== unmount to link gone, $CYCLES cycles (microseconds), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "-- no launch command"
measure quiet ""
echo "-- a launch command that runs for ten minutes, one more per mount"
measure busy "echo \$\$ >>$PIDS; exec sleep 600"
echo "launch commands still running: $(while read -r pid; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done <"$PIDS" | wc -l)"
