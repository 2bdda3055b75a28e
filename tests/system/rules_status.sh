# tarnwick-rules status shows the links the running managing agent holds, from
# the state file it publishes while it holds the managers' lock: the links of
# a mounted volume, none after the unmount, and no agent once it is killed;
# a link put at the state file's name is replaced, never written through.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
L=$WORK/links
M=$WORK/mnt
STATE=$XDG_CONFIG_HOME/Halvorn.Tarnwick.state

# expect_status EXPECTED [ARGS]: status's output, line for line, and status 0.
expect_status() {
	local expected=$1
	shift
	"$TR" status "$@" >"$WORK/status" 2>&1 || fail "status exited with $?: $(cat "$WORK/status")"
	printf '%s\n' "$expected" >"$WORK/expected"
	if ! cmp -s "$WORK/expected" "$WORK/status"; then
		diff "$WORK/expected" "$WORK/status"
		fail "status printed something else"
	fi
}

make_volume ext4 TWSTAT stat
unmount_volume stat
echo "not a link" >"$L/blocked"
mkdir "$L/albums"
rules \
	TWSTAT "$M/stat" "$L/stat" "" 1 \
	TWSTAT "$M/stat" "$L/blocked" "" 1 \
	TWSTAT "albums/2024" "$L/relative link" "" 1

expect_status "No Tarnwick agent is running."
expect_status '{
  "running": false,
  "links": []
}' --json

start_agent -background
expect_status "The running Tarnwick agent holds no links."
[ "$(stat -c %a "$STATE")" = 600 ] || fail "the state file has mode $(stat -c %a "$STATE")"

before=$(date +%s)
mount_volume stat
wait_for test -L "$L/relative link"
wait_idle "$AGENT"
"$TR" status >"$WORK/status" || fail "status failed"
since=$(awk 'NR == 2 { print $NF }' "$WORK/status")
# The time is local, ISO 8601 with the offset, and no earlier than the mount.
case $since in
	[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][+-][0-9][0-9]:[0-9][0-9]) ;;
	*) fail "not an ISO 8601 local time: '$since'" ;;
esac
[ "$(date -d "$since" +%s)" -ge "$before" ] || fail "the link's time $since is before the mount"
# In a zone of the caller's choosing (a POSIX TZ needs no zone files).
zoned=$(TZ=IST-5:30 "$TR" status | awk 'NR == 2 { print $NF }')
case $zoned in
	*+05:30) ;;
	*) fail "status does not show local time: '$zoned' with TZ=IST-5:30" ;;
esac
[ "$(date -d "$zoned" +%s)" = "$(date -d "$since" +%s)" ] || fail "$zoned is not $since"
# Columns as wide as their longest text, two blanks apart.
longest_link="$L/relative link"
longest_target=$M/stat
expect_status "$(printf '%-6s  %-*s  %-*s  %s\n' \
	VOLUME ${#longest_link} LINK ${#longest_target} TARGET SINCE \
	TWSTAT ${#longest_link} "$L/stat" ${#longest_target} "$M/stat" "$since" \
	TWSTAT ${#longest_link} "$L/relative link" ${#longest_target} albums/2024 "$since")"
expect_status "{
  \"running\": true,
  \"links\": [
    {
      \"volume\": \"TWSTAT\",
      \"link\": \"$L/stat\",
      \"target\": \"$M/stat\",
      \"since\": \"$since\"
    },
    {
      \"volume\": \"TWSTAT\",
      \"link\": \"$L/relative link\",
      \"target\": \"albums/2024\",
      \"since\": \"$since\"
    }
  ]
}" --json

# An event that changes no link leaves the file alone (each write rewrites it
# in place: its modification time and size say whether it was written).
written=$(stat -c '%i %y %s' "$STATE")
mkdir "$M/other"
mount -t tmpfs -o size=1M TWSTAT "$M/other"
umount "$M/other"
wait_idle "$AGENT"
[ "$(stat -c '%i %y %s' "$STATE")" = "$written" ] || fail "the state was written for an event that changed no link"

unmount_volume stat
wait_for test ! -L "$L/stat"
wait_idle "$AGENT"
expect_status "The running Tarnwick agent holds no links."
[ "$(stat -c '%i %y %s' "$STATE")" != "$written" ] || fail "the unmount did not write the state"

# Killed, the agent leaves its links and its state file, but not its lock.
mount_volume stat
wait_for test -L "$L/stat"
wait_idle "$AGENT"
kill -KILL "$AGENT"
wait "$AGENT" 2>/dev/null
[ -s "$STATE" ] || fail "no state file was left to ignore"
expect_status "No Tarnwick agent is running."
expect_status '{
  "running": false,
  "links": []
}' --json

# A new agent publishes its own links, and its quit takes the file away.
rm "$L/stat" "$L/relative link"
start_agent -background
"$TR" status >"$WORK/status" || fail "status failed"
[ "$(cut -d' ' -f1-3 "$WORK/status")" = "VOLUME  LINK
TWSTAT  $L/stat
TWSTAT  $L/relative" ] || fail "the new agent's links are not shown: $(cat "$WORK/status")"
stop_agent TERM
[ ! -e "$STATE" ] || fail "the state file outlived the agent's quit"
expect_status "No Tarnwick agent is running."

# A label of bytes that are not UTF-8 (0x80 to 0xff) still gives a JSON
# document, with the escapes \udc80 to \udcff, which Debian's own Python reads
# back to the label's bytes.
BYTES=$(printf 'TW\x80\xa0\xc0\xe9\xff')
make_volume ext4 "$BYTES" bytes
rules "$BYTES" "$M/bytes" "$L/$BYTES" "" 1
start_agent -background
wait_for test -L "$L/$BYTES"
wait_idle "$AGENT"
"$TR" status --json >"$WORK/status.json" || fail "status --json failed"
grep -qF '"volume": "TW\udc80\udca0\udcc0\udce9\udcff",' "$WORK/status.json" \
	|| fail "the label is written as: $(cat "$WORK/status.json")"
/usr/bin/python3 -m json.tool "$WORK/status.json" >/dev/null || fail "status --json is not JSON"
/usr/bin/python3 -c 'import json, sys; link = json.load(open(sys.argv[1]))["links"][0]; sys.stdout.buffer.write((link["volume"] + "|" + link["link"]).encode("utf-8", "surrogateescape"))' \
	"$WORK/status.json" >"$WORK/python" || fail "Python cannot read the document"
[ "$(cat "$WORK/python")" = "$BYTES|$L/$BYTES" ] || fail "Python reads $(od -An -c "$WORK/python")"
stop_agent TERM

# The state file's name is the agent's own: a symbolic or a hard link put
# there (a dotfile manager's, a careless ln) never leads the agent to write
# into the file behind it; the agent makes its own file, which status reads.
rules TWSTAT "$M/stat" "$L/stat" "" 1
for kind in symbolic hard; do
	victim=$HOME/$kind-victim
	printf 'the user'\''s own words\n' >"$victim"
	rm -f "$STATE"
	if [ $kind = symbolic ]; then
		ln -s "$victim" "$STATE"
	else
		ln "$victim" "$STATE"
	fi
	start_agent -background
	wait_for test -L "$L/stat"
	wait_idle "$AGENT"
	[ "$(cat "$victim")" = "the user's own words" ] ||
		fail "the agent wrote its state into the file behind a $kind link at the state's name"
	[ -f "$STATE" ] && [ ! -L "$STATE" ] && [ "$(stat -c %h "$STATE")" = 1 ] ||
		fail "no state file of the agent's own in place of a $kind link"
	"$TR" status >"$WORK/status" || fail "status failed"
	[ "$(sed -n 2p "$WORK/status" | cut -d' ' -f1-3)" = "TWSTAT  $L/stat" ] ||
		fail "status after a $kind link at the state's name: $(cat "$WORK/status")"
	# The same put there while the agent runs, its own file open since its
	# last publish: the next publish (the unmount's) is not written through
	# it either.
	rm -f "$STATE"
	if [ $kind = symbolic ]; then
		ln -s "$victim" "$STATE"
	else
		ln "$victim" "$STATE"
	fi
	unmount_volume stat
	wait_for test ! -L "$L/stat"
	wait_idle "$AGENT"
	[ "$(cat "$victim")" = "the user's own words" ] ||
		fail "the running agent wrote its state into the file behind a $kind link"
	[ -f "$STATE" ] && [ ! -L "$STATE" ] && [ "$(stat -c %h "$STATE")" = 1 ] ||
		fail "no state file of the running agent's own in place of a $kind link"
	expect_status "The running Tarnwick agent holds no links."
	mount_volume stat
	stop_agent TERM
done

"$TR" status extra >/dev/null 2>&1 && fail "status took an argument"
[ $? = 2 ] || fail "status with an argument did not exit 2"
echo ok
