# A test that fails midway, or is ended by SIGTERM or SIGKILL, with FUSE
# mounts in place (ntfs-3g with its server stopped, exfat-fuse, a server that
# never answers) leaves nothing behind: within a few seconds every server has
# ended and the scratch directory is gone, and no server hangs in its exit.
# (A server that ends while its fuseblk mount still stands in a namespace it
# alone holds waits for itself for good, and every sync on the machine with
# it: scripts/lib/mounts.bash.)
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
for tool in mkntfs mkfs.exfat mount.ntfs-3g mount.exfat-fuse setsid; do
	command -v "$tool" >/dev/null || skip "needs $tool (ntfs-3g, exfatprogs, exfat-fuse, util-linux)"
done
[ -c /dev/fuse ] || skip "needs /dev/fuse"
command -v cc >/dev/null || skip "needs a C compiler for the silent FUSE server"
cc -o "$WORK/fuse_silent" "$(dirname "$0")/lib/fuse_silent.c" 2>"$WORK/cc.err" \
	|| fail "cannot build the silent FUSE server: $(cat "$WORK/cc.err")"

# rescue REPORT PID...: should servers be left after all, the connections of
# the case's FUSE mounts are aborted (which also lets a server hung in its
# exit finish) and the servers ended, so that this test's failure does not
# hang the machine as well.
rescue() {
	local report=$1 _ dev pid
	shift
	for pid in "$@"; do kill -CONT "$pid" 2>/dev/null; done
	while read -r _ dev _; do abort_connection "$dev"; done < <(grep '^mount ' "$report")
	sleep 0.2
	for pid in "$@"; do kill -KILL "$pid" 2>/dev/null; done
}

for end in fail TERM KILL; do
	report=$WORK/report-$end
	mode="wait"
	[ "$end" = fail ] && mode=fail
	env -u TW_IN_NAMESPACE bash "$(dirname "$0")/lib/cleanup_case.bash" "$mode" "$report" \
		>"$WORK/case-$end.out" 2>&1 &
	case_pid=$!
	wait_for test -s "$report"
	case_work=$(head -n 1 "$report")
	mapfile -t servers < <(sed -n 's/^server //p' "$report")
	[ "${#servers[@]}" = 3 ] || fail "$end: ${#servers[@]} FUSE servers, not 3"
	[ "$end" = fail ] || kill "-$end" "$case_pid"
	# A clean-up that waits on a server would never end.
	tries=0
	while [[ $(ps -o stat= -p "$case_pid") != Z* ]] && kill -0 "$case_pid" 2>/dev/null; do
		tries=$((tries + 1))
		if [ "$tries" -ge 100 ]; then
			rescue "$report" "${servers[@]}"
			fail "$end: the clean-up did not end"
		fi
		sleep 0.1
	done
	wait "$case_pid"
	status=$?
	case $end in
		fail) [ "$status" = 1 ] || fail "the failed case exited with $status: $(cat "$WORK/case-$end.out")" ;;
		*) [ "$status" = $((128 + $(kill -l "$end"))) ] || fail "the $end case exited with $status" ;;
	esac
	tries=0
	while :; do
		left=() hung=()
		for pid in "${servers[@]}"; do
			# Ended (a zombie until its new parent reaps it), or not.
			state=$(ps -o stat= -p "$pid") || continue
			[[ $state == Z* ]] && continue
			left+=("$pid")
			[[ $state == D* ]] && hung+=("$pid")
		done
		[ "${#left[@]}" = 0 ] && [ ! -e "$case_work" ] && break
		tries=$((tries + 1))
		if [ "${#hung[@]}" != 0 ] || [ "$tries" -ge 50 ]; then
			said=$(IFS=,; ps -o pid=,stat=,wchan=,args= -p "${left[*]:-0}")
			rescue "$report" "${left[@]}"
			fail "$end: left behind (${case_work} $([ -e "$case_work" ] && echo there || echo gone)): $said"
		fi
		sleep 0.1
	done
done
echo ok
