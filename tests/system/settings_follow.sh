# The agent follows its settings file by name: a file created only after
# start-up, replaced by rename, or deleted and written again takes effect,
# each change once; and the settings directory is followed by its name too.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
make_volume ext4 TWFOLLOW follow
# No settings directory at all at start-up: the agent makes none, says
# nothing, and manages once the first save has made one.
start_agent -background
[ ! -e "$XDG_CONFIG_HOME" ] || fail "the agent made the settings directory"

rules TWFOLLOW "$WORK/mnt/follow" "$L/first" "" 1
[ "$(stat -c %a "$XDG_CONFIG_HOME")" = 700 ] || fail "the settings directory is not 0700"
wait_for test -L "$L/first"
wait_idle "$AGENT"
[ ! -s "$WORK/err" ] || fail "the agent said: $(cat "$WORK/err")"

# What the agent printed since the mark. (Its output file is never emptied
# under it: it writes on at its own offset.)
mark() { MARK=$(stat -c %s "$WORK/out"); }
printed_since_mark() { [ "$(stat -c %s "$WORK/out")" -gt "$MARK" ]; }
expect_since_mark() {
	local actual
	actual=$(tail -c +$((MARK + 1)) "$WORK/out")
	[ "$actual" = "$1" ] || fail "$2; printed: $(printf '%s' "$actual" | cat -A)"
}
reapplied() {
	printf "volume: TWFOLLOW\nSYMLINK REMOVED at '%s'\nBEntry path: %s\nSYMLINK:\nfrom '%s'\nto '%s'\n" \
		"$1" "$1" "$2" "$WORK/mnt/follow"
}

# An atomic save, as the editor and tarnwick-rules make it, is one re-apply.
mark
rules TWFOLLOW "$WORK/mnt/follow" "$L/first" "" 1
wait_for printed_since_mark
wait_idle "$AGENT"
expect_since_mark "$(reapplied "$L/first" "$L/first")" "an atomic save is not one re-apply"

# Replaced by rename, as editors and sync tools do.
cp "$XDG_CONFIG_HOME/Halvorn.Tarnwick" "$WORK/saved"
rules TWFOLLOW "$WORK/mnt/follow" "$L/second" "" 1
wait_for test -L "$L/second"
expect_no_link "$L/first"
cp "$WORK/saved" "$XDG_CONFIG_HOME/.incoming"
mv "$XDG_CONFIG_HOME/.incoming" "$XDG_CONFIG_HOME/Halvorn.Tarnwick"
wait_for test -L "$L/first"
expect_no_link "$L/second"

# Rewritten in place.
wait_idle "$AGENT"
: >"$WORK/out"
cat "$WORK/saved" >"$XDG_CONFIG_HOME/Halvorn.Tarnwick"
wait_for grep -q "^SYMLINK:" "$WORK/out"
wait_idle "$AGENT"

# Deleted: the links are made again, once, from the rules still held; then
# written again from scratch.
mark
rm "$XDG_CONFIG_HOME/Halvorn.Tarnwick"
wait_for printed_since_mark
wait_idle "$AGENT"
expect_since_mark "$(reapplied "$L/first" "$L/first")" "a deletion is not one re-apply"
expect_link "$L/first" "$WORK/mnt/follow"
rules TWFOLLOW "$WORK/mnt/follow" "$L/third" "" 1
wait_for test -L "$L/third"
expect_no_link "$L/first"

# The settings directory moved aside and a new one made in its place: the
# new one is followed, the old one no longer.
wait_idle "$AGENT"
mv "$XDG_CONFIG_HOME" "$WORK/config.aside"
mkdir -m 700 "$XDG_CONFIG_HOME"
wait_idle "$AGENT"
rules TWFOLLOW "$WORK/mnt/follow" "$L/fourth" "" 1
wait_for test -L "$L/fourth"
expect_no_link "$L/third"
wait_idle "$AGENT"
mark
XDG_CONFIG_HOME="$WORK/config.aside" rules TWFOLLOW "$WORK/mnt/follow" "$L/fifth" "" 1
wait_idle "$AGENT"
expect_since_mark "" "a save in the directory moved aside was applied"

stop_agent INT
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGINT"
expect_no_link "$L/fourth"
echo ok
