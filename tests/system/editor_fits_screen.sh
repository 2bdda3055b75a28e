# The editor with more rules than the screen has room for, under a window
# manager (openbox) with a panel's strut: the whole window, frame included,
# stays within the work area of the screen, and the scroll bar reaches every
# row; at 192 dpi too. A saved position off every screen (a monitor that is
# gone) opens on the screen, and "winrect" keeps the saved position until the
# user moves the window.
. "$(dirname "$0")/lib/common.bash"
XVFB_SCREEN=1280x1024x24
. "$(dirname "$0")/lib/display.bash"
start_display
[ -n "$XVFB_PID" ] || skip "runs a window manager on its display, which is not this test's own"
command -v openbox >/dev/null || skip "needs openbox (scripts/install-deps.sh installs it)"
command -v xprop >/dev/null || skip "needs xprop to read the frame's extents"

# A window manager with a panel 40 pixels high at the bottom: a window of
# its own that reserves the strip (_NET_WM_STRUT_PARTIAL).
cc -o "$WORK/panel" -x c - -lX11 <<'EOF' || skip "cannot build the panel helper"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
int main(void)
{
	Display* d = XOpenDisplay(NULL);
	if (d == NULL)
		return 1;
	int height = DisplayHeight(d, 0);
	Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, height - 40,
		DisplayWidth(d, 0), 40, 0, 0, 0);
	long type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
	XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
		PropModeReplace, (unsigned char*)&type, 1);
	long strut[12] = {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, DisplayWidth(d, 0) - 1};
	XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
		PropModeReplace, (unsigned char*)strut, 12);
	XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
		PropModeReplace, (unsigned char*)strut, 4);
	XSizeHints hints = {0};
	hints.flags = USPosition | PPosition;
	hints.x = 0;
	hints.y = height - 40;
	XSetWMNormalHints(d, w, &hints);
	XMapWindow(d, w);
	XFlush(d);
	pause();
	return 0;
}
EOF
workarea_height() { xprop -root _NET_WORKAREA | sed 's/.*= *//' | cut -d, -f4 | tr -d ' '; }
has_panel() { [ "$(workarea_height)" = $(($(xdotool getdisplaygeometry | cut -d' ' -f2) - 40)) ]; }
has_window_manager() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
# desktop: openbox and the panel on the display.
desktop() {
	openbox --config-file /dev/null >"$WORK/openbox.log" 2>&1 &
	AGENT_PIDS="$AGENT_PIDS $!"
	wait_for has_window_manager
	"$WORK/panel" &
	AGENT_PIDS="$AGENT_PIDS $!"
	wait_for has_panel
}
desktop

# numbered N: N rules, R0 to R(N-1).
numbered() {
	local i args=()
	for i in $(seq 0 $(($1 - 1))); do args+=("R$i" "/t/$i" "/l/$i" "" 0); done
	rules "${args[@]}"
}
# frame: sets L R T B, the window manager's frame around the editor.
frame() {
	local extents
	extents=$(xprop -id "$WINDOW" _NET_FRAME_EXTENTS | sed 's/.*= *//' | tr -d ' ')
	L="" R="" T="" B=""
	IFS=, read -r L R T B <<<"$extents"
	[ -n "$B" ]
}
# absolute: X, Y, W and H of the window's content on the screen (xdotool adds
# the frame's offset once more for a framed window).
absolute() {
	local info
	info=$(xwininfo -id "$WINDOW")
	X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
	Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
	W=$(sed -n 's/.*Width: *//p' <<<"$info")
	H=$(sed -n 's/.*Height: *//p' <<<"$info")
}
# expect_on_screen: the window and its frame lie within the work area
# (0, 0, the display's width, its height less the panel's 40).
on_screen() {
	absolute
	frame || return 1
	read -r SCREEN_W SCREEN_H <<<"$(xdotool getdisplaygeometry)"
	[ $((X - L)) -ge 0 ] && [ $((Y - T)) -ge 0 ] \
		&& [ $((Y + H + B)) -le $((SCREEN_H - 40)) ] && [ $((X + W + R)) -le "$SCREEN_W" ]
}
# The window manager frames and places the window in its own time: the
# window may take a moment to settle where it fits.
expect_on_screen() {
	local tries=0
	settle
	until on_screen; do
		tries=$((tries + 1))
		[ $tries -lt 250 ] \
			|| fail "$1: the window at $X,$Y ${W}x$H with frame $L,$R,$T,$B leaves the work area"
		sleep 0.02
	done
	settle
}
# scroll_to_bottom SCALE: the wheel over the rows, far enough for any of these.
scroll_to_bottom() {
	xdotool mousemove --window "$WINDOW" $((400 * $1)) $((100 * $1))
	xdotool click --repeat 40 --delay 1 5
	settle
}

# 50 rules at 96 dpi: the window would be 1061 high.
numbered 50
start_editor
expect_on_screen "50 rules"
screenshot editor_50_rules
scroll_to_bottom 1
absolute
screenshot editor_50_rules_bottom
# The last row shows right above the buttons strip: a click on the active box
# there ticks rule 50.
xdotool mousemove --window "$WINDOW" 737 $((H - 40 - 10)) click 1
settle
"$TW_SETTINGS_TOOL" print | grep -qF 'active[49] = bool(true)' \
	|| fail "the last row is not in reach at the bottom of the scroll"
# Maximizing it keeps it within the work area too.
wmctrl -i -r "$WINDOW" -b add,maximized_vert || fail "wmctrl cannot maximize the window"
expect_on_screen "50 rules, maximized"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"

# 29 rules at 192 dpi, on a display of 1920 by 1080 (twice 800 is wider than
# 1280): 1282 pixels high without the fit.
stop_display
unset DISPLAY; rm -f "$WORK/display"
XVFB_SCREEN=1920x1080x24 start_display
desktop
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	192"
numbered 29
start_editor
expect_on_screen "29 rules at 192 dpi"
[ "$W" = 1602 ] || fail "at 192 dpi the window is $W pixels wide, not 1602"
screenshot editor_29_rules_192dpi
close_window
wait_exit
xprop -root -remove RESOURCE_MANAGER
stop_display
unset DISPLAY; rm -f "$WORK/display"
XVFB_SCREEN=1280x1024x24 start_display
desktop

# A saved position off every screen: the window opens on the screen, and the
# saved position stays until the user moves the window.
numbered 3
"$TW_SETTINGS_TOOL" print >"$WORK/before"
grep -q 'winrect = BRect(l:100.0, t:100.0' "$WORK/before" || fail "the rules tool wrote no winrect: $(cat "$WORK/before")"
python3 - "$XDG_CONFIG_HOME/Halvorn.Tarnwick" <<'EOF' || fail "cannot move the saved frame"
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.find(b"winrect")
# The rectangle follows the name, its type, its count and its size: four floats.
at = data.find(struct.pack("<4f", 100, 100, 900, 580), at)
assert at > 0
data[at:at + 16] = struct.pack("<4f", 3000, 2000, 3800, 2480)
open(path, "wb").write(bytes(data))
EOF
start_editor
expect_on_screen "a position off every screen"
click 737 30
"$TW_SETTINGS_TOOL" print | grep -q 'winrect = BRect(l:3000.0, t:2000.0' \
	|| fail "the saved position was rewritten: $("$TW_SETTINGS_TOOL" print | grep winrect)"
xdotool windowmove "$WINDOW" 200 150
settle
click 737 30
"$TW_SETTINGS_TOOL" print | grep -q 'winrect = BRect(l:200.0, t:150.0' \
	|| fail "the position the user gave was not saved: $("$TW_SETTINGS_TOOL" print | grep winrect)"
close_window
wait_exit
echo PASS
