# The managers' lock holds whatever becomes of its path: deleted, renamed
# over, replaced by a symbolic link, a pipe or a directory, or the settings
# directory replaced as a whole. In each case exactly one instance manages:
# a mount runs the launch command once and one instance makes the link, a
# waiting instance does not take over while the manager lives, and one does
# once it has ended.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
L=$WORK/links
LOCK=$XDG_CONFIG_HOME/Halvorn.Tarnwick.links.lock
make_volume ext4 TWLOCK stick
unmount_volume stick
rules TWLOCK "$WORK/mnt/stick" "$L/stick" "echo run >>$WORK/launches" 1
waiting="Another Tarnwick is running and manages the links; this one makes none."

launches() { [ -e "$WORK/launches" ] && wc -l <"$WORK/launches" || echo 0; }
# start NAME: an instance in background mode, its output in $WORK/NAME.out
# and .err; its pid in the variable NAME.
start() {
	"$TARNWICK" -background >"$WORK/$1.out" 2>"$WORK/$1.err" &
	printf -v "$1" %s $!
	AGENT_PIDS="$AGENT_PIDS $!"
	wait_idle $!
}
idle_all() { for pid in "$@"; do wait_idle "$pid"; done; }
# makers NAME...: the instances that made a link since the last mark.
mark() { for name in "$@"; do MARKS[$name]=$(stat -c %s "$WORK/$name.out"); done; }
makers() {
	local name found=""
	for name in "$@"; do
		tail -c +$((MARKS[$name] + 1)) "$WORK/$name.out" | grep -q '^SYMLINK:$' && found="$found $name"
	done
	echo "${found# }"
}
declare -A MARKS
# one_mount EXPECTED NAME...: a mount and an unmount, with one launch, and
# the link made by the instance EXPECTED alone.
one_mount() {
	local expected=$1 before
	shift
	before=$(launches)
	mark "$@"
	mount_volume stick
	wait_for test -L "$L/stick"
	idle_all "${PIDS[@]}"
	[ "$(launches)" = $((before + 1)) ] || fail "$CASE: one mount ran the launch command $(($(launches) - before)) times"
	[ "$(makers "$@")" = "$expected" ] || fail "$CASE: the link was made by '$(makers "$@")', not '$expected'"
	unmount_volume stick
	wait_for test ! -L "$L/stick"
	idle_all "${PIDS[@]}"
}

# Each case: what is done to the path while a manager runs and another
# waits; what a third instance started then says on standard error; and how
# the path is put right again.
for CASE in deleted renamed symlink fifo directory settings-directory; do
	rm -rf "$LOCK"
	rules TWLOCK "$WORK/mnt/stick" "$L/stick" "echo run >>$WORK/launches" 1
	start first
	start second
	[ "$(cat "$WORK/second.out")" = "$waiting" ] || fail "$CASE: the second said: $(cat "$WORK/second.out")"
	PIDS=("$first" "$second")
	blocked=""
	case $CASE in
		# All of the program's files at once, as "rm ~/.config/Halvorn.Tarnwick*".
		deleted) rm "$XDG_CONFIG_HOME"/Halvorn.Tarnwick* ;;
		renamed)
			echo 1 >"$WORK/copy"
			mv "$WORK/copy" "$LOCK"
			;;
		# Put in its place by rename, or the manager makes the file again
		# in between.
		symlink)
			ln -s "$WORK/elsewhere" "$WORK/link"
			mv -T "$WORK/link" "$LOCK"
			blocked="a symbolic link"
			;;
		fifo)
			mkfifo "$WORK/fifo"
			mv -T "$WORK/fifo" "$LOCK"
			blocked="something that is not a regular file"
			;;
		directory)
			# Both in one process, quicker than the manager's new file.
			until /usr/bin/python3 -c 'import os, sys; os.unlink(sys.argv[1]); os.mkdir(sys.argv[1])' "$LOCK" 2>/dev/null; do
				[ -d "$LOCK" ] && break
			done
			blocked="a directory"
			;;
		settings-directory)
			mv "$XDG_CONFIG_HOME" "$WORK/config.old"
			mkdir -m 700 "$XDG_CONFIG_HOME"
			;;
	esac
	idle_all "${PIDS[@]}"
	start third
	PIDS+=("$third")
	if [ -n "$blocked" ]; then
		[ ! -s "$WORK/third.out" ] || fail "$CASE: the third said: $(cat "$WORK/third.out")"
		[ "$(cat "$WORK/third.err")" = "Tarnwick: cannot take the lock '$LOCK': $blocked stands there; this one makes no links until it is gone." ] \
			|| fail "$CASE: the third said on standard error: $(cat "$WORK/third.err")"
		# status cannot tell either, and says why.
		status=0
		"$TR" status >"$WORK/status" 2>&1 || status=$?
		[ "$status" = 1 ] && [ "$(cat "$WORK/status")" = "tarnwick-rules: cannot check for a running agent: its lock '$LOCK': something that is no lock file stands there" ] \
			|| fail "$CASE: status exited $status and said: $(cat "$WORK/status")"
	else
		[ "$(cat "$WORK/third.out")" = "$waiting" ] || fail "$CASE: the third said: $(cat "$WORK/third.out")"
		[ -f "$LOCK" ] && [ "$(cat "$LOCK")" = "$first" ] || fail "$CASE: the lock does not name the manager"
	fi
	one_mount first first second third

	# Put right, the path is the manager's again, and the others still wait.
	case $CASE in
		symlink | fifo | directory)
			rm -r "$LOCK"
			wait_for test -f "$LOCK"
			idle_all "${PIDS[@]}"
			[ "$(cat "$LOCK")" = "$first" ] || fail "$CASE: the manager did not take the lock again"
			[ ! -e "$WORK/elsewhere" ] || fail "$CASE: a file was made where the link pointed"
			one_mount first first second third
			;;
		# The rules the manager still holds are written again, for the
		# instance that takes over.
		deleted) rules TWLOCK "$WORK/mnt/stick" "$L/stick" "echo run >>$WORK/launches" 1 ;;
		settings-directory)
			cp "$WORK/config.old/Halvorn.Tarnwick" "$XDG_CONFIG_HOME/"
			rm -rf "$WORK/config.old"
			;;
	esac

	# The manager ends: exactly one of the others takes over.
	kill -TERM "$first"
	wait "$first" || fail "$CASE: the manager exited with $?"
	PIDS=("$second" "$third")
	took_over() {
		grep -l -e "^The Tarnwick that managed the links has ended; this one manages them now.$" \
			-e "^Tarnwick: took the lock '$LOCK'; this one manages the links now.$" \
			"$WORK/second.out" "$WORK/third.out" "$WORK/third.err"
	}
	wait_for took_over >/dev/null
	idle_all "${PIDS[@]}"
	taker=$(took_over)
	[ "$(echo "$taker" | wc -l)" = 1 ] || fail "$CASE: both took over"
	taker=$(basename "$taker" | cut -d. -f1)
	[ "$(cat "$LOCK")" = "${!taker}" ] || fail "$CASE: the lock does not name the new manager"
	one_mount "$taker" second third
	kill -TERM "$second" "$third"
	wait "$second" "$third"
	[ ! -s "$WORK/second.err" ] || fail "$CASE: the second said on standard error: $(cat "$WORK/second.err")"
	[ -n "$blocked" ] || [ ! -s "$WORK/third.err" ] || fail "$CASE: the third said on standard error: $(cat "$WORK/third.err")"
done
echo ok
