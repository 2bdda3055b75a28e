# status asks whether an agent holds the managers' lock without taking it or
# making it: many at once, with no agent and with one, each answers right,
# and an agent started among them manages at once. A root agent on a user's
# settings leaves its state file to that user, whose status can read it.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
L=$WORK/links
LOCK=$XDG_CONFIG_HOME/Halvorn.Tarnwick.links.lock
make_volume ext4 TWPAR par
rules TWPAR "$WORK/mnt/par" "$L/par" "" 1

# storm: 400 status calls, forty at a time; each answer in a file of its own.
storm() {
	local worker workers=()
	rm -rf "$WORK/answers"
	mkdir "$WORK/answers"
	for worker in $(seq 40); do
		(
			for call in $(seq 10); do
				"$TR" status >"$WORK/answers/$worker.$call" 2>&1 || echo "exit $?" >>"$WORK/answers/$worker.$call"
			done
		) &
		workers+=($!)
	done
	wait "${workers[@]}"
}
# answers: each different answer once, with how many gave it.
answers() { cat "$WORK"/answers/* | sort | uniq -c | sed 's/^ *//'; }

storm
[ "$(answers)" = "400 No Tarnwick agent is running." ] || fail "with no agent: $(answers)"
[ ! -e "$LOCK" ] || fail "status made the lock file"

# An agent started in the middle of a storm manages at once.
storm &
storming=$!
start_agent -background
wait "$storming"
wait_for test -L "$L/par"
[ "$(head -n 1 "$WORK/out")" = "SYMLINK:" ] || fail "the agent did not manage at once: $(cat "$WORK/out")"
if grep -q -v -x -e "No Tarnwick agent is running." -e "The running Tarnwick agent holds no links." \
	-e "VOLUME  LINK.*" -e "TWPAR   $L/par .*" "$WORK"/answers/*; then
	fail "wrong answers while the agent started: $(answers)"
fi

wait_idle "$AGENT"
storm
kill -0 "$AGENT" || fail "the agent has gone: $(cat "$WORK/out" "$WORK/err")"
[ "$(grep -l "^TWPAR   $L/par  " "$WORK"/answers/* | wc -l)" = 400 ] \
	|| fail "with an agent: $(answers); the agent said: $(cat "$WORK/out" "$WORK/err"); $(ls -la "$XDG_CONFIG_HOME")"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "the agent exited with $STATUS"

# A root agent on a user's settings (sudo with the user's environment): its
# state file is the user's, and so is the lock, even once it is gone.
command -v setpriv >/dev/null || skip "needs setpriv from util-linux, to run status as a user"
rm -f "$LOCK" "$XDG_CONFIG_HOME/Halvorn.Tarnwick.state"
chmod 711 "$WORK"
chown -R nobody:nogroup "$XDG_CONFIG_HOME"
as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
start_agent -background
wait_for test -L "$L/par"
wait_idle "$AGENT"
[ "$(stat -c %U:%G:%a "$XDG_CONFIG_HOME/Halvorn.Tarnwick.state")" = nobody:nogroup:600 ] \
	|| fail "the state file is $(stat -c %U:%G:%a "$XDG_CONFIG_HOME/Halvorn.Tarnwick.state")"
[ "$(stat -c %U:%G "$LOCK")" = nobody:nogroup ] || fail "the lock is $(stat -c %U:%G "$LOCK")"
as_user "$TR" status >"$WORK/status" 2>&1 || fail "the user's status failed: $(cat "$WORK/status")"
grep -q "^TWPAR   $L/par  " "$WORK/status" || fail "the user's status says: $(cat "$WORK/status")"
kill -KILL "$AGENT"
wait "$AGENT" 2>/dev/null
as_user "$TR" status >"$WORK/status" 2>&1 || fail "the user's status failed: $(cat "$WORK/status")"
[ "$(cat "$WORK/status")" = "No Tarnwick agent is running." ] || fail "after the agent: $(cat "$WORK/status")"
echo ok
