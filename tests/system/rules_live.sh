# tarnwick-rules with a running agent and a really mounted volume: a rule
# added from the terminal is linked at once, disabling it removes the link,
# and check tells a standing link from a missing or blocked one.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
L=$WORK/links
MNT=$WORK/mnt/rules

# check_status STATUS EXPECTED: runs check, compares its output and status.
check_status() {
	local status=0
	"$TR" check >"$WORK/check" 2>&1 || status=$?
	printf '%s\n' "$2" >"$WORK/expected"
	if ! cmp -s "$WORK/expected" "$WORK/check"; then
		diff "$WORK/expected" "$WORK/check"
		fail "check printed something else"
	fi
	[ "$status" = "$1" ] || fail "check exit status $status, not $1"
}

make_volume ext4 TWRULES rules
mkdir "$MNT/docs"

# The agent starts with a settings file holding one inactive rule.
"$TR" add --inactive TWRULES "$MNT" "$L/unused" >/dev/null || fail "first add failed"
start_agent -background

"$TR" add TWRULES "$MNT/docs" "$L/docs" >/dev/null || fail "add failed"
wait_for test -L "$L/docs"
expect_link "$L/docs" "$MNT/docs"
wait_idle "$AGENT"
grep -qF "from '$L/docs'" "$WORK/out" || fail "the agent did not report the new link"
expect_no_link "$L/unused"
check_status 0 "rule 2 (TWRULES): mounted at $MNT; link '$L/docs' stands"

"$TR" disable 2 >/dev/null || fail "disable failed"
wait_for test ! -L "$L/docs"
wait_idle "$AGENT"
check_status 0 "No active rules."

# A regular file at a rule's link path: the agent leaves it, check fails on it.
echo "keep me" >"$L/blocked"
"$TR" add TWRULES "$MNT" "$L/blocked" >/dev/null || fail "add of the blocked rule failed"
"$TR" add TWELSEWHERE /nowhere "$L/elsewhere" >/dev/null || fail "add of an unmounted rule failed"
"$TR" enable 2 >/dev/null || fail "enable failed"
wait_for test -L "$L/docs"
wait_idle "$AGENT"
check_status 1 "rule 2 (TWRULES): mounted at $MNT; link '$L/docs' stands
rule 3 (TWRULES): mounted at $MNT; link '$L/blocked' is blocked by a regular file
rule 4 (TWELSEWHERE): not mounted; link '$L/elsewhere' is missing"
[ "$(cat "$L/blocked")" = "keep me" ] || fail "the file at a link path was changed"

# Without the blocked rule, only the unmounted rule's link is absent: that is
# as it should be.
"$TR" remove 3 >/dev/null || fail "remove failed"
wait_idle "$AGENT"
check_status 0 "rule 2 (TWRULES): mounted at $MNT; link '$L/docs' stands
rule 3 (TWELSEWHERE): not mounted; link '$L/elsewhere' is missing"

# A link of a mounted volume that has gone is a failure.
stop_agent TERM
[ "$STATUS" = 0 ] || fail "agent exit status $STATUS"
expect_no_link "$L/docs"
check_status 1 "rule 2 (TWRULES): mounted at $MNT; link '$L/docs' is missing
rule 3 (TWELSEWHERE): not mounted; link '$L/elsewhere' is missing"
# A settings directory on a read-only filesystem: the change fails, and says so.
mkdir "$WORK/readonly"
mount -t tmpfs -o ro,size=1M readonly "$WORK/readonly" || fail "cannot mount a read-only tmpfs"
status=0
XDG_CONFIG_HOME=$WORK/readonly "$TR" add A /t /l >"$WORK/stdout" 2>"$WORK/stderr" || status=$?
[ "$status" = 1 ] || fail "add on a read-only filesystem: exit status $status, not 1"
grep -qF "cannot write '$WORK/readonly/Halvorn.Tarnwick'" "$WORK/stderr" \
	|| fail "add on a read-only filesystem: $(cat "$WORK/stderr")"
[ ! -s "$WORK/stdout" ] || fail "a failed add reported success"
echo ok
