#!/bin/bash
# Tarnwick's benchmarks, all in one run, with a summary at the end:
#   0. what starting the program costs (hyperfine)
#   1. mount to link and unmount to link gone, beside `findmnt --poll`
#   2. a save of new rules to the links re-applied
#   3. what idling costs: CPU time and context switches
#   4. memory of the background agent and of the program with its editor open
#   5. how start-up and re-apply grow with rules and mounts
#
#   bench/run.sh [IDLE_SECONDS]        (60 by default)
#
# Environment: BUILD_DIR (default build-bench in the repository; configured
# RelWithDebInfo and built here when needed), MOUNT_CYCLES (200), SAVES (20).
#
# Needs root: it runs itself again in a private mount namespace, where it
# loop-mounts a labelled ext4 image and mounts thousands of small tmpfs
# filesystems that nothing outside sees and that vanish with it. Numbers are
# printed, never judged: nothing here fails on a figure.
set -u

IDLE_SECONDS=${1:-60}
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$SOURCE_DIR/build-bench}
MOUNT_CYCLES=${MOUNT_CYCLES:-200}
SAVES=${SAVES:-20}

die() { echo "bench: $*" >&2; exit 1; }

if [ -z "${TW_BENCH_NAMESPACE:-}" ]; then
	[ "$(id -u)" = 0 ] || die "needs root: it loop-mounts a volume in a private mount namespace"
	command -v unshare >/dev/null || die "needs unshare from util-linux"
	if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
		cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null \
			|| die "cannot configure $BUILD_DIR"
	fi
	cmake --build "$BUILD_DIR" --target bench -j"$(nproc)" >/dev/null || die "cannot build the benchmarks"
	export TW_BENCH_NAMESPACE=1
	exec unshare -m --propagation private bash "$0" "$@"
fi

TARNWICK=$BUILD_DIR/tarnwick
BENCH_MOUNT=$BUILD_DIR/bench/tw-bench-mount
BENCH_APPLY=$BUILD_DIR/bench/tw-bench-apply
for tool in "$TARNWICK" "$BENCH_MOUNT" "$BENCH_APPLY"; do
	[ -x "$tool" ] || die "missing $tool"
done

WORK=$(mktemp -d /tmp/tarnwick-bench.XXXXXX)
AGENT=""
XVFB=""
LOOP=""
cleanup() {
	[ -n "$AGENT" ] && kill -KILL "$AGENT" 2>/dev/null
	[ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
	wait 2>/dev/null
	for mountpoint in $(findmnt -rn -o TARGET | grep "^$WORK/" | sort -r); do
		umount -l "$mountpoint" 2>/dev/null
	done
	[ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
	rm -rf "$WORK"
}
trap cleanup EXIT

# Settings and links live on tmpfs. A link made and removed hundreds of
# times a second on ext4 makes each new one dearer (ext4 skips inodes freed
# in the last seconds when it allocates one), which measures the benchmark's
# pace, not Tarnwick; the settings save's fsync would time the disk.
export XDG_CONFIG_HOME="$WORK/config" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime"
LINKS=$WORK/links
MNT=$WORK/mnt
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$LINKS" "$MNT" "$WORK/tmpfs"
mkdir -m 700 "$XDG_RUNTIME_DIR"
mount -t tmpfs -o size=16M,mode=700 bench-config "$XDG_CONFIG_HOME" || die "cannot mount a tmpfs"
mount -t tmpfs -o size=16M bench-links "$LINKS" || die "cannot mount a tmpfs"

truncate -s 64M "$WORK/volume.img"
mkfs.ext4 -q -L TWBENCH "$WORK/volume.img" || die "mkfs.ext4 failed"
LOOP=$(losetup -f --show "$WORK/volume.img") || die "cannot set up a loop device"
volume_up() { mount -t ext4 "$LOOP" "$MNT" || die "cannot mount $LOOP"; }
volume_down() { umount "$MNT" || die "cannot unmount $MNT"; }

# The table holds this many tmpfs mounts beyond the system's own.
TMPFS_COUNT=0
tmpfs_to() {
	local want=$1
	if [ "$want" -gt "$TMPFS_COUNT" ]; then
		"$BENCH_MOUNT" --tmpfs "$WORK/tmpfs" "$TMPFS_COUNT" $((want - TMPFS_COUNT)) || die "tmpfs mounts failed"
		TMPFS_COUNT=$want
	fi
}
# Remounts the volume so that it comes last in mount order: a walk over all
# volumes then reaches its links only after every tmpfs.
volume_last() { findmnt -rn "$MNT" >/dev/null && volume_down; volume_up; }
mount_lines() { wc -l </proc/self/mountinfo; }

# wait_idle PID: the process sleeps in epoll_wait (syscall 232) twice in a
# row, 20 ms apart: its work is done.
wait_idle() {
	local pid=$1 tries=0
	while [ $tries -lt 3000 ]; do
		if [ "$(cut -d' ' -f1 "/proc/$pid/syscall" 2>/dev/null)" = 232 ]; then
			sleep 0.02
			[ "$(cut -d' ' -f1 "/proc/$pid/syscall" 2>/dev/null)" = 232 ] && return 0
		fi
		sleep 0.01
		tries=$((tries + 1))
	done
	die "process $pid did not become idle"
}

start_agent() {
	"$TARNWICK" -background >"$WORK/agent.out" 2>"$WORK/agent.err" &
	AGENT=$!
	wait_idle "$AGENT"
}
stop_agent() {
	kill -TERM "$AGENT" 2>/dev/null
	wait "$AGENT" 2>/dev/null
	AGENT=""
}

# rules N: N active rules, ten of them for the volume (all when fewer).
rules() {
	local n=$1 matching=$(( $1 < 10 ? $1 : 10 ))
	"$BENCH_APPLY" write TWBENCH "$MNT" "$LINKS" "$n" "$matching" 0 || die "cannot write the rules"
}

# memory PID: "rss_kib=... private_kib=..." from smaps_rollup.
memory() {
	awk '/^Rss:/ {rss = $2} /^Private_(Clean|Dirty):/ {private += $2}
		END {printf "rss_kib=%d private_kib=%d", rss, private}' "/proc/$1/smaps_rollup"
}

SUMMARY=$WORK/summary
note() { echo "$*" | tee -a "$SUMMARY"; }

# The machine.
sync
note "== machine"
note "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1), nproc $(nproc)"
note "kernel: $(uname -r), memory: $(free -m | awk '/^Mem:/ {print $2 " MiB"}')"
note "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
note "mount table at start: $(mount_lines) lines"
note "build: $(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt"), $BUILD_DIR"

# What starting the program costs before it does anything: loading and
# relocating every library it links, beside a program that links only libc.
if command -v hyperfine >/dev/null; then
	hyperfine -N --warmup 5 --runs 100 --export-csv "$WORK/start.csv" \
		"$TARNWICK -usage" "$(command -v true)" >/dev/null 2>&1
	note "== 0. process start, median of 100 (hyperfine; milliseconds)"
	note "$(awk -F, 'NR > 1 {printf "%s: median_ms=%.2f user_ms=%.2f system_ms=%.2f\n", $1, $4 * 1000, $5 * 1000, $6 * 1000}' "$WORK/start.csv")"
	note "libraries mapped by tarnwick: $(ldd "$TARNWICK" | grep -c '=>')"
fi

# 1. Mount to link, beside findmnt --poll: both watch the same mounts.
note "== 1. mount to link ($MOUNT_CYCLES cycles, one rule, $(mount_lines) mounts; microseconds)"
rules 1
start_agent
"$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$LINKS/g0-0" "$MOUNT_CYCLES" >"$WORK/mount.txt" \
	|| die "the mount benchmark failed"
note "$(cat "$WORK/mount.txt")"
stop_agent

# 4a. Memory of the background agent with 1,000 rules and the volume mounted.
volume_up
rules 1000
start_agent
note "== 4. memory"
note "background, 1000 rules, $(mount_lines) mounts: $(memory "$AGENT")"
for generation in $(seq 1 20); do
	"$BENCH_APPLY" write TWBENCH "$MNT" "$LINKS" 1000 10 "$generation" || die "cannot write the rules"
	tries=0
	until [ -L "$LINKS/g$generation-9" ]; do
		tries=$((tries + 1))
		[ $tries -lt 3000 ] || die "the saved rules were not applied"
		sleep 0.01
	done
	wait_idle "$AGENT"
done
note "background, 1000 rules, after 20 saves: $(memory "$AGENT")"
stop_agent

# 4b. The program with its editor open, under a display of its own.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
	n=90
	while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
	Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
	XVFB=$!
	export DISPLAY=":$n"
	tries=0
	until xdotool getdisplaygeometry >/dev/null 2>&1 || [ $tries -ge 500 ]; do
		sleep 0.02
		tries=$((tries + 1))
	done
	"$TARNWICK" >"$WORK/editor.out" 2>"$WORK/editor.err" &
	AGENT=$!
	tries=0
	until xdotool search --pid "$AGENT" >/dev/null 2>&1 || [ $tries -ge 500 ]; do
		kill -0 "$AGENT" 2>/dev/null || break
		sleep 0.02
		tries=$((tries + 1))
	done
	if xdotool search --pid "$AGENT" >/dev/null 2>&1; then
		wait_idle "$AGENT"
		sleep 0.5
		note "editor open, 1000 rules: $(memory "$AGENT") threads=$(ls "/proc/$AGENT/task" | wc -l)"
	else
		note "editor open: no window appeared ($(head -1 "$WORK/editor.err"))"
	fi
	stop_agent
	kill "$XVFB" 2>/dev/null
	wait "$XVFB" 2>/dev/null
	XVFB=""
	unset DISPLAY
else
	note "editor open: not measured (needs Xvfb and xdotool)"
fi

# 5. Growth, with 2. the re-apply of 1,000 rules by 5,000 mounts among it.
note "== 2./5. start-up to the last initial link, and one re-apply (milliseconds; $SAVES saves each)"
for mounts in 10 1000 5000; do
	tmpfs_to "$mounts"
	volume_last
	# The first walk over new mount points fills the kernel's caches; every
	# figure here is for a running system, so that walk is done beforehand.
	findmnt -rn -o TARGET | xargs -d '\n' stat -f >/dev/null 2>&1
	for count in 10 1000 10000; do
		matching=$(( count < 10 ? count : 10 ))
		"$BENCH_APPLY" run "$TARNWICK" "$WORK/apply.out" TWBENCH "$MNT" "$LINKS" "$count" \
			"$matching" "$SAVES" >"$WORK/apply.txt" || die "the re-apply benchmark failed"
		note "mounts=$mounts lines=$(mount_lines) $(tr '\n' ' ' <"$WORK/apply.txt")"
	done
	# How the table's size shows in mount to link (findmnt --poll's own diff is
	# quadratic in the table: left out from a thousand mounts on).
	if [ "$mounts" -gt 10 ]; then
		rules 1
		volume_down
		start_agent
		"$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$LINKS/g0-0" 20 --no-findmnt >"$WORK/mount.txt" \
			|| die "the mount benchmark failed"
		note "mounts=$mounts: $(grep -E '^(mount_to_link|umount_call_to_link_gone) ' "$WORK/mount.txt" | tr -s ' ' | tr '\n' ' ')"
		stop_agent
		volume_up
	fi
done

# 3. Idle: 1,000 rules by 5,000 mounts, nothing happening.
note "== 3. idle for ${IDLE_SECONDS}s, 1000 rules, $(mount_lines) mounts"
rules 1000
start_agent
sleep 1
read_idle() {
	local stat status
	stat=$(sed 's/^.*) //' "/proc/$AGENT/stat")
	status=$(awk '/^voluntary_ctxt_switches/ {v = $2} /^nonvoluntary_ctxt_switches/ {n = $2}
		END {print v, n}' "/proc/$AGENT/status")
	# utime and stime are fields 14 and 15 of stat, 12 and 13 after the name.
	echo "$(echo "$stat" | cut -d' ' -f12,13) $status $(cut -d' ' -f1,3 "/proc/$AGENT/schedstat")"
}
before=$(read_idle)
sleep "$IDLE_SECONDS"
after=$(read_idle)
read -r u0 s0 v0 n0 r0 t0 <<<"$before"
read -r u1 s1 v1 n1 r1 t1 <<<"$after"
note "cpu_ticks=$(( (u1 - u0) + (s1 - s0) )) (of $(getconf CLK_TCK)/s) cpu_ns=$((r1 - r0)) voluntary_switches=$((v1 - v0)) nonvoluntary_switches=$((n1 - n0)) timeslices=$((t1 - t0))"
note "background after idling, 1000 rules, $(mount_lines) mounts: $(memory "$AGENT")"
stop_agent

echo
echo "===== summary"
cat "$SUMMARY"
