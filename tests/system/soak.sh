# A long run in little time: three volumes mounted and unmounted 300 times
# while the rules are saved 100 times. At the end exactly the links that the
# last rules give for the volumes then mounted stand, none after the quit,
# and the agent holds no more descriptors and little more memory than after
# its warm-up.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
M=$WORK/mnt
# With AddressSanitizer freed memory is held back for a while before reuse,
# which would look like growth here; without it this changes nothing.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:quarantine_size_mb=0"

names=(a b c)
labels=(SOAKA SOAKB SOAKC)
mounted=(0 0 0)
for v in 0 1 2; do
	make_volume ext4 "${labels[$v]}" "${names[$v]}"
	mkdir -p "$M/${names[$v]}/sub"
	unmount_volume "${names[$v]}"
done

# save K: the rules of save K. Link paths and active flags change from save to
# save, so every save removes links and makes others; SOAKC has two rules.
save() {
	local k=$1
	rules \
		SOAKA "$M/a" "$L/a$((k % 3))" "" $((k % 2 == 0)) \
		SOAKA "$M/a" "$L/a-never" "touch $WORK/inactive-launch" 0 \
		SOAKB "$M/b" "$L/b" ":" $((k % 3 != 0)) \
		SOAKC "$M/c" "$L/c$((k % 2))" "true" 1 \
		SOAKC "$M/c/sub" "$L/c-sub" "" 1
}

# expected_links K: "link -> target" for every link save K gives for the
# volumes mounted now, sorted.
expected_links() {
	local k=$1
	{
		[ "${mounted[0]}" = 1 ] && [ $((k % 2)) = 0 ] && echo "$L/a$((k % 3)) -> $M/a"
		[ "${mounted[1]}" = 1 ] && [ $((k % 3)) != 0 ] && echo "$L/b -> $M/b"
		if [ "${mounted[2]}" = 1 ]; then
			echo "$L/c$((k % 2)) -> $M/c"
			echo "$L/c-sub -> $M/c/sub"
		fi
	} | sort
}

standing_links() {
	local link
	for link in "$L"/*; do
		[ -L "$link" ] && echo "$link -> $(readlink "$link")"
	done | sort
}

# fd_count and rss_kb: the agent's open descriptors and resident memory.
fd_count() { count_files "/proc/$AGENT/fd" "*"; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$AGENT/status"; }
# no_commands: none of the agent's launch commands is running or waits to be
# reaped; each one it watches holds a descriptor (its pidfd) until then.
no_commands() { [ -z "$(ps -o pid= --ppid "$AGENT")" ]; }

save 0
k=0
start_agent -background
for cycle in $(seq 0 299); do
	v=$((cycle % 3))
	if [ "${mounted[$v]}" = 1 ]; then
		unmount_volume "${names[$v]}"
		mounted[v]=0
	else
		mount_volume "${names[$v]}"
		mounted[v]=1
	fi
	if [ $((cycle % 3)) = 2 ]; then
		k=$((cycle / 3))
		save "$k"
	fi
	# Now and then the agent catches up; otherwise events pile up and are
	# taken together, as on a busy machine.
	if [ $((cycle % 10)) = 9 ]; then
		wait_idle "$AGENT"
		if [ "$cycle" = 59 ]; then
			wait_for no_commands
			wait_idle "$AGENT"
			warm_fds=$(fd_count)
			warm_rss=$(rss_kb)
		fi
	fi
done
# The agent's answer to the last mount, unmount and save: the links of the
# last rules, its commands ended. It may look idle before those events have
# woken it, so the answer is waited for (the checks below say what differs
# when it does not come).
settled() { [ "$(standing_links)" = "$(expected_links "$k")" ] && no_commands; }
for _ in $(seq 1000); do
	settled && break
	sleep 0.01
done
wait_idle "$AGENT"
kill -0 "$AGENT" 2>/dev/null || fail "the agent ended during the soak: $(tail -c 2000 "$WORK/err")"

[ "$(standing_links)" = "$(expected_links "$k")" ] \
	|| fail "links standing after the soak:
$(standing_links)
expected:
$(expected_links "$k")"
! grep -q "^NO SYMLINK" "$WORK/out" || fail "a link could not be made or removed: $(grep -A2 "^NO SYMLINK" "$WORK/out" | head -n 6)"
[ ! -e "$WORK/inactive-launch" ] || fail "an inactive rule's launch command ran"

end_fds=$(fd_count)
end_rss=$(rss_kb)
echo "descriptors $warm_fds -> $end_fds, resident memory ${warm_rss} kB -> ${end_rss} kB"
[ "$end_fds" -le "$warm_fds" ] || fail "the agent's descriptors grew from $warm_fds to $end_fds"
# Allocator noise is a few hundred kB; a leak per event would be far more.
[ "$end_rss" -le $((warm_rss + 1024)) ] \
	|| fail "the agent's memory grew from $warm_rss kB to $end_rss kB"

stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after the soak"
[ -z "$(standing_links)" ] || fail "links stand after the quit: $(standing_links)"
echo ok
