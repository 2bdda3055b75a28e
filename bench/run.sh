#!/bin/bash
# Tarnwick's benchmarks, all in one run, with a summary at the end:
#   0. what starting the program costs (hyperfine)
#   1. mount to link and unmount to link gone at 30, 1,000, 5,000 and 20,000
#      mounts: the agent, the agent as on a kernel without listmount, the two
#      floor programs and `findmnt --poll`, side by side on the same mounts;
#      and one read of the whole table, each way
#   2. a storm of 2,000 mounts, then 2,000 unmounts: CPU and time to settle
#   3. a save of new rules to the links re-applied, as rules and mounts grow
#   4. memory of the background agent, and of the program with its editor open
#   5. what idling costs: CPU time and context switches
#   6. mount events, each figure beside its floor in the same run: mount to
#      link at 30 to 20,000 pseudo mounts, with 300 and 2,000 real volumes and
#      with 2,000 bind mounts of one; the agent's CPU per mount and unmount; a
#      storm of 2,000 read-only loop mounts and their unmounts; without
#      listmount against the mountinfo floor; a re-apply over 300 real
#      volumes; memory at 5,000 mounts. Ends with one table of it all
#      (bench/events.sh runs this part alone).
#
#   bench/run.sh [IDLE_SECONDS]        (60 by default)
#
# Environment: BUILD_DIR (default build-bench in the repository; configured
# RelWithDebInfo and built here when needed; BUILD=no leaves it as it is), MOUNT_CYCLES (200, at 30
# mounts; fewer as the table grows), SAVES (20), SIZES ("30 1000 5000 20000"),
# REAL_VOLUMES (300 loop devices at most, for the re-apply over real volumes),
# SECTIONS ("mount storm memory apply idle events": the parts to run),
# EVENTS (50 mounts and unmounts per figure in 6), REAL_COUNTS ("300 2000"
# real volumes) and STORM (2000: bind mounts, and loop mounts in the storm),
# and the CPUs that the
# agent (and the agent without listmount), the floor programs, the program
# that mounts and its observer thread are pinned to: AGENT_CPU, FLOOR_CPU,
# MOUNTER_CPU, OBSERVER_CPU (the last four CPUs by default; the observer
# never sleeps, so it needs a CPU of its own).
#
# Needs root: it runs itself again in a private mount namespace, where it
# loop-mounts a labelled ext4 image and mounts thousands of small tmpfs
# filesystems that nothing outside sees and that vanish with it. Numbers are
# printed, never judged: nothing here fails on a figure.
set -u

IDLE_SECONDS=${1:-60}
# shellcheck source=bench/lib.bash
. "$(dirname "$0")/lib.bash"
MOUNT_CYCLES=${MOUNT_CYCLES:-200}
SAVES=${SAVES:-20}
SIZES=${SIZES:-30 1000 5000 20000}
SECTIONS=${SECTIONS:-mount storm memory apply idle events}
REAL_VOLUMES=${REAL_VOLUMES:-300}
EVENTS=${EVENTS:-50}
REAL_COUNTS=${REAL_COUNTS:-300 2000}
STORM=${STORM:-2000}
want() { [[ " $SECTIONS " == *" $1 "* ]]; }

if [ -z "${TW_BENCH_NAMESPACE:-}" ]; then
	[ "$(id -u)" = 0 ] || die "needs root: it loop-mounts a volume in a private mount namespace"
	"$SOURCE_DIR/scripts/install-deps.sh" bench || die "cannot install the bench set of packages"
fi
bench_namespace bench "$@"

TARNWICK=$BUILD_DIR/tarnwick
BENCH_MOUNT=$BUILD_DIR/bench/tw-bench-mount
BENCH_APPLY=$BUILD_DIR/bench/tw-bench-apply
BENCH_FLOOR=$BUILD_DIR/bench/tw-bench-floor
BENCH_TABLE=$BUILD_DIR/bench/tw-bench-table
NO_LISTMOUNT=$BUILD_DIR/tests/tw-no-listmount
command -v taskset >/dev/null || die "needs taskset from util-linux"
for tool in "$TARNWICK" "$BENCH_MOUNT" "$BENCH_APPLY" "$BENCH_FLOOR" "$BENCH_TABLE" "$NO_LISTMOUNT"; do
	[ -x "$tool" ] || die "missing $tool"
done

XVFB=""
REAL_LOOPS=""
HELPERS=""
# Unmounts the real volumes of 3b and detaches their loop devices.
detach_real() {
	for mountpoint in $(findmnt -rn -o TARGET | grep "^$WORK/real/" | sort -r); do
		umount "$mountpoint" 2>/dev/null || umount -l "$mountpoint" 2>/dev/null
	done
	for loop in $REAL_LOOPS; do losetup -d "$loop" 2>/dev/null; done
	REAL_LOOPS=""
}
# At exit, before the common clean-up unmounts the rest and detaches LOOP.
bench_stop() {
	[ -n "$AGENT" ] && kill -KILL "$AGENT" 2>/dev/null
	for pid in $HELPERS; do kill -KILL "$pid" 2>/dev/null; done
	[ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null
	wait 2>/dev/null
	# The tmpfs mounts at once: umount(8) reads the whole table for each.
	[ "${TMPFS_COUNT:-0}" -gt 0 ] && "$BENCH_MOUNT" --untmpfs "$WORK/tmpfs" 0 "$TMPFS_COUNT" 2>/dev/null
	# Gives back the loop devices made for the mount events.
	[ "$EVENT_LOOPS" -gt 0 ] && "$BENCH_MOUNT" --unloops "$WORK/ev" 0 "$EVENT_LOOPS" >/dev/null 2>&1
	# Marked to go when their volumes are unmounted, which comes next.
	for loop in $REAL_LOOPS; do losetup -d "$loop" 2>/dev/null; done
}
bench_setup
mkdir -p "$WORK/tmpfs"
volume_up() { mount -t ext4 "$LOOP" "$MNT" || die "cannot mount $LOOP"; }
volume_down() { umount "$MNT" || die "cannot unmount $MNT"; }

# Remounts the volume so that it comes last in mount order: a walk over all
# volumes then reaches its links only after every tmpfs.
volume_last() { findmnt -rn "$MNT" >/dev/null && volume_down; volume_up; }


# pin CPU COMMAND...: runs the command on that CPU only. (Not for a command
# put in the background: $! would be the subshell of the function.)
pin() { local cpu=$1; shift; taskset -c "$cpu" "$@"; }

start_agent() {
	taskset -c "$AGENT_CPU" "$TARNWICK" -background >"$WORK/agent.out" 2>"$WORK/agent.err" &
	AGENT=$!
	wait_idle "$AGENT"
}
# cpu_ns PID: the CPU time the process has had.
cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }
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

# dirty PID: "private_dirty_kib=..." from smaps_rollup.
dirty() { awk '/^Private_Dirty:/ {d += $2} END {printf "private_dirty_kib=%d", d}' "/proc/$1/smaps_rollup"; }

SUMMARY=$WORK/summary
note() { echo "$*" | tee -a "$SUMMARY"; }

# The machine.
sync
note "== machine"
note "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1), nproc $(nproc)"
note "kernel: $(uname -r), memory: $(free -m | awk '/^Mem:/ {print $2 " MiB"}')"
note "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
note "pinned: agent to CPU $AGENT_CPU, floors to $FLOOR_CPU, mounter to $MOUNTER_CPU, observer to $OBSERVER_CPU"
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

# A second agent, as on a kernel without listmount and statmount (a seccomp
# filter answers them with ENOSYS), with settings, lock and link of its own;
# and the floor programs. They watch the same mounts as the agent.
FALLBACK_HOME=$WORK/fallback
mkdir -p "$FALLBACK_HOME/config" "$FALLBACK_HOME/home"
mkdir -m 700 "$FALLBACK_HOME/runtime"
mount -t tmpfs -o size=16M,mode=700 bench-fallback "$FALLBACK_HOME/config" || die "cannot mount a tmpfs"
FALLBACK=""
start_fallback() {
	XDG_CONFIG_HOME="$FALLBACK_HOME/config" HOME="$FALLBACK_HOME/home" \
		XDG_RUNTIME_DIR="$FALLBACK_HOME/runtime" \
		"$BENCH_APPLY" write TWBENCH "$MNT" "$LINKS" 1 1 999 >/dev/null || die "cannot write the rules"
	XDG_CONFIG_HOME="$FALLBACK_HOME/config" HOME="$FALLBACK_HOME/home" \
		XDG_RUNTIME_DIR="$FALLBACK_HOME/runtime" \
		taskset -c "$AGENT_CPU" "$NO_LISTMOUNT" "$TARNWICK" -background >"$WORK/fallback.out" 2>"$WORK/fallback.err" &
	FALLBACK=$!
	HELPERS="$HELPERS $FALLBACK"
	wait_idle "$FALLBACK"
}
stop_fallback() { kill -TERM "$FALLBACK" 2>/dev/null; wait "$FALLBACK" 2>/dev/null; FALLBACK=""; }
FLOORS=""
# start_floor mountinfo|listmount: the floor program of that kind.
start_floor() {
	taskset -c "$FLOOR_CPU" "$BENCH_FLOOR" "$1" "$MNT" "$LINKS/floor-$1" &
	FLOORS="$FLOORS $!"
	HELPERS="$HELPERS $!"
	sleep 0.2
}
stop_floors() { for pid in $FLOORS; do kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done; FLOORS=""; }

# 1. Mount to link at each size. Watchers that read the whole table hold the
# namespace's mount lock while the kernel formats it, and listmount and
# mount(2) wait for it: at 20,000 mounts they slowed every other watcher by
# milliseconds. So two passes over the same sizes, each with its watchers on
# the same mounts: the agent beside the listmount floor (and findmnt where
# the table is small), then the agent without listmount beside the floor that
# reads mountinfo whole and findmnt. The link names say whose link it is:
# g0-0 is the agent's, g999-0 the one without listmount.
if want mount; then
note "== 1. mount to link (microseconds; agent = g0-0, agent without listmount = g999-0)"
for size in $SIZES; do
	table_to "$size"
	findmnt -rn -o TARGET | xargs -d '\n' stat -f >/dev/null 2>&1
	cycles=$MOUNT_CYCLES
	[ "$size" -ge 1000 ] && cycles=$(( MOUNT_CYCLES / 4 ))
	[ "$size" -ge 5000 ] && cycles=$(( MOUNT_CYCLES / 10 ))
	[ "$size" -ge 20000 ] && cycles=$(( MOUNT_CYCLES / 20 ))
	[ "$cycles" -ge 3 ] || cycles=3
	note "-- $(mount_lines) mounts, $cycles cycles: $("$BENCH_TABLE" 10)"

	rules 1
	start_agent
	start_floor listmount
	findmnt_option=--no-findmnt
	[ "$size" -le 100 ] && findmnt_option=""
	pin "$MOUNTER_CPU" "$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$cycles" $findmnt_option --observer-cpu "$OBSERVER_CPU" "$LINKS/g0-0" \
		"$LINKS/floor-listmount" >"$WORK/mount.txt" || die "the mount benchmark failed"
	note "$(grep -E '^(mount_to|mount_call_to|umount_call_to|ratio)' "$WORK/mount.txt" | tr -s ' ')"
	stop_floors
	stop_agent

	start_fallback
	start_floor mountinfo
	whole_cycles=$cycles findmnt_option=""
	if [ "$size" -gt 1000 ]; then
		# findmnt --poll diffs the tables quadratically (2 s per event at
		# 5,000 mounts): a few cycles at 5,000, none beyond.
		findmnt_option=--no-findmnt
		[ "$size" -le 5000 ] && findmnt_option="" whole_cycles=2
	fi
	pin "$MOUNTER_CPU" "$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$whole_cycles" $findmnt_option --observer-cpu "$OBSERVER_CPU" "$LINKS/g999-0" \
		"$LINKS/floor-mountinfo" >"$WORK/mount.txt" || die "the fallback benchmark failed"
	note "$(grep -E '^(mount_to|mount_call_to|umount_call_to|ratio)' "$WORK/mount.txt" | tr -s ' ')"
	stop_floors
	stop_fallback
done
fi

# 2. A storm: 2,000 tmpfs mounts one after the other, then their unmounts,
# while the agents run with the volume mounted and linked. A pause of 1 ms
# between calls makes each its own wake-up, as with loop mounts (tmpfs
# because 2,000 loop devices would take those of every other user of this
# machine). CPU of each agent for each direction, and the time from the first
# call until both are idle.
if want storm; then
table_to 30
note "== 2. storm of 2000 mounts then 2000 unmounts, 1 ms apart ($(mount_lines) mounts before)"
mkdir -p "$WORK/storm"
volume_up
rules 1
start_agent
start_fallback
for direction in mount unmount; do
	a0=$(cpu_ns "$AGENT"); f0=$(cpu_ns "$FALLBACK")
	t0=$(date +%s%N)
	if [ $direction = mount ]; then
		"$BENCH_MOUNT" --tmpfs "$WORK/storm" 0 2000 1000 || die "storm failed"
	else
		"$BENCH_MOUNT" --untmpfs "$WORK/storm" 0 2000 1000 || die "storm failed"
	fi
	t1=$(date +%s%N)
	wait_idle "$AGENT"
	t2=$(date +%s%N)
	wait_idle "$FALLBACK"
	t3=$(date +%s%N)
	a1=$(cpu_ns "$AGENT"); f1=$(cpu_ns "$FALLBACK")
	note "$direction: calls_s=$(awk "BEGIN {printf \"%.2f\", ($t1 - $t0) / 1e9}") agent_cpu_s=$(awk "BEGIN {printf \"%.3f\", ($a1 - $a0) / 1e9}") agent_settled_s=$(awk "BEGIN {printf \"%.2f\", ($t2 - $t0) / 1e9}") fallback_cpu_s=$(awk "BEGIN {printf \"%.3f\", ($f1 - $f0) / 1e9}") fallback_settled_s=$(awk "BEGIN {printf \"%.2f\", ($t3 - $t0) / 1e9}")"
done
links_now=$(find "$LINKS" -type l | sort | tr '\n' ' ')
note "links after the storm: $links_now (expected: $LINKS/g0-0 $LINKS/g999-0)"
stop_fallback
stop_agent
volume_down
fi

if want memory; then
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
		note "editor open, 1000 rules: $(memory "$AGENT") threads=$(find "/proc/$AGENT/task" -mindepth 1 -maxdepth 1 | wc -l)"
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
fi

# 3. Re-apply as rules and mounts grow: start-up to the last initial link,
# then saves of new rules, each to the tenth new link.
if want apply; then
note "== 3. start-up to the last initial link, and one re-apply (milliseconds; $SAVES saves each)"
for pair in 10x30 100x1000 1000x5000 1000x20000; do
	count=${pair%x*} mounts=${pair#*x}
	table_to "$mounts"
	volume_last
	# The first walk over new mount points fills the kernel's caches; every
	# figure here is for a running system, so that walk is done beforehand.
	findmnt -rn -o TARGET | xargs -d '\n' stat -f >/dev/null 2>&1
	matching=$(( count < 10 ? count : 10 ))
	"$BENCH_APPLY" run "$TARNWICK" "$WORK/apply.out" TWBENCH "$MNT" "$LINKS" "$count" \
		"$matching" "$SAVES" >"$WORK/apply.txt" || die "the re-apply benchmark failed"
	note "rules=$count lines=$(mount_lines) $(tr '\n' ' ' <"$WORK/apply.txt")"
done
volume_down
fi

# 3b. Re-apply with as many real volumes: small ext4 images, each on a loop
# device of its own and mounted, so that every one is a volume the agent
# looks at (pseudo filesystems it answers from the table alone). At most
# REAL_VOLUMES loop devices in all, the benchmark volume's included: they are
# shared with the other users of the machine, and each is detached again.
if want apply && [ "$REAL_VOLUMES" -gt 1 ]; then
	table_to 30
	mkdir -p "$WORK/real"
	for n in $(seq 2 "$REAL_VOLUMES"); do
		image=$WORK/real/v$n.img
		truncate -s 2M "$image"
		mkfs.ext4 -q -L "TWREAL$n" "$image" || die "mkfs.ext4 failed"
		loop=$(losetup -f --show "$image") || die "cannot set up loop device $n"
		REAL_LOOPS="$REAL_LOOPS $loop"
		mkdir -p "$WORK/real/m$n"
		mount -t ext4 "$loop" "$WORK/real/m$n" || die "cannot mount $loop"
	done
	volume_last
	findmnt -rn -o TARGET | xargs -d '\n' stat -f >/dev/null 2>&1
	real=$(findmnt -rn -t ext4 -o SOURCE | grep -c '^/dev/loop')
	note "== 3b. re-apply with $real loop-mounted ext4 volumes (milliseconds; $SAVES saves)"
	"$BENCH_APPLY" run "$TARNWICK" "$WORK/apply.out" TWBENCH "$MNT" "$LINKS" 1000 10 "$SAVES" \
		>"$WORK/apply.txt" || die "the re-apply benchmark failed"
	note "rules=1000 lines=$(mount_lines) real_volumes=$real $(tr '\n' ' ' <"$WORK/apply.txt")"
	volume_down
	detach_real
fi

# 4c. Memory with 5,000 mounts, with 10 and with 1,000 rules, both ways.
if want memory; then
table_to 5000
volume_up
for count in 10 1000; do
	rules "$count"
	start_agent
	start_fallback
	note "background, $count rules, $(mount_lines) mounts: $(memory "$AGENT") $(dirty "$AGENT"); fallback: $(memory "$FALLBACK") $(dirty "$FALLBACK")"
	stop_fallback
	stop_agent
done
volume_down
fi

# 3. Idle: 1,000 rules by 5,000 mounts, nothing happening.
if want idle; then
note "== 5. idle for ${IDLE_SECONDS}s, 1000 rules, $(mount_lines) mounts"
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
fi

# 6. Mount events, each figure beside its floor in the same run, on the same
# mounts: the agent and the listmount floor pinned to CPUs of their own, the
# mounter to a third, its observer spinning on a fourth. Real volumes are
# read-only loop mounts of one small ext4 image, each loop device its own
# volume (one image: no disk space or mkfs per volume); the bind mounts are
# of one such volume. Ends with one table.
if want events; then
EV=$WORK/ev
mkdir -p "$EV"
truncate -s 2M "$WORK/small.img"
mkfs.ext4 -q -L TWSMALL -O ^has_journal "$WORK/small.img" || die "mkfs.ext4 failed"
ROWS=$WORK/rows
: >"$ROWS"
# field FILE NAME KEY: the value of KEY=... on the line that starts with NAME.
field() {
	awk -v name="$2" -v key="$3" '$1 == name {
		for (i = 2; i <= NF; i++) if (index($i, key "=") == 1) print substr($i, length(key) + 2) }' "$1"
}
# event_row NAME KIND: mount to link of the agent (link g0-0) and of the floor
# of that kind, both CPUs per mount and unmount; one line in $ROWS.
event_row() {
	local name=$1 kind=$2 agent_link=g0-0 floor
	if [ "$kind" = listmount ]; then
		rules 1
		start_agent
		floor_agent=$AGENT
	else
		agent_link=g999-0
		start_fallback
		floor_agent=$FALLBACK
	fi
	start_floor "$kind"
	floor=${FLOORS##* }
	pin "$MOUNTER_CPU" "$BENCH_MOUNT" "$LOOP" ext4 "$MNT" "$EVENTS" --no-findmnt \
		--observer-cpu "$OBSERVER_CPU" --cpu agent="$floor_agent" --cpu floor="$floor" \
		"$LINKS/$agent_link" "$LINKS/floor-$kind" >"$WORK/ev.txt" || die "the mount benchmark failed"
	stop_floors
	if [ "$kind" = listmount ]; then stop_agent; else stop_fallback; fi
	local out=$WORK/ev.txt
	echo "$name $(field "$out" "mount_to_$agent_link" median_us) $(field "$out" "mount_to_$agent_link" p90_us)" \
		"$(field "$out" "mount_to_floor-$kind" median_us) $(field "$out" "mount_to_floor-$kind" p90_us)" \
		"$(field "$out" cpu_per_cycle_agent us) $(field "$out" cpu_per_cycle_floor us)" >>"$ROWS"
	note "$name ($(mount_lines) mounts): $(grep -E '^(mount_to|umount_to|cpu_per)' "$out" | tr -s ' ' | tr '\n' ';')"
}

note "== 6. mount events ($EVENTS mounts and unmounts per figure; load average $(cut -d' ' -f1-3 /proc/loadavg))"
loops_to 0
for size in $SIZES; do
	table_to "$size"
	findmnt -rn -o TARGET | xargs -d '\n' stat -f >/dev/null 2>&1
	event_row "pseudo-$size" listmount
done
table_to 30
for count in $REAL_COUNTS; do
	loops_to "$count"
	findmnt -rn -o TARGET | xargs -d '\n' stat -f >/dev/null 2>&1
	event_row "real-$count" listmount
done
loops_to 1
"$BENCH_MOUNT" --binds "$EV/l0" "$EV" 0 "$STORM" || die "bind mounts failed"
event_row "binds-$STORM" listmount
"$BENCH_MOUNT" --unbinds "$EV" 0 "$STORM" || die "bind unmounts failed"
loops_to 0
event_row fallback-30 mountinfo

# The storm: 2,000 read-only loop mounts back to back, then their unmounts,
# with the volume mounted and linked by the agent and the floor.
volume_up
rules 1
start_agent
start_floor listmount
floor=${FLOORS##* }
for direction in mount unmount; do
	a0=$(cpu_ns "$AGENT") f0=$(cpu_ns "$floor")
	if [ $direction = mount ]; then
		pin "$MOUNTER_CPU" "$BENCH_MOUNT" --loops "$WORK/small.img" "$EV" 0 "$STORM" >"$WORK/loops.txt" \
			|| die "the storm failed"
		EVENT_LOOPS=$STORM
	else
		pin "$MOUNTER_CPU" "$BENCH_MOUNT" --unloops "$EV" 0 "$STORM" >"$WORK/loops.txt" \
			|| die "the storm failed"
		EVENT_LOOPS=0
	fi
	wait_idle "$AGENT"
	sleep 0.1
	a1=$(cpu_ns "$AGENT") f1=$(cpu_ns "$floor")
	links_now=$(find "$LINKS" -type l -printf '%f ' | tr ' ' '\n' | sort | tr '\n' ' ')
	exact=no
	[ "$links_now" = "floor-listmount g0-0 " ] && exact=yes
	echo "storm-$direction $(awk "BEGIN {printf \"%.3f %.3f\", ($a1 - $a0) / 1e9, ($f1 - $f0) / 1e9}") $(cut -d= -f2 "$WORK/loops.txt") $exact" >>"$ROWS"
	note "storm, $STORM loop ${direction}s: $(cat "$WORK/loops.txt") agent_cpu_ns=$((a1 - a0)) floor_cpu_ns=$((f1 - f0)) links: $links_now"
done
stop_floors
stop_agent
volume_down

# A re-apply of 1,000 rules with 300 real volumes, and memory at 5,000 mounts.
loops_to 299
volume_last
findmnt -rn -o TARGET | xargs -d '\n' stat -f >/dev/null 2>&1
"$BENCH_APPLY" run "$TARNWICK" "$WORK/apply.out" TWBENCH "$MNT" "$LINKS" 1000 10 "$SAVES" \
	>"$WORK/apply.txt" || die "the re-apply benchmark failed"
echo "reapply $(field "$WORK/apply.txt" reapply agent_cpu_median_ms) $(field "$WORK/apply.txt" reapply agent_cpu_p90_ms)" >>"$ROWS"
note "re-apply, 1000 rules, $(mount_lines) mounts: $(grep reapply "$WORK/apply.txt")"
volume_down
loops_to 0
table_to 5000
volume_up
rules 10
start_agent
echo "memory $(dirty "$AGENT" | cut -d= -f2)" >>"$ROWS"
note "background, 10 rules, $(mount_lines) mounts: $(memory "$AGENT") $(dirty "$AGENT")"
stop_agent
volume_down
note "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

# The table: agent, floor in the same run, their ratio, the goal.
awk -v floorcpu="$FLOOR_CPU" '
function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
function ms(us) { return sprintf("%.2f", us / 1000) }
$1 ~ /^(pseudo|real|binds)-/ {
	printf "%-30s %7.0f / %-7.0f %7.0f / %-7.0f %6s   < 150 us, <= 2x floor\n", "mount->link " $1 " (us)", $2, $3, $4, $5, ratio($2, $4)
	cpu[++cpus] = sprintf("%-30s %17s %17s %6s   < 0.3 ms", "CPU/mount+unmount " $1 " (ms)", ms($6), ms($7), ratio($6, $7))
}
$1 == "fallback-30" {
	printf "%-30s %7.0f / %-7.0f %7.0f / %-7.0f %6s   <= 1.5x mountinfo floor\n", "no listmount, 30 mounts (us)", $2, $3, $4, $5, ratio($2, $4)
	cpu[++cpus] = sprintf("%-30s %17s %17s %6s", "CPU/mount+unmount no listmount", ms($6), ms($7), ratio($6, $7))
}
$1 ~ /^storm-/ { storm[++storms] = sprintf("%-30s %17s %17s %6s   < 0.25 s, links exact (%s; calls %s s)", $1 " CPU (s)", $2, $3, ratio($2, $3), $5, $4) }
$1 == "reapply" { reapply = sprintf("%-30s %7s / %-7s %17s %6s   < 2 ms", "re-apply 1000 x 300 real (ms)", $2, $3, "", "") }
$1 == "memory" { memory = sprintf("%-30s %17s %17s %6s   < 600 KiB", "private dirty, 5000 (KiB)", $2, "", "") }
END {
	for (i = 1; i <= cpus; i++) print cpu[i]
	for (i = 1; i <= storms; i++) print storm[i]
	print reapply
	print memory
}' "$ROWS" >"$WORK/table"
note "== mount events: figure, agent (median / p90), floor in the same run, ratio, goal"
note "$(cat "$WORK/table")"
fi

echo
echo "===== summary"
cat "$SUMMARY"
