# A run killed outright (SIGKILL, the OOM killer, a power loss) leaves its
# links; the next run that manages heals them from the state file: a link its
# rules still make for a volume mounted now becomes its own, silently, and any
# other is removed with the usual lines. Nothing the record does not prove to
# be the killed run's very link is touched, not even with an older state file
# put back.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
M=$WORK/mnt
STATE=$XDG_CONFIG_HOME/Halvorn.Tarnwick.state
make_volume ext4 TWKILLA a
make_volume ext4 TWKILLB b
rules TWKILLA "$M/a" "$L/a" "" 1 TWKILLB "$M/b" "$L/b" "" 1

kill_agent() { kill -KILL "$AGENT"; wait "$AGENT" 2>/dev/null; }

# --- Two volumes linked, the agent killed, one of them unmounted: the next
# start removes that one's link and takes the other over.
start_agent -background
expect_link "$L/a" "$M/a"
expect_link "$L/b" "$M/b"
kill_agent
unmount_volume a
start_agent -background
expect_output "SYMLINK REMOVED at '$L/a'
BEntry path: $L/a
"
expect_no_link "$L/a"
expect_link "$L/b" "$M/b"
# Taken over for real: its unmount removes it, and quit the next one.
: >"$WORK/out"
unmount_volume b
wait_for test ! -L "$L/b"
mount_volume a
mount_volume b
wait_for test -L "$L/b"
wait_for test -L "$L/a"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS"
expect_no_link "$L/a"
expect_no_link "$L/b"
[ ! -e "$STATE" ] || fail "the state file outlived a normal quit"

# --- An older state file put back (the nearest to a power loss here): the
# links it lists were removed since, and what stands at their paths now is
# the user's, a link of the very same content included. It stays.
start_agent -background
wait_for test -L "$L/b"
cp "$STATE" "$WORK/old-state"
stop_agent TERM
ln -s "$M/a" "$L/a"
echo mine >"$L/b"
cp "$WORK/old-state" "$STATE"
start_agent -background
stop_agent TERM
[ "$(readlink "$L/a")" = "$M/a" ] || fail "the user's own link was touched"
[ "$(cat "$L/b")" = mine ] || fail "the user's file was touched"
grep -q "SYMLINK REMOVED" "$WORK/out" && fail "something was removed: $(cat "$WORK/out")"
rm "$L/a" "$L/b"

# --- Two sticks of one label: the link is taken over for the very stick it
# was made for (the state file names it by its UUID), even where the other
# comes first in mount order, so the other's unmount leaves it alone.
make_volume ext4 TWTWIN x
make_volume ext4 TWTWIN y
unmount_volume y
rules TWTWIN "$M/x" "$L/twin" "" 1
start_agent -background
expect_link "$L/twin" "$M/x"
kill_agent
unmount_volume x
mount_volume y
mount_volume x
start_agent -background
expect_output ""
unmount_volume y
wait_idle "$AGENT"
expect_output ""
expect_link "$L/twin" "$M/x"
unmount_volume x
wait_for test ! -L "$L/twin"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS"

# --- SIGKILL at random instants during a burst of 200 mounts and unmounts,
# the agent started again at once each time. A user's own link of a rule's
# content, and a file, stand at the paths of two more rules. After a last
# start and quit all of the user's things are there as they were, and the
# only links of the program's that stand are ones it made in the instant
# before a kill, before it could record them: after each kill, a link at a
# rule's path that the state file does not list is noted as such.
rules TWKILLA "$M/a" "$L/a" "" 1 TWKILLB "$M/b" "$L/b" "" 1 \
	TWKILLA "$M/a" "$L/user-link" "" 1 TWKILLB "$M/b" "$L/user-file" "" 1
ln -s "$M/a" "$L/user-link"
echo mine >"$L/user-file"
user_link=$(stat -c %i "$L/user-link")
user_file=$(stat -c %i "$L/user-file")
unmount_volume a
unmount_volume b
# unrecorded: the links at the rules' own paths that the state file of the
# agent just killed does not list, by path and inode.
unrecorded=""
note_unrecorded() {
	local name node
	"$TW_SETTINGS_TOOL" state >"$WORK/state.txt" 2>/dev/null || : >"$WORK/state.txt"
	for name in a b; do
		[ -L "$L/$name" ] || continue
		node=$(stat -c %i "$L/$name")
		grep -qxF "$L/$name $node" "$WORK/state.txt" || unrecorded="$unrecorded $name:$node"
	done
}
( for _ in $(seq 1 50); do
	mount_volume a; mount_volume b; unmount_volume a; unmount_volume b
done ) &
churn=$!
kills=0
start_agent -background
while kill -0 "$churn" 2>/dev/null; do
	sleep "0.0$((RANDOM % 9 + 1))"
	kill_agent
	kills=$((kills + 1))
	note_unrecorded
	start_agent -background
done
wait "$churn" || fail "the mounts and unmounts failed"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS"
[ "$kills" -ge 3 ] || fail "only $kills kills during the burst; the machine is too fast for this test"

[ "$(readlink "$L/user-link")" = "$M/a" ] && [ "$(stat -c %i "$L/user-link")" = "$user_link" ] \
	|| fail "the user's link was touched"
[ "$(cat "$L/user-file")" = mine ] && [ "$(stat -c %i "$L/user-file")" = "$user_file" ] \
	|| fail "the user's file was touched"
left=0
for name in a b; do
	[ -L "$L/$name" ] || continue
	left=$((left + 1))
	[[ " $unrecorded " == *" $name:$(stat -c %i "$L/$name") "* ]] \
		|| fail "a link of a killed run that its state file listed was left at $L/$name"
done
echo "ok ($kills kills, $left left of links made in the instant before one)"
