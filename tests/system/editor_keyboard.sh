# The editor driven from the keyboard, as a person would: Return and Space on
# the push buttons, the check boxes and the text fields, and a focus moved by
# Tab into a row scrolled out of sight, which scrolls it into view.
. "$(dirname "$0")/lib/common.bash"
. "$(dirname "$0")/lib/display.bash"
start_display

saved() { "$TW_SETTINGS_TOOL" print >"$WORK/saved" 2>&1 || fail "cannot read the settings"; }
expect_saved() { saved; grep -qF -- "$1" "$WORK/saved" || fail "saved settings lack '$1': $(cat "$WORK/saved")"; }
has_saved() { "$TW_SETTINGS_TOOL" print 2>/dev/null | grep -qF -- "$1"; }
wait_saved() { wait_for has_saved "$1"; }
keep() { cp "$settings" "$WORK/kept"; }
expect_unsaved() { cmp -s "$settings" "$WORK/kept" || fail "$1 saved the rules: $(saved; cat "$WORK/saved")"; }
row_y() { echo $((20 + 20 * $1 + 10)); }
keys() { for key in "$@"; do xdotool key "$key"; settle; done; }
tabs() { local _; for _ in $(seq 1 "$2"); do xdotool key "$1"; settle; done; }

rules A /t/a /l/a "" 0
settings=$(find "$XDG_CONFIG_HOME" -name Halvorn.Tarnwick)
[ -f "$settings" ] || fail "cannot find the rules file under $XDG_CONFIG_HOME"

# The focus order is the order on screen: each row's four fields and two
# boxes, row by row, then "About", "Add to UserBootscript" and "New".
rules A /t/a /l/a "" 0 B /t/b /l/b "" 0
start_editor
expect_geometry "100,100,801,101"
keep

# Tab to "New", then Return: a row more, the window 20 pixels taller, and
# nothing saved, as for a click.
click 600 "$(row_y 1)"
tabs Tab 5
keys Return
expect_geometry "100,100,801,121"
expect_unsaved "Return on New"
# Space presses it too.
keys space
expect_geometry "100,100,801,141"
expect_unsaved "Space on New"

# Return on a delete box deletes nothing; Space then ticks that very box,
# which deletes its row and saves.
click 600 "$(row_y 0)"
tabs Tab 2
keys Return
expect_geometry "100,100,801,141"
expect_unsaved "Return on a delete box"
keys space
wait_saved 'vol[0] = string("B"'
expect_geometry "100,100,801,121"
# The focus is on the delete box of the row that took the deleted row's
# place: one step back is that row's active box.
keys shift+Tab space
wait_saved 'active[0] = bool(true)'

# Return in a text field neither saves nor moves the focus: what is typed
# after it lands in the same field.
keep
click 50 "$(row_y 0)"
keys End
xdotool type --delay 5 "x"
keys Return
xdotool type --delay 5 "y"
settle
expect_unsaved "Return in a text field"

# Return on a focused "About" opens the box, and Return presses its button.
click 600 "$(row_y 2)"
tabs Tab 3
keys Return
about=$(other_window)
[ -n "$about" ] || fail "Return on About opened no box"
settle
keys Return
no_other_window || fail "Return did not press the about box's button"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
expect_saved 'vol[0] = string("Bxy"'
expect_saved 'vol[1] = string(""'

# Six rows in a window that shows two and a half (50 of their 120 pixels):
# the scroll bar goes from 0 to 70.
rules R0 /t/0 /l/0 "" 0 R1 /t/1 /l/1 "" 0 R2 /t/2 /l/2 "" 0 R3 /t/3 /l/3 "" 0 \
	R4 /t/4 /l/4 "" 0 R5 /t/5 /l/5 "" 0
start_editor
xdotool windowsize "$WINDOW" 801 111
settle
expect_geometry "100,100,801,111"
keep

# Tab from row 0 on into row 2, of which 10 pixels show: the view scrolls by
# one row, before anything is typed, and saves nothing.
click 600 "$(row_y 0)"
tabs Tab 9
expect_unsaved "Scrolling to the focus"
xdotool type --delay 5 "Seen it all"
settle
screenshot editor_focus_scrolled
# Row 2 is now the second row in view, with the typed text in its volume
# field, reaching further right than the short names of the other rows.
dark=$(convert "$SHOT" -crop "55x16+$((100 + 35))+$((100 + 20 + 20 + 2))" -colorspace gray \
	-threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:)
[ "$dark" -gt 20 ] || fail "the typed text is not in sight ($dark dark pixels)"

# Back up to row 0's delete box: the view scrolls back to the top. A tick of
# the active box then saves, with the scroll bar where the focus put it.
tabs shift+Tab 8
keys space
wait_saved 'active[0] = bool(true)'
expect_saved 'scrollbar = float(0.0'
expect_saved 'vol[2] = string("Seen it all"'

# Backwards past the buttons into the last row: the smallest scroll that
# shows it would be four rows, 80 pixels, which the range clamps to 70.
tabs shift+Tab 8
tabs shift+Tab 2
xdotool type --delay 5 "Bottom"
settle
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
expect_saved 'scrollbar = float(70.0'
expect_saved 'launch[5] = string("Bottom"'
echo PASS
