# The state line of the focused row in the real window: it shows as the
# focus moves, and follows the agent's links without a move of the focus (an
# unmount and a mount of the volume change it and change it back). The texts
# themselves are StateLineTest's. Needs root to mount a real volume in a
# private mount namespace.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

make_volume ext4 TWLine line
link="$WORK/links/line"
# A literal "~/" in a link path, which the state line names as such.
# shellcheck disable=SC2088
rules TWLine "$WORK/mnt/line" "$link" "" 1 TWLine "$WORK/mnt/line" "~/Pictures/Stick" "" 1
row_y() { echo $((20 + 20 * $1 + 10)); }
# line NAME: a screenshot NAME, and in LINE the state line's part of it.
line() {
	settle
	screenshot "$1"
	geometry
	LINE="$WORK/$1-line.png"
	convert "$SHOT" -crop "490x20+$((X + 216))+$((Y + H - 30))" +repage "$LINE"
}
dark() { convert "$1" -colorspace gray -threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:; }
same() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

start_editor
wait_for test -L "$link"
line editor_state_empty
[ "$(dark "$LINE")" -lt 5 ] || [ -n "$(xdotool getwindowfocus 2>/dev/null)" ] \
	|| fail "the state line shows text before a row has the focus"
click 50 "$(row_y 0)"
line editor_state_linked
[ "$(dark "$LINE")" -gt 100 ] || fail "the state line is empty for a linked rule"
cp "$LINE" "$WORK/linked.png"
click 50 "$(row_y 1)"
line editor_state_tilde
same "$LINE" "$WORK/linked.png" && fail "the state line did not change with the focus"
click 50 "$(row_y 0)"
line editor_state_linked_again
same "$LINE" "$WORK/linked.png" || fail "the state line differs for the same row"

# The volume goes: the agent removes the link and says so in its state file;
# the line changes with the focus where it was.
unmount_volume line
wait_for test ! -L "$link"
wait_for test -e "$XDG_CONFIG_HOME/Halvorn.Tarnwick.state"
line editor_state_unmounted
same "$LINE" "$WORK/linked.png" && fail "the state line still says linked after the unmount"
mount_volume line
wait_for test -L "$link"
line editor_state_mounted_again
same "$LINE" "$WORK/linked.png" || fail "the state line does not say linked again after the mount"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
echo PASS
