# The editor on screens of higher density: the window is scaled by GDK_SCALE
# when it is set, else by Xft.dpi from the X resources over 96, never by both;
# every edge is rounded to the nearest pixel; the program's own coordinates,
# the saved frame among them, stay what they are at 96 dpi.
. "$(dirname "$0")/lib/common.bash"
# Room for the window at twice its size.
XVFB_SCREEN=2400x1200x24
. "$(dirname "$0")/lib/display.bash"
start_display
[ -n "$XVFB_PID" ] || skip "sets the X resources of its display, which is not this test's own"

# resources TEXT: the X resources of the display, as xrdb would set them;
# none when TEXT is empty.
resources() {
	if [ -z "$1" ]; then
		xprop -root -remove RESOURCE_MANAGER
	elif command -v xrdb >/dev/null; then
		echo "$1" | xrdb -load -nocpp -
	else
		xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$1"
	fi
}
saved() { "$TW_SETTINGS_TOOL" print >"$WORK/saved" 2>&1 || fail "cannot read the settings"; }
# dark_box X Y W H: width and height of what is drawn dark in that part of
# the last screenshot.
dark_box() {
	convert "$SHOT" -crop "$3x$4+$1+$2" +repage -colorspace gray -threshold 50% \
		-format '%@' info: | sed 's/^\([0-9]*\)x\([0-9]*\)+.*/\1 \2/'
}

rules Data /mnt/data /l/data "" 1 Music /mnt/music /l/music "" 0 Work /mnt/work /l/work "" 1

# GDK_SCALE, the resources, and where the window (100, 100, 900, 220) goes.
while read -r gdk dpi expected; do
	[ "$gdk" = - ] && gdk=""
	if [ "$dpi" = - ]; then resources ""; else resources "Xft.dpi:	$dpi"; fi
	if [ -n "$gdk" ]; then export GDK_SCALE=$gdk; else unset GDK_SCALE; fi
	start_editor
	expect_geometry "$expected"
	name="gdk${gdk:-none}_dpi$dpi"
	screenshot "editor_$name"
	cp "$SHOT" "$WORK/$name.png"
	close_window
	wait_exit
	[ "$STATUS" = 0 ] || fail "the program exited with $STATUS (GDK_SCALE '$gdk', Xft.dpi $dpi)"
	saved
	grep -q 'winrect = BRect(l:100.0, t:100.0, r:900.0, b:220.0)' "$WORK/saved" \
		|| fail "the frame was saved in pixels (GDK_SCALE '$gdk', Xft.dpi $dpi): $(grep winrect "$WORK/saved")"
done <<'CASES'
- - 100,100,801,121
- 96 100,100,801,121
- 192 200,200,1602,242
- 144 150,150,1202,182
2 192 200,200,1602,242
1 192 100,100,801,121
2 - 200,200,1602,242
- 48 50,50,401,61
CASES
unset GDK_SCALE

# At 192 dpi the text and the controls are twice the size: the heading
# "Volume" and the first row's unticked delete box, measured in the
# screenshots.
SHOT="$WORK/gdknone_dpi96.png"
read -r heading_w heading_h < <(dark_box $((100 + 0)) $((100 + 0)) 100 20)
read -r box_w box_h < <(dark_box $((100 + 756)) $((100 + 40)) 28 20)
SHOT="$WORK/gdknone_dpi192.png"
read -r heading2_w heading2_h < <(dark_box $((200 + 0)) $((200 + 0)) 200 40)
read -r box2_w box2_h < <(dark_box $((200 + 1512)) $((200 + 80)) 56 40)
twice() {
	# Within a pixel or two of twice, as fonts are hinted at each size.
	[ $(($2 - 2 * $1)) -ge -3 ] && [ $(($2 - 2 * $1)) -le 3 ] \
		|| fail "$3 is $1 pixels at 96 dpi and $2 at 192 dpi, not twice"
}
[ "$heading_h" -ge 8 ] || fail "no heading found at 96 dpi ($heading_w x $heading_h)"
twice "$heading_h" "$heading2_h" "the height of the heading"
twice "$heading_w" "$heading2_w" "the width of the heading"
[ "$box_w" -ge 8 ] || fail "no check box found at 96 dpi ($box_w x $box_h)"
twice "$box_w" "$box2_w" "the width of a check box"
twice "$box_h" "$box2_h" "the height of a check box"

# Moved by the user at 192 dpi: the frame saved is in the program's
# coordinates.
resources "Xft.dpi:	192"
start_editor
xdotool windowmove "$WINDOW" 480 300
settle
expect_geometry "480,300,1602,242"
close_window
wait_exit
saved
grep -q 'winrect = BRect(l:240.0, t:150.0, r:1040.0, b:270.0)' "$WORK/saved" \
	|| fail "the moved frame was not saved in coordinates: $(grep winrect "$WORK/saved")"
echo PASS
