# The editor and the live agent together on a real volume: a tick in the
# window takes effect on the links at once, closing the window saves and ends
# the program with its links removed, and so does the X server going away.
# Needs root for the loop mount, in a private mount namespace.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

make_volume ext4 TWEditor editor
link="$WORK/links/editor"
rules TWEditor "$WORK/mnt/editor" "$link" "" 1

row_y() { echo $((20 + 20 * $1 + 10)); }
saved() { "$TW_SETTINGS_TOOL" print 2>/dev/null; }

start_editor
wait_for test -L "$link"
expect_link "$link" "$WORK/mnt/editor"
# The agent's thread and the window's, no others (besides the workers of
# calls on the link paths).
threads=$(program_threads "$AGENT")
[ "$threads" = 2 ] || fail "the program runs $threads threads with its editor open"

# Unticking the rule's active box saves, and the agent removes the link;
# ticking it again brings the link back.
click 737 "$(row_y 0)"
wait_for test ! -L "$link"
click 737 "$(row_y 0)"
wait_for test -L "$link"
expect_link "$link" "$WORK/mnt/editor"

# A new link path typed and the window closed: the path is saved, the agent
# quits with its links removed and does not apply the new one.
click 490 "$(row_y 0)"
xdotool key ctrl+a
xdotool type --delay 5 "$WORK/links/typed"
settle
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS after its window closed"
expect_no_link "$link"
expect_no_link "$WORK/links/typed"
saved | grep -qF "link = string(\"$WORK/links/typed\"" || fail "the typed path was not saved: $(saved)"
grep -q "SYMLINK REMOVED at '$link'" "$WORK/out" || fail "no removal reported: $(cat "$WORK/out")"

# A quit request from outside (SIGTERM) while the editor is open closes the
# editor, which saves, and the program ends with its links removed.
start_editor
wait_for test -L "$WORK/links/typed"
click 50 "$(row_y 0)"
xdotool key End
xdotool type --delay 5 "2"
settle
kill -TERM "$AGENT"
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS on SIGTERM"
expect_no_link "$WORK/links/typed"
saved | grep -qF 'vol = string("TWEditor2"' || fail "the editor did not save on SIGTERM: $(saved)"
rules TWEditor "$WORK/mnt/editor" "$WORK/links/typed" "" 1

# SIGTERM while the about box is open: the box closes without a press, and
# the program ends as it does without the box, with its links removed.
start_editor
wait_for test -L "$WORK/links/typed"
geometry
xdotool mousemove --window "$WINDOW" 35 $((H - 20)) click 1
about=$(other_window)
[ -n "$about" ] || fail "no about box appeared"
settle
kill -TERM "$AGENT"
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS on SIGTERM with the about box open"
expect_no_link "$WORK/links/typed"
grep -q "SYMLINK REMOVED at '$WORK/links/typed'" "$WORK/out" || fail "no removal reported: $(cat "$WORK/out")"

# The X server going away while the editor is open: the rules are saved, the
# links removed, and the program ends with status 0.
start_editor
wait_for test -L "$WORK/links/typed"
stop_display
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS when the X server went away"
expect_no_link "$WORK/links/typed"
saved | grep -qF 'winrect' || fail "nothing was saved: $(saved)"
echo PASS
