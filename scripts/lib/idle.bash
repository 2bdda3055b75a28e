# Waiting for a process to be idle: asleep in the kernel, in a wait it makes
# only when it has nothing to do. Sourced by the system tests
# (tests/system/lib), the benchmarks (bench/run.sh) and scripts/fresh-check.sh.
#
# A thread's wait is read by name from /proc/PID/task/TID/wchan, the kernel
# function it sleeps in ("0" while it runs), rather than by the number in
# /proc/.../syscall: syscall numbers differ between architectures (arm64 has
# no epoll_wait, the C library makes it epoll_pwait there), while both calls
# sleep in the same kernel function. Reading another user's wchan needs the
# right to trace the process, as /proc/.../syscall does.

# The kernel functions of each wait, under the names kernels since 4.x give
# them (a name changes now and then; the older one stays in the list):
#   IDLE_EPOLL    epoll_wait and epoll_pwait: the agent's event loop
#   IDLE_THREAD   any thread of the program waiting for work: the event loop,
#                 the window's select and poll (FLTK, Xlib), a condition
#                 variable or lock (futex)
# shellcheck disable=SC2034 # for the files that source this one
{
IDLE_EPOLL="do_epoll_wait ep_poll"
IDLE_THREAD="$IDLE_EPOLL do_select do_sys_poll __futex_wait futex_wait_queue futex_wait_queue_me"
}

# sleeps_in TASK NAMES: the task (a /proc/PID or /proc/PID/task/TID
# directory) sleeps in one of the kernel functions NAMES (a list in one word).
sleeps_in() {
	local wchan
	wchan=$(cat "$1/wchan" 2>/dev/null) || return 1
	[ -n "$wchan" ] && [[ " $2 " == *" $wchan "* ]]
}

# all_threads_sleep_in PID NAMES: every thread of the process sleeps in one
# of NAMES.
all_threads_sleep_in() {
	local task
	for task in /proc/"$1"/task/*; do
		sleeps_in "$task" "$2" || return 1
	done
}

# idle_wait PID TRIES [NAMES [WHICH]]: waits, TRIES times 10 ms at the most,
# until the process is idle twice in a row, 20 ms apart: its main thread
# sleeps in epoll_wait (WHICH "main", the default), or every thread in one of
# NAMES (WHICH "all"; NAMES defaults to IDLE_EPOLL). Status 0 when it is idle,
# 1 when the process has ended, 2 when the tries ran out.
idle_wait() {
	local pid=$1 tries=$2 names=${3:-$IDLE_EPOLL} which=${4:-main} n=0 check
	if [ "$which" = all ]; then
		check=all_threads_sleep_in
	else
		check=main_sleeps_in
	fi
	while [ "$n" -lt "$tries" ]; do
		kill -0 "$pid" 2>/dev/null || return 1
		if "$check" "$pid" "$names"; then
			sleep 0.02
			"$check" "$pid" "$names" && return 0
		fi
		sleep 0.01
		n=$((n + 1))
	done
	return 2
}

main_sleeps_in() { sleeps_in "/proc/$1" "$2"; }
