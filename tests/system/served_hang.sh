# A FUSE server that never answers holds no part of the agent but the look at
# the rules whose paths lead into its filesystem: rules whose target lies
# below it (directly, or through a symbolic link) give up after a moment,
# every other volume is linked as usual at start, when mounted and when the
# rules change, and SIGTERM ends the agent within a second with its links
# removed; a terminal's check of a link path in it ends after a moment too.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
[ -c /dev/fuse ] || skip "needs /dev/fuse"
command -v cc >/dev/null || skip "needs a C compiler for the silent FUSE server"
cc -o "$WORK/fuse_silent" "$(dirname "$0")/lib/fuse_silent.c" 2>"$WORK/cc.err" \
	|| fail "cannot build the silent FUSE server: $(cat "$WORK/cc.err")"

L=$WORK/links
M=$WORK/mnt
# silent NAME: a FUSE mount at $M/NAME whose server never reads a request.
# (The common clean-up aborts its connection, which ends every call still
# waiting on it, before it unmounts it and ends the server.)
silent() {
	mkdir -p "$M/$1"
	"$WORK/fuse_silent" "$M/$1" >"$WORK/$1.out" &
	wait_for grep -q mounted "$WORK/$1.out"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

make_volume ext4 TWSTICK stick
make_volume ext4 TWOTHER other
unmount_volume stick
unmount_volume other
silent hung
ln -s "$M/hung" "$WORK/via"
rules \
	hung "$M/hung/sub/data" "$L/direct" "" 1 \
	TWSTICK "$WORK/via/sub/data" "$L/via" "" 1 \
	TWSTICK "$M/stick" "$L/stick" "" 1 \
	later "$M/later/sub" "$L/later" "" 1 \
	TWOTHER "$M/other" "$L/other" "" 1

# Mounted before start-up: the start is held a moment at most.
start=$(now_ms)
start_agent -background
[ $(($(now_ms) - start)) -lt 3000 ] || fail "the start took $(($(now_ms) - start)) ms"
grep -qF "NO SYMLINK from '$L/direct' to '$M/hung/sub/data'" "$WORK/out" \
	|| fail "the rule below the silent mount was not given up: $(cat "$WORK/out")"

# Mounted while it runs, the silent one first.
silent later
mount_volume stick
wait_for test -L "$L/stick"
wait_idle "$AGENT"
expect_link "$L/stick" "$M/stick"
expect_no_link "$L/via"
expect_no_link "$L/later"
grep -qF "NO SYMLINK from '$L/via' to '$WORK/via/sub/data'" "$WORK/out" \
	|| fail "the rule through a link into the silent mount: $(cat "$WORK/out")"

# The rules change while the servers hang, right after one more silent mount
# (which the agent may meet before its mount event); another volume comes
# meanwhile.
silent fresh
rules \
	hung "$M/hung/sub/data" "$L/direct" "" 1 \
	TWSTICK "$WORK/via/sub/data" "$L/via" "" 1 \
	TWSTICK "$M/fresh/sub/data" "$L/fresh" "" 1 \
	TWSTICK "$M/stick" "$L/stick2" "" 1 \
	TWOTHER "$M/other" "$L/other" "" 1
mount_volume other
wait_for test -L "$L/stick2"
wait_for test -L "$L/other"
expect_no_link "$L/stick"
expect_no_link "$L/fresh"
expect_link "$L/other" "$M/other"
# The rules below the silent mounts are not asked again while their first
# look is still held: one worker each (direct, via, later, fresh), and one
# for the rest.
workers=$(grep -lx "served call" /proc/"$AGENT"/task/*/comm | wc -l)
[ "$workers" -le 5 ] || fail "$workers workers after one rules change"

start=$(now_ms)
stop_agent TERM
took=$(($(now_ms) - start))
[ "$STATUS" = 0 ] || fail "agent exit status $STATUS"
[ "$took" -lt 1000 ] || fail "SIGTERM took $took ms to end the agent"
expect_no_link "$L/stick2"
expect_no_link "$L/other"
[ ! -s "$WORK/err" ] || fail "the agent wrote errors: $(cat "$WORK/err")"

# The same look from a terminal (and the editor's state line, which shares
# it): a check of a rule whose link path lies in the silent mount ends after
# a moment and says why it could not look.
TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
rules hung "$M/hung/sub" "$M/hung/link" "" 1
start=$(now_ms)
status=0
# In a sanitizer build the leak check at exit would stop every thread first,
# and the worker still waiting on the silent server cannot be stopped.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
	timeout 10 "$TR" check >"$WORK/check" 2>&1 || status=$?
took=$(($(now_ms) - start))
[ "$took" -lt 3000 ] || fail "check took $took ms beside a silent mount"
[ "$status" = 1 ] || fail "check exited with $status, not 1: $(cat "$WORK/check")"
grep -qxF "rule 1 (hung): mounted at $M/hung; link '$M/hung/link' cannot be looked at: the server of a filesystem on its way does not answer" \
	"$WORK/check" || fail "check said: $(cat "$WORK/check")"
echo ok
