# The agent under a journal that reads its standard output: each record is one
# journal entry (the native protocol on /run/systemd/journal/socket) with the
# record's text as MESSAGE, info or warning as PRIORITY, and the volume, link
# and target as fields; with JOURNAL_STREAM unset, naming another file, or no
# journal to reach, standard output is exactly as always.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
[ -x /usr/bin/python3 ] || skip "needs /usr/bin/python3 for the journal's socket"

L=$WORK/links
M=$WORK/mnt
# This namespace's own /run, with a journal socket of the test's.
mount -t tmpfs -o mode=755 run-for-test /run || fail "cannot mount a tmpfs on /run"
mkdir -p /run/systemd/journal
cat >"$WORK/journal.py" <<'PY'
# Receives journal entries in the native protocol and writes each as a JSON
# object on a line of its own: KEY=VALUE lines, or KEY, a newline, a 64-bit
# little-endian length, the value and a newline for values that hold newlines.
import json, os, socket, struct, sys
path, out = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
server.bind(path)
open(out + ".ready", "w").close()
with open(out, "a") as entries:
    while True:
        data = server.recv(1 << 20)
        entry, at = {}, 0
        while at < len(data):
            end = data.index(b"\n", at)
            line = data[at:end]
            if b"=" in line:
                key, value = line.split(b"=", 1)
                at = end + 1
            else:
                key = line
                (size,) = struct.unpack("<Q", data[end + 1:end + 9])
                value = data[end + 9:end + 9 + size]
                assert data[end + 9 + size:end + 10 + size] == b"\n"
                at = end + 10 + size
            entry[key.decode()] = value.decode("utf-8", "backslashreplace")
        entries.write(json.dumps(entry) + "\n")
        entries.flush()
PY
/usr/bin/python3 "$WORK/journal.py" /run/systemd/journal/socket "$WORK/entries" &
JOURNAL=$!
AGENT_PIDS="$JOURNAL"
wait_for test -e "$WORK/entries.ready"

make_volume ext4 TWJOURNAL j
unmount_volume j
touch "$L/blocked"
rules TWJOURNAL "$M/j" "$L/made" "exit 3" 1 \
	TWJOURNAL "$M/j" "$L/blocked" "" 1

# expect_entries: the entries received, one JSON object a line, exactly as
# given (keys in any order).
expect_entries() {
	/usr/bin/python3 - "$WORK/entries" "$1" <<'PY' || fail "the journal entries differ"
import json, sys
got = [json.loads(line) for line in open(sys.argv[1])]
want = [json.loads(line) for line in sys.argv[2].splitlines() if line]
if got != want:
    for line in got: print("got ", line, file=sys.stderr)
    for line in want: print("want", line, file=sys.stderr)
    sys.exit(1)
PY
}
json() { /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }

entries() { [ "$(wc -l <"$WORK/entries")" -ge "$1" ]; }

# The agent's standard output and standard error are the stream
# JOURNAL_STREAM names, as under systemd. The volume is mounted while it runs,
# so the launch command runs, and fails.
: >"$WORK/out"
stream=$(stat -c %d:%i "$WORK/out")
JOURNAL_STREAM=$stream "$TARNWICK" -background >"$WORK/out" 2>&1 &
AGENT=$!
AGENT_PIDS="$AGENT_PIDS $AGENT"
wait_idle "$AGENT"
mount_volume j
wait_for entries 3
expect_link "$L/made" "$M/j"
unmount_volume j
wait_idle "$AGENT"
expect_no_link "$L/made"
stop_agent
[ "$STATUS" = 0 ] || fail "the agent exited with status $STATUS"
# sd-journal names the program in every entry.
id='"SYSLOG_IDENTIFIER": "tarnwick"'
fields='"TARNWICK_VOLUME": "TWJOURNAL", "TARNWICK_TARGET": '$(json "$M/j")", $id"
expect_entries "{\"MESSAGE\": $(json "SYMLINK:
from '$L/made'
to '$M/j'"), \"PRIORITY\": \"6\", $fields, \"TARNWICK_LINK\": $(json "$L/made")}
{\"MESSAGE\": $(json "NO SYMLINK from '$L/blocked' to '$M/j'
B_FILE_EXISTS 
(File exists.)"), \"PRIORITY\": \"4\", $fields, \"TARNWICK_LINK\": $(json "$L/blocked")}
{\"MESSAGE\": \"Tarnwick: the launch command of rule 1 (volume 'TWJOURNAL') exited with status 3\", \"PRIORITY\": \"4\", \"TARNWICK_VOLUME\": \"TWJOURNAL\", $id}
{\"MESSAGE\": $(json "SYMLINK REMOVED at '$L/made'"), \"PRIORITY\": \"6\", $fields, \"TARNWICK_LINK\": $(json "$L/made")}
{\"MESSAGE\": $(json "BEntry path: $L/made"), \"PRIORITY\": \"6\", $id}
{\"MESSAGE\": \"No link to REMOVE.\", \"PRIORITY\": \"6\", $id}
{\"MESSAGE\": $(json "BEntry path: $L/blocked"), \"PRIORITY\": \"6\", $id}"
expect_output ""

# Elsewhere the same run writes standard output as always: JOURNAL_STREAM
# unset, naming another file, or naming the output with no journal to reach
# (the socket without a reader, or no socket).
EXPECTED="SYMLINK:
from '$L/made'
to '$M/j'
NO SYMLINK from '$L/blocked' to '$M/j'
B_FILE_EXISTS 
(File exists.)
SYMLINK REMOVED at '$L/made'
BEntry path: $L/made
No link to REMOVE.
BEntry path: $L/blocked
"
: >"$WORK/other"
mount_volume j
for case in unset other refused missing; do
	: >"$WORK/entries"
	: >"$WORK/out"
	case $case in
		unset) stream="" ;;
		other) stream=$(stat -c %d:%i "$WORK/other") ;;
		refused) stream=$(stat -c %d:%i "$WORK/out"); kill "$JOURNAL"; wait "$JOURNAL" ;;
		missing) stream=$(stat -c %d:%i "$WORK/out"); rm /run/systemd/journal/socket ;;
	esac
	if [ -n "$stream" ]; then
		JOURNAL_STREAM=$stream "$TARNWICK" -background >"$WORK/out" 2>"$WORK/err" &
	else
		env -u JOURNAL_STREAM "$TARNWICK" -background >"$WORK/out" 2>"$WORK/err" &
	fi
	AGENT=$!
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	wait_idle "$AGENT"
	unmount_volume j
	wait_idle "$AGENT"
	stop_agent
	mount_volume j
	expect_output "$EXPECTED"
	[ ! -s "$WORK/entries" ] || fail "$case: the journal received entries"
	[ ! -s "$WORK/err" ] || fail "$case: the agent wrote to standard error: $(cat "$WORK/err")"
done
echo ok
