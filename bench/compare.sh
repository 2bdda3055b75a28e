#!/bin/bash
# Two builds of Tarnwick on the same mounts, taken in turn: mount to link and
# the agent's CPU per mount and unmount of one build and then the other,
# round after round, each beside the listmount floor. Figures of two builds
# measured minutes apart moved by up to 1.5x on a shared or virtual machine,
# floors included; taken in turn, both builds see the same drift.
#
#   bench/compare.sh OTHER_BUILD_DIR [ROUNDS]     (4 rounds by default)
#
# Compares BUILD_DIR (as for bench/run.sh: build-bench in the repository,
# built here unless BUILD=no) with OTHER_BUILD_DIR, a build of another
# version made with `cmake --build DIR --target bench`. Environment: SIZES
# ("30 1000 5000 20000" pseudo mounts), REAL_COUNTS ("300": read-only loop
# mounts of one small ext4 image), EVENTS (50 mounts and unmounts a round),
# AGENT_CPU, FLOOR_CPU, MOUNTER_CPU, OBSERVER_CPU as for bench/run.sh. Prints
# for each figure the median over the rounds of each build's medians and the
# ratio of this build to the other. Needs root; numbers are printed, never
# judged.
set -u

OTHER=${1:-}
ROUNDS=${2:-4}
# shellcheck source=bench/lib.bash
. "$(dirname "$0")/lib.bash"
[ -n "$OTHER" ] || die "usage: bench/compare.sh OTHER_BUILD_DIR [ROUNDS]"
OTHER=$(cd "$OTHER" && pwd) || die "no build at $OTHER"
SIZES=${SIZES-30 1000 5000 20000}
REAL_COUNTS=${REAL_COUNTS-300}
EVENTS=${EVENTS:-50}

bench_namespace bench "$@"

BENCH_APPLY=$BUILD_DIR/bench/tw-bench-apply
BENCH_FLOOR=$BUILD_DIR/bench/tw-bench-floor
bench_need "$TARNWICK" "$BENCH_MOUNT" "$BENCH_APPLY" "$BENCH_FLOOR" "$OTHER/tarnwick"
command -v taskset >/dev/null || die "needs taskset from util-linux"

FLOOR=""
bench_stop() {
	[ -n "${AGENT:-}" ] && kill -KILL "$AGENT" 2>/dev/null
	[ -n "$FLOOR" ] && kill -KILL "$FLOOR" 2>/dev/null
	wait 2>/dev/null
	[ "$TMPFS_COUNT" -gt 0 ] && "$BENCH_MOUNT" --untmpfs "$WORK/tmpfs" 0 "$TMPFS_COUNT" 2>/dev/null
	[ "$EVENT_LOOPS" -gt 0 ] && "$BENCH_MOUNT" --unloops "$WORK/ev" 0 "$EVENT_LOOPS" >/dev/null 2>&1
}
bench_setup
mkdir -p "$WORK/tmpfs" "$WORK/ev"
"$BENCH_APPLY" write TWBENCH "$MNT" "$LINKS" 1 1 0 >/dev/null || die "cannot write the rules"
truncate -s 2M "$WORK/small.img"
mkfs.ext4 -q -L TWSMALL -O ^has_journal "$WORK/small.img" || die "mkfs.ext4 failed"

# round NAME BUILD: one agent of BUILD beside the floor over EVENTS cycles;
# appends "NAME BUILD mount_us cpu_us floor_mount_us floor_cpu_us" to $WORK/rows.
round() {
	local name=$1 build=$2 program=$TARNWICK out
	[ "$build" = other ] && program=$OTHER/tarnwick
	taskset -c "$AGENT_CPU" "$program" -background >"$WORK/agent.out" 2>&1 &
	AGENT=$!
	wait_idle "$AGENT"
	taskset -c "$FLOOR_CPU" "$BENCH_FLOOR" listmount "$MNT" "$LINKS/floor" &
	FLOOR=$!
	sleep 0.2
	out=$(taskset -c "$MOUNTER_CPU" "$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$EVENTS" --no-findmnt \
		--observer-cpu "$OBSERVER_CPU" --cpu agent="$AGENT" --cpu floor="$FLOOR" \
		"$LINKS/g0-0" "$LINKS/floor") || die "the mount benchmark failed"
	kill -TERM "$AGENT" "$FLOOR" 2>/dev/null
	wait "$AGENT" "$FLOOR" 2>/dev/null
	AGENT="" FLOOR=""
	echo "$out" | awk -v name="$name" -v build="$build" '
		function field(key,   i) {
			for (i = 2; i <= NF; i++)
				if (index($i, key "=") == 1) return substr($i, length(key) + 2)
		}
		$1 == "mount_to_g0-0" { m = field("median_us") }
		$1 == "mount_to_floor" { fm = field("median_us") }
		$1 == "cpu_per_cycle_agent" { c = field("us") }
		$1 == "cpu_per_cycle_floor" { fc = field("us") }
		END { print name, build, m, c, fm, fc }' >>"$WORK/rows"
}

# figure NAME: ROUNDS rounds, the two builds in turn, which one first
# alternating from round to round.
figure() {
	local r
	for r in $(seq "$ROUNDS"); do
		if [ $((r % 2)) = 1 ]; then round "$1" this; round "$1" other
		else round "$1" other; round "$1" this; fi
	done
	echo "$1: $(grep "^$1 " "$WORK/rows" | tr '\n' ';')"
}

: >"$WORK/rows"
echo "== this build $BUILD_DIR, the other $OTHER; $ROUNDS rounds of $EVENTS mounts and" \
	"unmounts; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for size in $SIZES; do
	table_to "$size"
	figure "pseudo-$size"
done
tmpfs_to 0
for count in $REAL_COUNTS; do
	loops_to "$count"
	figure "real-$count"
done
loops_to 0

echo "== medians over the rounds: figure, this build, the other, ratio (this / other);" \
	"the floor in both"
awk '
function median(list,   n, a, i, j, t) {
	n = split(list, a, " ")
	for (i = 1; i <= n; i++)
		for (j = i + 1; j <= n; j++)
			if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
	return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{ if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
  m[$1, $2] = m[$1, $2] " " $3; c[$1, $2] = c[$1, $2] " " $4
  f[$1] = f[$1] " " $5; fc[$1] = fc[$1] " " $6 }
END {
	for (i = 1; i <= n; i++) {
		k = order[i]
		mt = median(m[k, "this"]); mo = median(m[k, "other"])
		ct = median(c[k, "this"]); co = median(c[k, "other"])
		printf "%-16s mount->link %6.0f / %6.0f us (%.2f), floor %5.0f   ",
			k, mt, mo, mt / mo, median(f[k])
		printf "CPU/mount+unmount %5.3f / %5.3f ms (%.2f), floor %5.3f\n",
			ct / 1000, co / 1000, ct / co, median(fc[k]) / 1000
	}
}' "$WORK/rows"
