# The editor's commands on the real window: what ticking, deleting, "New",
# typing and closing save, the about box, Escape, and the X server going away.
. "$(dirname "$0")/lib/common.bash"
. "$(dirname "$0")/lib/display.bash"
start_display

saved() { "$TW_SETTINGS_TOOL" print >"$WORK/saved" 2>&1 || fail "cannot read the settings"; }
expect_saved() { saved; grep -qF -- "$1" "$WORK/saved" || fail "saved settings lack '$1': $(cat "$WORK/saved")"; }
expect_not_saved() { saved; ! grep -qF -- "$1" "$WORK/saved" || fail "saved settings hold '$1': $(cat "$WORK/saved")"; }
# Row r's controls and the buttons, in window coordinates; the buttons strip
# is the bottom 40 pixels.
row_y() { echo $((20 + 20 * $1 + 10)); }
button_y() { geometry; echo $((H - 20)); }
wait_saved() { wait_for grep -qF -- "$1" <("$TW_SETTINGS_TOOL" print 2>/dev/null); }

# Ticking an active box saves at once.
rules Data /t/a /l/a "" 0 Music /t/b /l/b "" 0
start_editor
click 737 "$(row_y 1)"
wait_saved 'active[1] = bool(true)'
expect_saved 'active[0] = bool(false)'

# Ticking a delete box removes the row and saves the rest.
click 777 "$(row_y 0)"
wait_saved 'vol = string("Music"'
expect_not_saved '"Data"'
expect_geometry "100,100,801,81"

# "New" adds an empty row below the last one and saves nothing yet.
click 748 "$(button_y)"
expect_geometry "100,100,801,101"
screenshot editor_new_row
expect_pixel $((100 + 90)) $((100 + $(row_y 1))) FFFFFF "the new row's volume field"
saved
[ "$(grep -c 'vol' "$WORK/saved")" = 1 ] || fail "New saved a row: $(cat "$WORK/saved")"

# Escape does not close the window.
click 50 "$(row_y 0)"
xdotool key Escape
settle
kill -0 "$AGENT" 2>/dev/null || fail "Escape ended the program"
xdotool search --onlyvisible --name '^Tarnwick$' >/dev/null || fail "Escape closed the window"

# The about box: modal, with its text, closed by its one button.
click 35 "$(button_y)"
about=$(other_window)
[ -n "$about" ] || fail "no about box appeared"
settle
[ "$(xdotool getwindowname "$about")" = "" ] || fail "the about box has a title: $(xdotool getwindowname "$about")"
screenshot editor_about_box
geometry "$about"
# Dark text on the light box: its first line is drawn near the top.
dark=$(convert "$SHOT" -crop "$((W - 70))x20+$((X + 60))+$((Y + 10))" -colorspace gray \
	-threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:)
[ "$dark" -gt 40 ] || fail "the about box shows no text ($dark dark pixels)"
# "Yeah?" is its only button, at the bottom right.
xdotool mousemove --window "$about" $((W - 12 - 37)) $((H - 12 - 12)) click 1
settle
no_other_window || fail "the about box stayed open after Yeah?"
kill -0 "$AGENT" 2>/dev/null || fail "the program ended with the about box"

# Typing a link path and closing the window: saved on the way out, exit 0.
click 490 "$(row_y 0)"
xdotool key ctrl+a
xdotool type --delay 5 "/typed/link path"
settle
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS after its window closed"
expect_saved 'link[0] = string("/typed/link path"'
expect_saved 'vol[1] = string(""'

# Saving with no rows keeps only the frame and the scroll offset; the next
# start shows one empty row again.
rules Only /t /l "" 1
start_editor
click 777 "$(row_y 0)"
expect_geometry "100,100,801,61"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
saved
[ "$(grep -c ' = ' "$WORK/saved")" = 2 ] || fail "more than winrect and scrollbar: $(cat "$WORK/saved")"
expect_saved winrect
expect_saved scrollbar
start_editor
expect_geometry "100,100,801,81"

# The X server goes away while the editor is open: the rules are saved, the
# program ends normally.
click 50 "$(row_y 0)"
xdotool type --delay 5 "Lost"
settle
if [ -z "$XVFB_PID" ]; then
	close_window
	wait_exit
	skip "the display is not this test's own, so it cannot be stopped"
fi
stop_display
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS when the X server went away"
expect_saved 'vol = string("Lost"'
grep -q "lost the connection to the X server" "$WORK/err" \
	|| fail "nothing said the X server went away: $(cat "$WORK/err")"
echo PASS
