# A second user who may write a directory on a rule's link path swaps it with
# a link to one of our user's directories, over and over, while the volume is
# mounted and unmounted. That directory holds a regular file and a symbolic
# link of two rules' link names; the third name is free there, so a mount may
# make that link in it. The agent must never remove anything of the user's: it
# removes a link only in the directory it made it in, and only while it is
# still the link it made. A link it could not reach is tried again, so once
# the swapping stops, the next unmount leaves no link of the agent's anywhere.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
command -v setpriv >/dev/null || skip "needs setpriv from util-linux, to run the second user"
command -v perl >/dev/null || skip "needs perl, for a swapping loop that runs no programs"
# renameat2 swaps two names in one step, so the path always leads somewhere.
case $(uname -m) in
	x86_64) RENAMEAT2=316 ;;
	aarch64) RENAMEAT2=276 ;;
	*) skip "knows the renameat2 system call number of x86_64 and aarch64 only" ;;
esac

NOBODY=65534
# The agent's own user: an ordinary one too, so that nothing it does needs a
# privilege. It runs copies of the programs, since the build tree may lie
# where only root can reach it.
OWNER=4242
CYCLES=40
L=$WORK/links
M=$WORK/mnt
# The second user reaches the shared directory, and nothing else of ours.
chmod 711 "$WORK" "$L"
SHARED=$L/shared
VICTIM=$HOME/victim
# The shared directory is writable by both, as /tmp is (with the sticky bit).
mkdir -m 755 "$SHARED"
mkdir -m 1777 "$SHARED/d"
ln -s "$VICTIM" "$SHARED/d.link"
chown -hR "$NOBODY:$NOBODY" "$SHARED"
mkdir -p "$VICTIM" "$XDG_CONFIG_HOME" "$WORK/bin"
echo "precious" >"$VICTIM/first"
ln -s "$M/race" "$VICTIM/second"
cp "$TARNWICK" "$TW_SETTINGS_TOOL" "$WORK/bin/"
chown -hR "$OWNER:$OWNER" "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
ls -l --time-style=+ "$VICTIM" >"$WORK/victim.before"
as_owner=(setpriv "--reuid=$OWNER" "--regid=$OWNER" --clear-groups)

make_volume ext4 TWRACE race
unmount_volume race
"${as_owner[@]}" "$WORK/bin/$(basename "$TW_SETTINGS_TOOL")" write \
	TWRACE "$M/race" "$SHARED/d/first" "" 1 \
	TWRACE "$M/race" "$SHARED/d/second" "" 1 \
	TWRACE "$M/race" "$SHARED/d/third" "" 1 || fail "cannot write the settings"
# Appended to, so that emptying the file between cycles leaves no hole.
"${as_owner[@]}" "$WORK/bin/$(basename "$TARNWICK")" -background >>"$WORK/out" 2>"$WORK/err" &
AGENT=$!
AGENT_PIDS="$AGENT_PIDS $AGENT"
wait_idle "$AGENT"
[ "$(awk '/^Uid:/ { print $2 }' "/proc/$AGENT/status")" = "$OWNER" ] || fail "the agent is not the owner"

# start_swapping / stop_swapping: the second user's loop, as fast as it goes;
# when it stops, "d" is the real directory again. (AT_FDCWD is -100,
# RENAME_EXCHANGE 2.)
start_swapping() {
	touch "$SHARED/swapping"
	setpriv --reuid=$NOBODY --regid=$NOBODY --clear-groups perl -e '
		chdir $ARGV[0] or die;
		my ($number, $one, $other) = ($ARGV[1] + 0, "d", "d.link");
		my $swaps = 0;
		while (-e "swapping") {
			syscall($number, -100, $one, -100, $other, 2) == 0 or die "renameat2: $!";
			open(my $running, ">", "running") or die if $swaps++ == 0;
		}
		syscall($number, -100, $one, -100, $other, 2) if -l "d";
		open(my $count, ">>", "swaps") or die;
		print $count "$swaps\n";' "$SHARED" "$RENAMEAT2" &
	SWAPPER=$!
	wait_for test -e "$SHARED/running"
}
stop_swapping() {
	rm "$SHARED/swapping"
	wait "$SWAPPER" || fail "the swapping loop failed"
	rm "$SHARED/running"
}

# answered: the agent has answered the last mount for each of the three
# rules, with a link made or one in the way (the swapping never leaves a
# link's directory missing).
answered() { [ "$(grep -c -E "^(SYMLINK:|NO SYMLINK from )" "$WORK/out")" -ge 3 ]; }
removed=0
made=0
for cycle in $(seq "$CYCLES"); do
	: >"$WORK/out"
	start_swapping
	mount_volume race
	wait_for answered
	unmount_volume race
	wait_idle "$AGENT"
	stop_swapping
	made=$((made + $(grep -c "^SYMLINK:$" "$WORK/out")))
	removed=$((removed + $(grep -c "^SYMLINK REMOVED" "$WORK/out")))
	[ "$(cat "$VICTIM/first" 2>&1)" = precious ] \
		|| fail "the user's file was removed or changed in cycle $cycle"
	[ "$(readlink "$VICTIM/second")" = "$M/race" ] \
		|| fail "the user's link was removed or changed in cycle $cycle"
done
[ "$made" -gt 0 ] || fail "no mount made a link"

# Without the swapping, one more mount and unmount: every link of the
# agent's that an earlier unmount could not reach goes now, also when the
# mount finds all three paths taken by them and makes no link of its own.
# The unmount comes once the agent has answered the mount: an agent that
# never saw the mount would have no unmount to answer.
: >"$WORK/out"
mount_volume race
wait_for answered
unmount_volume race
for link in "$SHARED/d/first" "$SHARED/d/second" "$SHARED/d/third" "$VICTIM/third"; do
	wait_for test ! -L "$link"
done
wait_idle "$AGENT"
[ "$(readlink "$SHARED/d.link")" = "$VICTIM" ] || fail "the second user's link changed"
ls -l --time-style=+ "$VICTIM" >"$WORK/victim.after"
diff "$WORK/victim.before" "$WORK/victim.after" || fail "the user's directory was changed"
stop_agent TERM
[ ! -s "$WORK/err" ] || fail "the agent wrote to standard error: $(cat "$WORK/err")"
echo "ok: $CYCLES mounts and unmounts while swapping ($(awk '{ s += $1 } END { print s }' "$SHARED/swaps") swaps), $made links made and $removed removed where they were made"
