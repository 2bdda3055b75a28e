#!/bin/bash
# Proves the README's "Build and run" commands on a pristine Debian 12, the
# way a new user meets them: makes a minimal root with mmdebstrap (the apt
# variant: the essential packages and apt, nothing else) from this machine's
# apt sources and apt configuration, clones this repository at HEAD into the
# root's /root (mode 0700, as root's home is), and runs there, as root and in
# a clean environment, exactly the two commands the README names:
#
#   the run command   until a process running the built tarnwick is up and
#                     idle; then SIGINT, which must end it with status 0;
#   the test command  which must exit 0, with no test skipped.
#
# No skip is allowed: the root has root, loop devices (the host's /dev) and
# everything that the test command installs (the test set of
# scripts/install-deps.sh), Xvfb among it, so a test that skips there shows a
# missing install step or a missing device.
#
# The commands run in a private mount namespace, with /proc, /sys and /dev
# (recursively, so /dev/pts and /dev/shm are there) from the host, a tmpfs on
# /tmp, and the root bound onto itself: `unshare -m` in the tests makes its
# mounts private from "/", which must be a mount point for that. At the end
# the namespace goes, with every mount in it; loop devices whose backing file
# lies in the root are detached and the root is removed.
#
# Needs root (it asks sudo otherwise), the network for apt, about 2 GB in
# /var/tmp; installs mmdebstrap when it is missing. Prints the time of each
# step; on a failure, what failed and the last lines of its log, and keeps the
# logs.
set -eEuo pipefail
# A command that fails where nothing expects it says so before the exit.
trap 'echo "FAIL: fresh-check.sh line $LINENO: $BASH_COMMAND (status $?)"' ERR

suite=bookworm
clone=/root/tarnwick
# Limits in seconds, so that a hang ends with its log rather than in CI's own
# time limit: the run command (the installs and the build), the test command.
run_limit=1200
test_limit=3000

say() { printf '%s\n' "$*"; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/idle.bash"
. "$(dirname "${BASH_SOURCE[0]}")/lib/mounts.bash"

# stamp: copies standard input to standard output, each line prefixed with
# the seconds since it started.
stamp() {
	local start=$EPOCHSECONDS line
	while IFS= read -r line || [ -n "$line" ]; do
		printf '%5d %s\n' $((EPOCHSECONDS - start)) "$line"
	done
}

# The part that runs in the private mount namespace: ROOT LOGS RUN TEST.
in_namespace() {
	# Not local: the exit trap below needs them after this function.
	root=$1 logs=$2
	local run_command=$3 test_command=$4
	local built=$root$clone/build/tarnwick

	fail() {
		local log=$1
		shift
		say "FAIL: $*"
		if [ -n "$log" ] && [ -s "$log" ]; then
			say "--- last lines of $log"
			tail -n 60 "$log"
		fi
		exit 1
	}

	# Ends what is left in the root: every process whose root is the root
	# (the tests' Xvfb, an agent that did not stop), the loop devices backed
	# by files in it; then the mounts go with the namespace. The FUSE
	# connections of every mount those processes see (all of them in the
	# root: a process's table shows only what lies below its root) are
	# aborted first: a FUSE server killed while it alone holds a test's
	# mount namespace would otherwise hang in its exit for good
	# (scripts/lib/mounts.bash).
	leave_root() {
		local _ pid p left dev file
		for _ in $(seq 50); do
			for p in /proc/[0-9]*; do
				if [ "$p/root" -ef "$root" ] 2>/dev/null; then
					abort_fuse / "$p/mountinfo" 2>/dev/null || true
				fi
			done
			left=""
			for p in /proc/[0-9]*; do
				pid=${p#/proc/}
				[ "$pid" != $$ ] || continue
				if [ "$p/root" -ef "$root" ] 2>/dev/null; then
					kill -KILL "$pid" 2>/dev/null && left="$left $pid"
				fi
			done
			[ -n "$left" ] || break
			sleep 0.1
		done
		for file in /sys/block/loop*/loop/backing_file; do
			[ -r "$file" ] || continue
			case $(cat "$file" 2>/dev/null) in
				"$root"/*)
					dev=${file#/sys/block/}
					dev=/dev/${dev%%/*}
					losetup -d "$dev" 2>/dev/null || true
					;;
			esac
		done
		umount -R -l "$root" 2>/dev/null || true
	}
	trap leave_root EXIT
	trap 'exit 143' TERM INT HUP

	mount --bind "$root" "$root"
	mount --rbind /proc "$root/proc"
	mount --rbind /sys "$root/sys"
	mount --rbind /dev "$root/dev"
	mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"

	# Job control: the commands start in process groups of their own, with
	# SIGINT as a terminal would leave it (not ignored, as it would be for a
	# background command otherwise), and a group can be stopped whole.
	set -m

	# start_in_root COMMAND LOG: runs COMMAND in the clone as root's login
	# shell would, in the background, its output stamped into LOG; JOB is the
	# job's pid, and its status is the command's.
	start_in_root() {
		(
			# The command's own status is this job's, without a report here.
			set +eE
			trap - ERR
			chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root \
				SHELL=/bin/bash TERM=dumb \
				/bin/bash -l -c "cd $clone && exec $1" </dev/null 2>&1 | stamp >"$2"
			exit "${PIPESTATUS[0]}"
		) &
		JOB=$!
	}

	# finish JOB LIMIT LOG WHAT: waits for the job for up to LIMIT seconds;
	# STATUS is its exit status.
	finish() {
		local job=$1 deadline=$((SECONDS + $2))
		while kill -0 "$job" 2>/dev/null; do
			if [ "$SECONDS" -ge "$deadline" ]; then
				kill -TERM -- "-$job" 2>/dev/null || true
				sleep 5
				kill -KILL -- "-$job" 2>/dev/null || true
				fail "$3" "$4 did not end within $2 seconds"
			fi
			sleep 1
		done
		STATUS=0
		wait "$job" || STATUS=$?
	}

	# --- The run command: installs, builds and starts the agent.
	local start=$SECONDS agent="" p
	say "== run command: $run_command"
	start_in_root "$run_command" "$logs/run.log"
	local run_job=$JOB deadline=$((SECONDS + run_limit))
	while [ -z "$agent" ]; do
		kill -0 "$run_job" 2>/dev/null || break
		for p in /proc/[0-9]*; do
			if [ "$p/exe" -ef "$built" ] 2>/dev/null; then
				agent=${p#/proc/}
				break
			fi
		done
		[ -n "$agent" ] && break
		[ "$SECONDS" -lt "$deadline" ] || fail "$logs/run.log" "no agent within $run_limit seconds"
		sleep 0.5
	done
	if [ -z "$agent" ]; then
		finish "$run_job" 10 "$logs/run.log" "the run command"
		fail "$logs/run.log" "the run command ended with status $STATUS before the agent ran"
	fi
	# Up means waiting in its event loop (epoll_wait), its start-up done: a
	# signal before that would find it still starting.
	idle_wait "$agent" 3000 || [ $? = 1 ] \
		|| fail "$logs/run.log" "the agent (pid $agent) did not become idle"
	say "   agent $agent up after $((SECONDS - start)) s; SIGINT"
	kill -INT "$agent" 2>/dev/null || true
	finish "$run_job" 30 "$logs/run.log" "the agent after SIGINT"
	[ "$STATUS" = 0 ] || fail "$logs/run.log" "the agent exited with status $STATUS after SIGINT"
	say "   exit status 0; $((SECONDS - start)) s"

	# --- The test command.
	start=$SECONDS
	say "== test command: $test_command"
	start_in_root "$test_command" "$logs/test.log"
	finish "$JOB" "$test_limit" "$logs/test.log" "the test command"
	for p in "$root$clone"/build*/Testing/Temporary/LastTest.log; do
		[ -f "$p" ] || continue
		p=${p%/Testing/Temporary/LastTest.log}
		cp "$p/Testing/Temporary/LastTest.log" "$logs/LastTest-${p##*/}.log"
	done
	[ "$STATUS" = 0 ] || fail "$logs/test.log" "the test command exited with status $STATUS"
	say "   exit status 0; $((SECONDS - start)) s"
}

if [ "${1:-}" = --in-namespace ]; then
	shift
	in_namespace "$@"
	exit
fi

# --- On the host.
if [ "$(id -u)" != 0 ]; then
	command -v sudo >/dev/null || { say "FAIL: needs root (or sudo)"; exit 1; }
	exec sudo "$0" "$@"
fi
# The root is made from this machine's apt sources, which must be Debian 12's.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ "$codename" != "$suite" ]; then
	say "FAIL: this machine runs '${codename:-an unknown system}', not Debian 12 ($suite), whose apt sources make the root"
	exit 1
fi
here=$(cd "$(dirname "$0")/.." && pwd)
self=$here/scripts/fresh-check.sh
command -v git >/dev/null || { say "FAIL: needs git, to clone this repository"; exit 1; }
head=$(git -C "$here" rev-parse HEAD)
[ -z "$(git -C "$here" status --porcelain --untracked-files=no)" ] \
	|| say "note: uncommitted changes are not part of the check, only HEAD ($head)"

# The README's two commands: the indented lines that start a script in its
# "Build and run" section, the run command first.
mapfile -t commands < <(sed -n '/^## Build and run/,/^## /p' "$here/README.md" \
	| sed -n 's|^    \(\./scripts/.*\)$|\1|p')
if [ "${#commands[@]}" != 2 ] || [ "${commands[0]#./scripts/run.sh}" = "${commands[0]}" ] \
	|| [ "${commands[1]#./scripts/test.sh}" = "${commands[1]}" ]; then
	say "FAIL: the README's \"Build and run\" section does not name the run and the test command"
	exit 1
fi

work=$(mktemp -d /var/tmp/tarnwick-fresh.XXXXXX)
root=$work/root
logs=$work/logs
mkdir "$logs"
namespace=""
passed=""
cleanup() {
	local dev file mounts
	if [ -n "$namespace" ] && kill -0 "$namespace" 2>/dev/null; then
		kill -TERM "$namespace" 2>/dev/null || true
		wait "$namespace" 2>/dev/null || true
	fi
	# Anything the namespace left behind, as the host sees it.
	for file in /sys/block/loop*/loop/backing_file; do
		[ -r "$file" ] || continue
		case $(cat "$file" 2>/dev/null) in
			"$root"/*)
				dev=${file#/sys/block/}
				losetup -d "/dev/${dev%%/*}" 2>/dev/null || true
				;;
		esac
	done
	mounts=$(findmnt -rn -o TARGET | grep -F "$root" || true)
	if [ -n "$mounts" ]; then
		umount -R -l "$root" 2>/dev/null || true
		mounts=$(findmnt -rn -o TARGET | grep -F "$root" || true)
	fi
	if [ -n "$mounts" ]; then
		say "the root $root is left in place: still mounted there: $mounts"
		return
	fi
	# --one-file-system: a mount that is there after all is not followed.
	rm -rf --one-file-system "$root"
	if [ -n "$passed" ]; then
		rm -rf "$work"
	else
		say "logs kept in $logs"
	fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

total=$SECONDS
if ! command -v mmdebstrap >/dev/null; then
	say "== installing mmdebstrap"
	if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
		--no-install-recommends mmdebstrap; } >"$logs/mmdebstrap-install.log" 2>&1; then
		say "FAIL: cannot install mmdebstrap"
		tail -n 40 "$logs/mmdebstrap-install.log"
		exit 1
	fi
fi
# This machine's sources, and its apt configuration (a proxy, a mirror's
# quirks) for reaching them.
sources=()
[ -s /etc/apt/sources.list ] && sources+=(/etc/apt/sources.list)
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
	[ -f "$file" ] && sources+=("$file")
done
aptopts=()
for file in /etc/apt/apt.conf.d/*; do
	[ -f "$file" ] && aptopts+=("--aptopt=$file")
done
say "== mmdebstrap --variant=apt $suite: ${sources[*]}"
step=$SECONDS
if ! mmdebstrap --variant=apt --mode=root "${aptopts[@]}" "$suite" "$root" "${sources[@]}" \
	>"$logs/mmdebstrap.log" 2>&1; then
	say "FAIL: mmdebstrap"
	tail -n 40 "$logs/mmdebstrap.log"
	exit 1
fi
# The keys the sources are signed with, where the root's own packages do not
# bring them (they bring Debian's).
keys=$(sed -n -e 's/^Signed-By:[[:space:]]*\(\/.*\)$/\1/p' -e 's/.*signed-by=\([^] ]*\).*/\1/p' \
	"${sources[@]}" | sort -u)
for file in $keys /etc/apt/trusted.gpg.d/* /etc/apt/keyrings/*; do
	if [ -f "$file" ] && [ ! -e "$root$file" ]; then
		mkdir -p "$root$(dirname "$file")"
		cp "$file" "$root$file"
	fi
done
mmdebstrap_time=$((SECONDS - step))
say "   $mmdebstrap_time s"

say "== git clone at $head into $clone"
git clone -q --no-hardlinks "$here" "$root$clone"
git -C "$root$clone" checkout -q --detach "$head" 2>/dev/null || {
	git -C "$root$clone" fetch -q origin HEAD
	git -C "$root$clone" checkout -q --detach FETCH_HEAD
}

unshare -m --propagation private bash "$self" --in-namespace "$root" "$logs" \
	"${commands[0]}" "${commands[1]}" &
namespace=$!
status=0
wait "$namespace" || status=$?
namespace=""
[ "$status" = 0 ] || exit "$status"

# Every skip, with its reason, from ctest's lines and each build's test log
# (a shell test says "SKIP: why", GoogleTest "file:line: Skipped" and why).
skipped=$(grep -h -E '\*\*\*Skipped' "$logs/test.log" || true)
reasons=$(for file in "$logs"/LastTest-*.log; do
	[ -f "$file" ] || continue
	grep -h -E -e '^SKIP: ' -e '^\[  SKIPPED \] ' "$file" || true
	grep -h -A1 -E ': Skipped$' "$file" | grep -v -e '^--$' -e ': Skipped$' || true
done | sort -u)
if [ -n "$skipped$reasons" ]; then
	say "FAIL: tests skipped in the fresh root, where every test can run:"
	[ -z "$skipped" ] || printf '%s\n' "$skipped"
	[ -z "$reasons" ] || printf '%s\n' "$reasons"
	exit 1
fi

# What ctest closed each stage with, and the time of each step from the
# stamped logs.
say "== tests"
sed -n -E 's/^ *[0-9]+ (== .*|[0-9]+% tests passed.*)$/   \1/p' "$logs/test.log"
say "== times (seconds)"
say "   mmdebstrap: $mmdebstrap_time"
awk '/^ *[0-9]+ \[ *[0-9]+%\]/ && !b { b = $1 }
	END { printf "   run command: apt-get update, installs and configure %d, build and start %d\n", b, $1 - b }' \
	"$logs/run.log"
awk '/^ *[0-9]+ == / { if (name) printf "   %s: %d\n", name, $1 - from; name = substr($0, index($0, "==") + 3); from = $1 }
	END { if (name) printf "   %s: %d\n", name, $1 - from }' "$logs/test.log"
say "   all: $((SECONDS - total))"
say "== the root took $(du -sh --one-file-system "$root" | cut -f1) on disk"
passed=1
say "fresh-check: both README commands passed on a pristine Debian 12"
