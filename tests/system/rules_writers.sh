# Writers of the settings file that lose nothing: tarnwick-rules run several
# times at once, root saving a user's rules, saves killed half-way, and a file
# far too large to be rules.
. "$(dirname "$0")/lib/common.bash"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
SETTINGS=$XDG_CONFIG_HOME/Halvorn.Tarnwick
count_rules() { "$TR" export | grep -c '"volume"'; }
temporaries() { find "$XDG_CONFIG_HOME" -name '.Halvorn.Tarnwick.*.tmp' | wc -l; }

# Four writers of 25 rules each at the same time: every rule is kept.
for writer in 1 2 3 4; do
	(
		for i in $(seq 25); do
			"$TR" add "W$writer" "/t/$i" "/l/$writer/$i" >/dev/null || exit 1
		done
	) &
done
failed=0
for writer in 1 2 3 4; do wait -n || failed=$((failed + 1)); done
[ "$failed" = 0 ] || fail "$failed writers failed"
[ "$(count_rules)" = 100 ] || fail "four writers of 25 rules kept $(count_rules)"
for writer in 1 2 3 4; do
	[ "$("$TR" export | grep -c "\"W$writer\"")" = 25 ] || fail "writer $writer lost rules"
done

# set of one field at the same time as adds: each writer changes its own
# rules, one more adds, and every change and every rule is kept.
for writer in 1 2 3; do
	(
		for i in $(seq "$writer" 3 30); do
			"$TR" set "$i" launch "echo set $i" >/dev/null || exit 1
		done
	) &
done
(for i in $(seq 10); do "$TR" add Late "/t/$i" "/l/late/$i" >/dev/null || exit 1; done) &
failed=0
for writer in 1 2 3 4; do wait -n || failed=$((failed + 1)); done
[ "$failed" = 0 ] || fail "$failed writers failed"
[ "$(count_rules)" = 110 ] || fail "sets beside adds kept $(count_rules) rules, not 110"
[ "$("$TR" export | grep -c '"launch": "echo set ')" = 30 ] || fail "sets beside adds lost changes"

# Saves killed at any point leave temporary files with the rules in them; the
# next save clears them, and files of other names stay.
for i in $(seq 40); do
	"$TR" add K "/t/$i" "/l/k/$i" >/dev/null &
	kill -KILL $! 2>/dev/null
	wait $! 2>/dev/null
done
printf 'rules' >"$XDG_CONFIG_HOME/.Halvorn.Tarnwick.4242.0.tmp"
printf 'mine' >"$XDG_CONFIG_HOME/.Halvorn.Tarnwick.notes.tmp"
printf 'mine' >"$XDG_CONFIG_HOME/Halvorn.Tarnwick.tmp"
"$TR" add After /t /l >/dev/null || fail "the save after killed saves failed"
[ "$(temporaries)" = 1 ] && [ -e "$XDG_CONFIG_HOME/.Halvorn.Tarnwick.notes.tmp" ] \
	|| fail "temporaries after the next save: $(ls -A "$XDG_CONFIG_HOME")"
[ -e "$XDG_CONFIG_HOME/Halvorn.Tarnwick.tmp" ] || fail "a file of another name was removed"
"$TR" list >/dev/null || fail "the rules are damaged after killed saves"

# Root saving a user's rules leaves them the user's, and the lock file too, so
# that the user can go on writing them.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
	chmod 711 "$WORK"
	before=$(count_rules)
	chown -R 4321:4321 "$XDG_CONFIG_HOME"
	rm -f "$XDG_CONFIG_HOME/Halvorn.Tarnwick.lock"
	"$TR" add Root /t /l >/dev/null || fail "root's save failed"
	[ "$(stat -c %u:%g:%a "$SETTINGS")" = 4321:4321:600 ] \
		|| fail "root's save made the file $(stat -c %U:%G:%a "$SETTINGS")"
	[ "$(stat -c %u "$XDG_CONFIG_HOME/Halvorn.Tarnwick.lock")" = 4321 ] \
		|| fail "root made a lock file the user cannot open"
	setpriv --reuid 4321 --regid 4321 --clear-groups "$TR" add User /t /l >/dev/null \
		|| fail "the user cannot save after root did"
	[ "$(count_rules)" = $((before + 2)) ] || fail "$(count_rules) rules after root's and the user's saves"
	# A file root makes for the first time is the directory's owner's.
	mkdir "$WORK/fresh"
	chown 4321:4321 "$WORK/fresh"
	XDG_CONFIG_HOME="$WORK/fresh" "$TR" add New /t /l >/dev/null || fail "root's first save failed"
	[ "$(stat -c %u:%g "$WORK/fresh/Halvorn.Tarnwick")" = 4321:4321 ] \
		|| fail "root's new file is $(stat -c %U:%G "$WORK/fresh/Halvorn.Tarnwick")"
else
	echo "root's saves not tried: needs root and setpriv"
fi

# A file far larger than any rules is refused at once, with a clear message,
# and left as it is.
truncate -s 100M "$WORK/huge"
mkdir "$WORK/big"
cp --sparse=always "$WORK/huge" "$WORK/big/Halvorn.Tarnwick"
status=0
XDG_CONFIG_HOME="$WORK/big" "$TR" list >"$WORK/out" 2>"$WORK/err" || status=$?
[ "$status" = 1 ] || fail "list of a 100 MB file: exit status $status"
grep -q "^tarnwick-rules: cannot read .*$WORK/big/Halvorn.Tarnwick.*: File too large$" "$WORK/err" \
	&& [ "$(wc -l <"$WORK/err")" = 1 ] || fail "list of a 100 MB file said: $(cat "$WORK/err")"
status=0
XDG_CONFIG_HOME="$WORK/big" "$TR" add A /t /l >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "add to a 100 MB file: exit status $status"
[ "$(stat -c %s "$WORK/big/Halvorn.Tarnwick")" = 104857600 ] || fail "the large file was changed"

# No writer makes a file the reader would refuse: an import of a 17 MiB
# launch command, and an add to rules just under the limit, are refused with
# a clear message, and the rules stay as they were.
mkdir "$WORK/limit"
/usr/bin/python3 -c 'import json, sys; json.dump({"rules": [{"volume": "V", "target": "/t", "link": "/l", "launch": "x" * int(sys.argv[1]), "active": True}]}, sys.stdout)' \
	$((17 * 1024 * 1024)) >"$WORK/huge.json"
/usr/bin/python3 -c 'import json, sys; json.dump({"rules": [{"volume": "V", "target": "/t", "link": "/l", "launch": "x" * int(sys.argv[1]), "active": True}]}, sys.stdout)' \
	$((16 * 1024 * 1024 - 4096)) >"$WORK/nearly.json"
XDG_CONFIG_HOME="$WORK/limit" "$TR" import "$WORK/nearly.json" >/dev/null || fail "an import just under the limit failed"
cp "$WORK/limit/Halvorn.Tarnwick" "$WORK/nearly"
for command in "import $WORK/huge.json" "add A /t /l --launch $(printf 'y%.0s' $(seq 5000))"; do
	status=0
	# shellcheck disable=SC2086 # the command's words
	XDG_CONFIG_HOME="$WORK/limit" "$TR" $command >"$WORK/out" 2>"$WORK/err" || status=$?
	[ "$status" = 1 ] || fail "${command%% *} over the limit: exit status $status"
	[ ! -s "$WORK/out" ] || fail "${command%% *} over the limit said: $(cat "$WORK/out")"
	[ "$(cat "$WORK/err")" = "tarnwick-rules: the rules would make '$WORK/limit/Halvorn.Tarnwick' larger than 16 MiB, more than Tarnwick reads; nothing was changed" ] \
		|| fail "${command%% *} over the limit said: $(cat "$WORK/err")"
	cmp -s "$WORK/nearly" "$WORK/limit/Halvorn.Tarnwick" || fail "${command%% *} over the limit changed the rules"
	[ "$(find "$WORK/limit" -name '*.tmp' | wc -l)" = 0 ] || fail "${command%% *} left a temporary file"
	XDG_CONFIG_HOME="$WORK/limit" "$TR" list >/dev/null || fail "the rules cannot be read after ${command%% *}"
done
echo ok
