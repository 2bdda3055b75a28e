# A save that fails on the real window: after a tick or a delete a box says
# so, with the reason and one "OK" button, and the rules in force stay as they
# were; the save made as the window closes or the program is stopped only
# writes its line on standard error, so that nothing holds up the quit.
# Needs root: the settings directory is made read-only with a read-only bind
# mount (root ignores mode bits) and a real volume is linked, both in a
# private mount namespace.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

make_volume ext4 TWSave save
link="$WORK/links/save"
rules TWSave "$WORK/mnt/save" "$link" "" 1 Other /t/o /l/o "" 0
cp "$XDG_CONFIG_HOME/Halvorn.Tarnwick" "$WORK/rules.before"

row_y() { echo $((20 + 20 * $1 + 10)); }
read_only() { mount --bind -o ro "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME" || fail "cannot make the settings directory read-only"; }
writable() { umount "$XDG_CONFIG_HOME" || fail "cannot make the settings directory writable again"; }

# expect_alert NAME: an alert is on screen within 4 s, with no title, text on
# it, and one button at its bottom right; pressing that button closes it and
# leaves the program running. The screenshot is NAME.
expect_alert() {
	local alert
	alert=$(other_window)
	[ -n "$alert" ] || fail "no alert appeared ($1)"
	settle
	[ "$(xdotool getwindowname "$alert")" = "" ] || fail "the alert has a title: $(xdotool getwindowname "$alert")"
	screenshot "$1"
	geometry "$alert"
	local ax=$X ay=$Y aw=$W ah=$H
	# Two lines of dark text on the light box, beside the icon: the heading
	# and the reason.
	local dark
	dark=$(convert "$SHOT" -crop "$((aw - 70))x40+$((ax + 60))+$((ay + 10))" -colorspace gray \
		-threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:)
	[ "$dark" -gt 150 ] || fail "the alert shows too little text ($dark dark pixels, $1)"
	# Only one button: the bottom strip left of the bottom right button is
	# the box's own grey.
	local left
	left=$(convert "$SHOT" -crop "$((aw - 120))x20+$((ax + 10))+$((ay + ah - 32))" -colorspace gray \
		-threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:)
	[ "$left" = 0 ] || fail "the alert has more than one button ($left dark pixels left of OK, $1)"
	xdotool mousemove --window "$alert" $((aw - 12 - 37)) $((ah - 12 - 12)) click 1
	settle
	no_other_window || fail "the alert stayed open after its button ($1)"
	kill -0 "$AGENT" 2>/dev/null || fail "the program ended with the alert ($1)"
}

start_editor
wait_for test -L "$link"
read_only

# Unticking the rule's box: the save fails, the box says so, the file and the
# link stay as they were.
click 737 "$(row_y 0)"
expect_alert save_failed_tick
grep -q "could not save the rules to $XDG_CONFIG_HOME/Halvorn.Tarnwick: Read-only file system" "$WORK/err" \
	|| fail "no line on standard error: $(cat "$WORK/err")"
cmp -s "$XDG_CONFIG_HOME/Halvorn.Tarnwick" "$WORK/rules.before" || fail "the settings file changed"
expect_link "$link" "$WORK/mnt/save"

# The text: the heading, then the reason, as the user sees them.
if command -v tesseract >/dev/null; then
	convert "$SHOT" -crop "${W}x${H}+$X+$Y" -resize 300% "$WORK/alert.png"
	tesseract "$WORK/alert.png" - 2>/dev/null | tr -s ' \n' ' ' >"$WORK/alert.txt"
	grep -q "Could not save the rules" "$WORK/alert.txt" || fail "the alert reads: $(cat "$WORK/alert.txt")"
	grep -q "Read-only file system" "$WORK/alert.txt" || fail "the alert reads: $(cat "$WORK/alert.txt")"
fi

# A delete: the row goes from the window, the save fails, the box says so.
click 777 "$(row_y 1)"
expect_alert save_failed_delete
cmp -s "$XDG_CONFIG_HOME/Halvorn.Tarnwick" "$WORK/rules.before" || fail "the settings file changed"
[ "$(grep -c "could not save the rules" "$WORK/err")" = 2 ] || fail "standard error: $(cat "$WORK/err")"
# Once each box was closed the window showed the file again: the box ticked
# as in the file, the deleted row back.
screenshot save_failed_after
geometry
expect_pixel $((X + 728)) $((Y + $(row_y 1))) FFFFFF "the deleted row's active box is back"

# Once the directory is writable again, the next tick saves what the window
# shows: the rule unticked (it was shown ticked again), the other row kept;
# the link goes.
writable
click 737 "$(row_y 0)"
[ -z "$(other_windows)" ] || fail "an alert appeared for a save that worked"
"$TW_SETTINGS_TOOL" print >"$WORK/saved" 2>&1
grep -qF 'active[0] = bool(false)' "$WORK/saved" || fail "saved: $(cat "$WORK/saved")"
grep -qF '"Other"' "$WORK/saved" || fail "the row whose delete failed was not saved: $(cat "$WORK/saved")"
wait_for test ! -L "$link"

# Closing the window with a save that fails: no box, the line on standard
# error, the program ends with status 0 and its links removed.
click 737 "$(row_y 0)"
wait_for test -L "$link"
read_only
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
expect_no_link "$link"
[ "$(grep -c "could not save the rules" "$WORK/err")" = 3 ] || fail "standard error: $(cat "$WORK/err")"
writable

# The same for a stop from outside.
start_editor
wait_for test -L "$link"
read_only
kill -TERM "$AGENT"
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS on SIGTERM"
expect_no_link "$link"
grep -q "could not save the rules" "$WORK/err" || fail "standard error: $(cat "$WORK/err")"
writable

# A stop from outside while the box is open: the box closes unpressed and the
# program ends as for the window, links removed.
start_editor
wait_for test -L "$link"
read_only
click 737 "$(row_y 0)"
[ -n "$(other_window)" ] || fail "no alert appeared before the stop"
kill -TERM "$AGENT"
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS on SIGTERM with the box open"
expect_no_link "$link"
writable
echo PASS
