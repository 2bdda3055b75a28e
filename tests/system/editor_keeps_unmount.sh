# The editor shows no column for a rule's unmount command, and keeps it: a box
# ticked in the window saves the rules with every unmount command as it was
# read, byte for byte, at its rule's place.
. "$(dirname "$0")/lib/common.bash"
. "$(dirname "$0")/lib/display.bash"
start_display
TR=$TW_BUILD_DIR/rules/tarnwick-rules
[ -x "$TR" ] || fail "tarnwick-rules is not built at $TR"

row_y() { echo $((20 + 20 * $1 + 10)); }
# unmounts: the stored unmount values, one a line, as the settings code reads
# them (control bytes and bytes that are not UTF-8 shown, not lost).
unmounts() { "$TW_SETTINGS_TOOL" print | grep -a '^ *unmount\[' | cat -A; }
saved_active() { "$TW_SETTINGS_TOOL" print | grep -qF "active[0] = bool($1)"; }

rules Data /t/a /l/a "" 0 Music /t/b /l/b "" 0 Films /t/c /l/c "" 1
"$TR" set 2 unmount "$(printf 'sync \001 "$TARNWICK_VOLUME" \351')" >/dev/null \
	|| fail "cannot set the unmount command"
"$TR" set 3 unmount 'umount /mnt/share' >/dev/null || fail "cannot set the unmount command"
before=$(unmounts)
[ "$(printf '%s\n' "$before" | wc -l)" = 3 ] || fail "the file holds: $before"

start_editor
click 737 "$(row_y 0)"
wait_for saved_active true
[ "$(unmounts)" = "$before" ] || fail "the save changed the unmount commands:
$(unmounts)
not:
$before"
cp "$XDG_CONFIG_HOME/Halvorn.Tarnwick" "$WORK/ticked"
# Ticked off and on again: the same file as after the first tick.
click 737 "$(row_y 0)"
wait_for saved_active false
click 737 "$(row_y 0)"
wait_for saved_active true
cmp "$XDG_CONFIG_HOME/Halvorn.Tarnwick" "$WORK/ticked" || fail "two more ticks changed the file"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
[ "$(unmounts)" = "$before" ] || fail "closing the editor changed the unmount commands: $(unmounts)"
echo ok
