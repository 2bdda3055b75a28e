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
# shellcheck source=bench/lib.bash
. "$(dirname "$0")/lib.bash"
bench_namespace "tw-bench-mount tarnwick tarnwick-rules" "$@"

bench_need "$TARNWICK" "$RULES" "$BENCH_MOUNT"

# The launch commands write their shell's pid here and then become the
# sleep: each is ended by that pid at exit.
bench_stop() {
	[ -n "$AGENT" ] && kill -KILL "$AGENT" 2>/dev/null
	if [ -f "${PIDS:-}" ]; then
		while read -r pid; do kill -TERM "$pid" 2>/dev/null; done <"$PIDS"
	fi
}
bench_setup
PIDS=$WORK/launch.pids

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
