# A rule's unmount command: it runs when a volume that the agent saw mounted
# goes, once per unmount, after the volume's links are gone, for every active
# rule that names the volume (also one whose link could not be made), with the
# rules as they stand then and the volume as it was while mounted. It does not
# run when the rules are applied again, nor when the agent quits.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
TR=$TW_BUILD_DIR/rules/tarnwick-rules
[ -x "$TR" ] || fail "tarnwick-rules is not built at $TR"

L=$WORK/links
M=$WORK/mnt
make_volume ext4 TWUNA stick
make_volume ext4 TWUNB other
SOURCE=$(findmnt -n -o SOURCE "$M/stick")
# Each command appends one line: its rule, what it was told, and whether the
# rule's link still stood when it ran.
cat >"$WORK/seen.sh" <<'SCRIPT'
state=gone
[ -L "$TARNWICK_LINK" ] && state=standing
printf '%s %s %s %s %s\n' "$1" "$TARNWICK_VOLUME" "$TARNWICK_MOUNT_POINT" \
	"${TARNWICK_DEVICE-none}" "$state" >>"$2"
SCRIPT
SEEN=$WORK/seen
# Rule 2's link path is taken by a file: no link, but its command runs too.
echo mine >"$L/blocked"
"$TR" add TWUNA "$M/stick" "$L/a" --unmount "sh $WORK/seen.sh a $SEEN" >/dev/null
"$TR" add TWUNA "$M/stick" "$L/blocked" --unmount "sh $WORK/seen.sh blocked $SEEN" >/dev/null
"$TR" add --inactive TWUNA "$M/stick" "$L/off" --unmount "sh $WORK/seen.sh off $SEEN" >/dev/null
"$TR" add TWUNB "$M/other" "$L/b" --unmount "sh $WORK/seen.sh b $SEEN" >/dev/null
start_agent -background
expect_link "$L/a" "$M/stick"

# expect_seen LINES: what the commands wrote so far, sorted (they run side
# by side), once they are done.
expect_seen() {
	local lines=$1 count
	count=$(printf '%s\n' "$lines" | wc -l)
	seen_count() { [ -e "$SEEN" ] && [ "$(wc -l <"$SEEN")" -ge "$count" ]; }
	wait_for seen_count
	wait_idle "$AGENT"
	[ "$(sort "$SEEN")" = "$lines" ] || fail "the unmount commands wrote:
$(cat "$SEEN")
not:
$lines"
}

# The rules are applied again, with rule 1's command changed: nothing runs
# now, and the unmount runs the command as it stands then.
"$TR" set 1 unmount "sh $WORK/seen.sh a2 $SEEN" >/dev/null
wait_idle "$AGENT"
[ ! -e "$SEEN" ] || fail "an unmount command ran when the rules changed: $(cat "$SEEN")"
: >"$WORK/out"
unmount_volume stick
expect_seen "a2 TWUNA $M/stick $SOURCE gone
blocked TWUNA $M/stick $SOURCE gone"
expect_output "SYMLINK REMOVED at '$L/a'
BEntry path: $L/a
No link to REMOVE.
BEntry path: $L/blocked
"
[ "$(cat "$L/blocked")" = mine ] || fail "the file in rule 2's path was changed"

# Mounted and unmounted again while the agent runs: once more, once.
# Its device may be another loop device this time.
mount_volume stick
AGAIN=$(findmnt -n -o SOURCE "$M/stick")
wait_for test -L "$L/a"
unmount_volume stick
expect_seen "$(printf '%s\n' "a2 TWUNA $M/stick $SOURCE gone" "a2 TWUNA $M/stick $AGAIN gone" \
	"blocked TWUNA $M/stick $SOURCE gone" "blocked TWUNA $M/stick $AGAIN gone" | sort)"
[ "$(stat -c %h "$L/blocked")" = 1 ] || fail "rule 2's file was touched"

# A rule added while its volume is mounted: its command runs at that
# volume's unmount, beside that of the rule there was.
: >"$SEEN"
OTHER=$(findmnt -n -o SOURCE "$M/other")
"$TR" add TWUNB "$M/other" "$L/b2" --unmount "sh $WORK/seen.sh b2 $SEEN" >/dev/null
wait_for test -L "$L/b2"
unmount_volume other
expect_seen "b TWUNB $M/other $OTHER gone
b2 TWUNB $M/other $OTHER gone"

# Quitting runs no unmount command.
: >"$SEEN"
mount_volume stick
mount_volume other
wait_for test -L "$L/b2"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS"
expect_no_link "$L/a"
sleep 0.2
[ ! -s "$SEEN" ] || fail "an unmount command ran at quit: $(cat "$SEEN")"
echo ok
