# Helpers for the tests of the real window: an X server of the test's own
# (unless DISPLAY names one), finding the program's window, reading its
# geometry and pixels, and closing it like a window manager would.
# Source after common.bash.

LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SHOTS="${TW_BUILD_DIR:-$WORK}/screenshots"
XVFB_PID=""

need_display_tools() {
	command -v xdotool >/dev/null || skip "needs xdotool to drive the window"
	command -v convert >/dev/null || skip "needs imagemagick (import, convert) for screenshots"
	command -v import >/dev/null || skip "needs imagemagick (import, convert) for screenshots"
	command -v cc >/dev/null || skip "needs a C compiler for the window-closing helper"
	cc -o "$WORK/wm_close" "$LIB_DIR/wm_close.c" -lX11 2>"$WORK/cc.err" \
		|| skip "cannot build the window-closing helper: $(head -1 "$WORK/cc.err")"
}

# start_display: starts Xvfb on a free display number when DISPLAY is unset,
# with a screen of XVFB_SCREEN (width x height x depth) when that is set.
start_display() {
	need_display_tools
	if [ -n "${DISPLAY:-}" ]; then
		return 0
	fi
	command -v Xvfb >/dev/null || skip "needs Xvfb for a display (DISPLAY is unset)"
	# Xvfb picks a free display number itself and tells it, so that tests
	# running side by side never share a server. Without -noreset the server
	# resets when its last client leaves, and refuses a connection made
	# during the reset: the program's, right after the check below.
	Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
	XVFB_PID=$!
	local tries=0
	until [ -s "$WORK/display" ] && grep -q '^[0-9]' "$WORK/display"; do
		tries=$((tries + 1))
		kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
		[ $tries -lt 500 ] || fail "Xvfb did not come up"
		sleep 0.02
	done
	DISPLAY=":$(head -1 "$WORK/display")"
	export DISPLAY
	tries=0
	until xdotool getdisplaygeometry >/dev/null 2>&1; do
		tries=$((tries + 1))
		[ $tries -lt 500 ] || fail "Xvfb at $DISPLAY does not answer"
		sleep 0.02
	done
}

stop_display() {
	if [ -n "$XVFB_PID" ]; then
		kill "$XVFB_PID" 2>/dev/null
		wait "$XVFB_PID" 2>/dev/null
		XVFB_PID=""
	fi
}

display_cleanup() {
	stop_display
	cleanup
}
trap display_cleanup EXIT

# start_editor: runs the program with its editor; AGENT is its pid and WINDOW
# its window's id once the window is on screen.
start_editor() {
	"$TARNWICK" "$@" >"$WORK/out" 2>"$WORK/err" &
	AGENT=$!
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	WINDOW=""
	local tries=0
	while [ -z "$WINDOW" ]; do
		kill -0 "$AGENT" 2>/dev/null || fail "the program ended before its window opened: $(cat "$WORK/err")"
		WINDOW=$(xdotool search --onlyvisible --name '^Tarnwick$' 2>/dev/null | head -1)
		tries=$((tries + 1))
		[ $tries -lt 500 ] || fail "no editor window appeared"
		[ -n "$WINDOW" ] || sleep 0.02
	done
	settle
}

# settle: waits until every thread of the program sleeps (the agent in
# epoll_wait, the window in FLTK's select), so that what was sent is handled.
settle() {
	idle_wait "$AGENT" 500 "$IDLE_THREAD" all && { sleep 0.05; return 0; }
	[ $? = 1 ] && return 0
	fail "the program did not settle"
}

# geometry [ID]: sets X, Y, W and H of the editor's window (or of window ID)
# as the X server has it.
# shellcheck disable=SC2120 # the tests pass ID; this file does not
geometry() {
	# xdotool sets SCREEN too; local keeps it and WIDTH and HEIGHT here.
	# shellcheck disable=SC2034
	local WINDOW=${1:-$WINDOW} SCREEN WIDTH HEIGHT
	eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
	W=$WIDTH H=$HEIGHT
}

expect_geometry() {
	geometry
	[ "$X,$Y,$W,$H" = "$1" ] || fail "window at $X,$Y size ${W}x$H, expected $1 (x,y,w,h)"
}

# screenshot NAME: the whole screen into $SHOTS/NAME.png; SHOT is its path.
screenshot() {
	mkdir -p "$SHOTS"
	SHOT="$SHOTS/$1.png"
	import -window root "$SHOT" || fail "cannot take a screenshot"
}

# pixel X Y: the colour of a pixel of the last screenshot, as RRGGBB.
pixel() {
	convert "$SHOT" -crop "1x1+$1+$2" -depth 8 -format '%[hex:u.p{0,0}]' info: | cut -c1-6
}

expect_pixel() {
	local colour
	colour=$(pixel "$1" "$2")
	[ "$colour" = "$3" ] || fail "pixel $1,$2 is $colour, expected $3 ($4)"
}

# other_windows: the ids of the program's windows on screen other than the
# editor (its boxes and alerts).
other_windows() {
	xdotool search --onlyvisible --classname "$(basename "$TARNWICK")" 2>/dev/null | grep -vx "$WINDOW"
}

# other_window: the first of those to appear within 4 s, or nothing.
other_window() {
	local id="" _
	for _ in $(seq 1 200); do
		id=$(other_windows | head -1)
		[ -n "$id" ] && break
		sleep 0.02
	done
	echo "$id"
}

# no_other_window: true once only the editor is on screen, within 4 s.
no_other_window() {
	local _
	for _ in $(seq 1 200); do
		[ -z "$(other_windows)" ] && return 0
		sleep 0.02
	done
	return 1
}

# click X Y: a click at a point of the window, in its own coordinates.
click() {
	xdotool mousemove --window "$WINDOW" "$1" "$2" click 1
	settle
}

# close_window: the window manager's close button.
close_window() {
	"$WORK/wm_close" "$WINDOW" || fail "cannot send the window WM_DELETE_WINDOW"
}

# wait_exit: waits for the program to end; STATUS is its exit status.
wait_exit() {
	local tries=0
	while kill -0 "$AGENT" 2>/dev/null; do
		tries=$((tries + 1))
		[ $tries -lt 1000 ] || fail "the program did not end"
		sleep 0.01
		# A zombie has ended; wait collects it.
		[ "$(cut -d' ' -f3 "/proc/$AGENT/stat" 2>/dev/null)" = Z ] && break
	done
	STATUS=0
	# shellcheck disable=SC2034 # for the calling test
	wait "$AGENT" || STATUS=$?
}
