# Helpers for the tests of the real binary. Each test is a bash script that
# sources this file; exit 77 means skipped, with the reason on standard output.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/idle.bash"
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/mounts.bash"

TARNWICK=${TARNWICK:?TARNWICK names the built program}
TW_SETTINGS_TOOL=${TW_SETTINGS_TOOL:-}

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

need_root() {
	[ "$(id -u)" = 0 ] || skip "needs root: it loop-mounts test volumes in a private mount namespace"
}

# Runs the calling script again inside a private mount namespace, so that its
# mounts are seen by nothing else and vanish with it.
enter_namespace() {
	if [ -z "${TW_IN_NAMESPACE:-}" ]; then
		need_root
		command -v unshare >/dev/null || skip "needs unshare from util-linux"
		export TW_IN_NAMESPACE=1
		# The run in the namespace makes a scratch directory of its own.
		rm -rf "$WORK"
		exec unshare -m --propagation private bash "$0" "$@"
	fi
}

# A scratch directory with its own settings and home; removed at exit, after
# every test volume under it is unmounted.
WORK=$(mktemp -d /tmp/tarnwick-test.XXXXXX)
export XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" HOME="$WORK/home"
# Each test has its own runtime directory, as a login session has; the lock
# of the one managing instance is in the settings directory, which is the
# test's own too.
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$HOME" "$WORK/mnt" "$WORK/links"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# In the namespace, a keeper takes away what is left should this shell be
# killed before its exit trap can run (lib/keeper.bash).
if [ "${TW_IN_NAMESPACE:-}" = 1 ]; then
	export TW_IN_NAMESPACE=kept
	setsid -f bash "$(dirname "${BASH_SOURCE[0]}")/keeper.bash" "$$" "$WORK" </dev/null >/dev/null 2>&1
fi
AGENT_PIDS=""
# is_ours PID: the process is one this test started, and not another's that
# has been given the number since: every process a test starts has the
# test's scratch directory in its environment. Process numbers come round
# again within seconds on a busy machine (32768 of them), so a number alone
# may name another test's mount or agent by the time this one ends.
is_ours() {
	grep -qzF -- "=$WORK/" "/proc/$1/environ" 2>/dev/null
}
cleanup() {
	for pid in $AGENT_PIDS; do
		is_ours "$pid" && kill -KILL "$pid" 2>/dev/null
	done
	# Every mount below the scratch directory goes before a FUSE server may
	# end (scripts/lib/mounts.bash): a server stopped by the test is let go
	# on, the FUSE connections are aborted, the mounts detached.
	[ -n "${TW_IN_NAMESPACE:-}" ] && release_mounts "$WORK"
	rm -rf "$WORK"
}
trap cleanup EXIT

# make_volume FSTYPE LABEL NAME: makes an image with that label and mounts it
# at $WORK/mnt/NAME. FSTYPE is ext4, btrfs or xfs.
make_volume() {
	local fstype=$1 label=$2 name=$3 image="$WORK/$3.img" size=64M
	case $fstype in
		btrfs) size=128M ;;
		xfs) size=320M ;;
	esac
	command -v "mkfs.$fstype" >/dev/null || skip "needs mkfs.$fstype"
	truncate -s "$size" "$image"
	case $fstype in
		ext4) mkfs.ext4 -q -L "$label" "$image" ;;
		btrfs) mkfs.btrfs -q -L "$label" "$image" >/dev/null ;;
		xfs) mkfs.xfs -q -L "$label" "$image" ;;
	esac || fail "mkfs.$fstype failed"
	mkdir -p "$WORK/mnt/$name"
	loop_mount "$image" "$WORK/mnt/$name" || fail "cannot mount $image"
}

# loop_mount IMAGE DIR: mount -o loop, tried again when another test took the
# free loop device that mount(8) had found before it could set it up.
loop_mount() {
	local tries=0 said
	until said=$(mount -o loop "$1" "$2" 2>&1); do
		tries=$((tries + 1))
		if [[ $said != *"failed to setup loop device"* ]] || [ "$tries" -ge 20 ]; then
			echo "$said" >&2
			return 1
		fi
		sleep 0.05
	done
}

mount_volume() { loop_mount "$WORK/$1.img" "$WORK/mnt/$1" || fail "cannot mount $1"; }

# unmount_volume NAME: umount, tried again for up to a second while it says
# "target is busy". Without udev, the agent reads a new volume's label and
# UUID through an open of its mount point; an unmount in those microseconds
# fails as busy (README, "How volumes are named"). A mount that something
# holds for longer still fails here.
unmount_volume() {
	local tries=0 said
	until said=$(umount "$WORK/mnt/$1" 2>&1); do
		tries=$((tries + 1))
		if [[ $said != *"target is busy"* ]] || [ "$tries" -ge 50 ]; then
			echo "$said" >&2
			fail "cannot unmount $1"
		fi
		sleep 0.02
	done
}

# rules VOL TARGET LINK LAUNCH ACTIVE ...: writes the settings file.
rules() {
	[ -n "$TW_SETTINGS_TOOL" ] || fail "TW_SETTINGS_TOOL is not set"
	"$TW_SETTINGS_TOOL" write "$@" || fail "cannot write the settings"
}

# start_agent [ARGS]: runs the program in the background, output to
# $WORK/out and $WORK/err; AGENT is its pid.
start_agent() {
	"$TARNWICK" "${@:--background}" >"$WORK/out" 2>"$WORK/err" &
	AGENT=$!
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	wait_idle "$AGENT"
}

# start_agent_on listmount|fallback: start_agent -background as it runs on
# this kernel, or as on a kernel without listmount (TW_NO_LISTMOUNT's
# seccomp filter hides it), which reads the whole mount table instead.
start_agent_on() {
	if [ "$1" = listmount ]; then
		start_agent -background
		return
	fi
	local hide=${TW_NO_LISTMOUNT:?TW_NO_LISTMOUNT names the helper that hides listmount}
	"$hide" true 2>/dev/null || skip "cannot install a seccomp filter"
	"$hide" "$TARNWICK" -background >"$WORK/out" 2>"$WORK/err" &
	AGENT=$!
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	wait_idle "$AGENT"
}

# wait_idle PID: waits until the process sleeps in its event loop with all
# its work done (its main thread in epoll_wait), or has ended.
wait_idle() {
	idle_wait "$1" 500 && return 0
	[ $? = 1 ] && return 0
	fail "process $1 did not become idle"
}

# stop_agent [SIGNAL]: asks the agent to quit and waits; STATUS is its exit status.
stop_agent() {
	kill "-${1:-TERM}" "$AGENT"
	STATUS=0
	# shellcheck disable=SC2034 # for the calling test
	wait "$AGENT" || STATUS=$?
}

# wait_for COMMAND...: retries the command for up to 10 seconds.
wait_for() {
	local tries=0
	until "$@"; do
		tries=$((tries + 1))
		[ $tries -lt 1000 ] || fail "timed out waiting for: $*"
		sleep 0.01
	done
}

# expect_file FILE EXPECTED [WHAT]: the file holds EXPECTED, byte for byte;
# otherwise both are shown and the test fails, saying WHAT differs (the
# file's name by default).
expect_file() {
	local expected=$2 actual
	actual=$(cat "$1"; echo x)
	actual=${actual%x}
	if [ "$actual" != "$expected" ]; then
		echo "--- expected"; printf '%s' "$expected" | cat -A
		echo "--- actual"; printf '%s' "$actual" | cat -A
		fail "${3:-$1} differs"
	fi
}

# expect_output EXPECTED: the agent's standard output so far, byte for byte.
expect_output() { expect_file "$WORK/out" "$1" output; }

# expect_link LINK TARGET: a symbolic link with exactly that content.
expect_link() {
	[ -L "$1" ] || fail "no link at $1"
	[ "$(readlink "$1")" = "$2" ] || fail "link $1 points to '$(readlink "$1")', not '$2'"
}

# program_threads PID: the process's threads other than its workers for calls
# that may wait on a FUSE or network server ("served call"), which it makes as
# it needs them.
program_threads() {
	local task n=0
	for task in /proc/"$1"/task/*; do
		[ "$(cat "$task/comm" 2>/dev/null)" = "served call" ] || n=$((n + 1))
	done
	echo "$n"
}

# count_files DIR PATTERN: how many entries of DIR, dot files among them,
# have a name that matches the glob PATTERN.
count_files() {
	local path name n=0
	for path in "$1"/* "$1"/.*; do
		name=${path##*/}
		[ "$name" != . ] && [ "$name" != .. ] || continue
		[ -e "$path" ] || [ -L "$path" ] || continue
		# shellcheck disable=SC2254 # PATTERN is a glob on purpose
		case $name in $2) n=$((n + 1)) ;; esac
	done
	echo "$n"
}

expect_no_link() { [ ! -L "$1" ] || fail "a link stands at $1"; }
