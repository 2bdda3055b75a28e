# The real editor window under X: where it opens, where its headings, rows and
# buttons are, what resizing can do to it, and that the scroll bar follows.
# A screenshot of each state goes to $TW_BUILD_DIR/screenshots/.
. "$(dirname "$0")/lib/common.bash"
. "$(dirname "$0")/lib/display.bash"

# Without a display the editor cannot open: one line on standard error, exit
# status 1, before anything else happens.
for display in "" ":4711"; do
	STATUS=0
	if [ -z "$display" ]; then
		env -u DISPLAY "$TARNWICK" >"$WORK/out" 2>"$WORK/err" || STATUS=$?
	else
		DISPLAY=$display "$TARNWICK" >"$WORK/out" 2>"$WORK/err" || STATUS=$?
	fi
	[ "$STATUS" = 1 ] || fail "exit status $STATUS without a display '$display', expected 1"
	[ "$(wc -l <"$WORK/err")" = 1 ] || fail "not one line on standard error: $(cat "$WORK/err")"
	grep -q "display" "$WORK/err" || fail "the line does not say what is missing: $(cat "$WORK/err")"
	[ ! -s "$WORK/out" ] || fail "output without a display: $(cat "$WORK/out")"
done

start_display

rules Data /mnt/data /l/data "" 1 Music /mnt/music /l/music "" 0 Work /mnt/work /l/work "" 1

start_editor
# The frame (100, 100, 900, 220) includes its edges: 801 by 121 pixels.
expect_geometry "100,100,801,121"
screenshot editor_three_rows

# The window carries the program's icons, for task bars and window lists.
xprop -id "$WINDOW" _NET_WM_ICON >"$WORK/icon" 2>&1 || fail "xprop failed: $(cat "$WORK/icon")"
for size in 16 32; do
	grep -q "Icon ($size x $size)" "$WORK/icon" \
		|| fail "no $size-pixel icon in _NET_WM_ICON: $(head -3 "$WORK/icon")"
done

# Where the layout puts things, read back from the screen: the panels are
# grey, the text fields white inside, one row every 20 pixels from y = 20,
# and the buttons strip below the last row.
grey=D8D8D8
expect_pixel 105 105 $grey "headings strip"
for row in 0 1 2; do
	y=$((100 + 20 + 20 * row + 10))
	# Near the right end of each field, past its short text.
	for x in 90 290 490 690; do
		expect_pixel $((100 + x)) $y FFFFFF "text field of row $row at x=$x"
	done
	expect_pixel $((100 + 710)) $y $grey "gap before the active box of row $row"
done
expect_pixel $((100 + 400)) $((100 + 95)) $grey "buttons strip below the rows"
expect_pixel $((100 + 400)) $((100 + 119)) $grey "buttons strip at the bottom"

# Resizing cannot make it wider, narrower, or taller than its rows need.
for size in "1000 121" "600 121" "801 400"; do
	# shellcheck disable=SC2086 # SIZE is "WIDTH HEIGHT", two arguments
	xdotool windowsize "$WINDOW" $size
	settle
	expect_geometry "100,100,801,121"
done
# Shorter is allowed, down to the headings and the buttons.
xdotool windowsize "$WINDOW" 801 81
settle
expect_geometry "100,100,801,81"
screenshot editor_one_row_visible
expect_pixel $((100 + 50)) $((100 + 30)) FFFFFF "the first row still shows"
expect_pixel $((100 + 50)) $((100 + 50)) $grey "the buttons strip covers the rest"
xdotool windowsize "$WINDOW" 801 20
settle
expect_geometry "100,100,801,61"

# The scroll bar follows: with one of three rows in view there are 40 pixels
# to scroll, which its down arrow walks through; with all rows in view it has
# nothing to scroll.
xdotool windowsize "$WINDOW" 801 81
settle
for _ in 1 2 3 4 5 6; do click 792 38; done
screenshot editor_scrolled
xdotool windowmove "$WINDOW" 240 130
settle
expect_geometry "240,130,801,81"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS after its window closed"
"$TW_SETTINGS_TOOL" print >"$WORK/saved" || fail "cannot read the saved settings"
grep -q 'scrollbar.*40' "$WORK/saved" || fail "the scroll offset was not 40: $(cat "$WORK/saved")"
grep -q 'winrect.*240.*130.*1040.*210' "$WORK/saved" \
	|| fail "the frame was not saved as moved and resized: $(cat "$WORK/saved")"

# The next start opens where the window was left, at the height of its rows.
start_editor
expect_geometry "240,130,801,121"
screenshot editor_reopened
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
echo "PASS"
