# The editor and another writer of the rules at once: rules added with
# tarnwick-rules while the window is open show as rows at once and survive
# the window's tick, delete and close; a row with typed text keeps it across
# a change made elsewhere, also when its rule was removed there.
. "$(dirname "$0")/lib/common.bash"
. "$(dirname "$0")/lib/display.bash"
start_display

TR=${TW_BUILD_DIR:?}/rules/tarnwick-rules
vols() { "$TW_SETTINGS_TOOL" print 2>/dev/null | grep -o 'vol\(\[[0-9]*\]\)\? = string("[^"]*"' | sed 's/.*"\(.*\)"/\1/' | tr '\n' ' '; }
links() { "$TW_SETTINGS_TOOL" print 2>/dev/null | grep -o 'link\(\[[0-9]*\]\)\? = string("[^"]*"' | sed 's/.*"\(.*\)"/\1/' | tr '\n' ' '; }
row_y() { echo $((20 + 20 * $1 + 10)); }
# rows N: the window shows N rows (it is as tall as its rows need).
rows() { geometry; [ "$H" = $((20 * $1 + 60 + 1)) ]; }
expect_rows() { wait_for rows "$1" || fail "the window does not show $1 rows (height $H)"; }

rules A /t/a /l/a "" 1 B /t/b /l/b "" 1
start_editor
expect_rows 2

# Two rules added elsewhere: each shows as a row at once.
"$TR" add C /t/c /l/c >/dev/null || fail "tarnwick-rules add failed"
expect_rows 3
"$TR" add D /t/d /l/d >/dev/null || fail "tarnwick-rules add failed"
expect_rows 4
screenshot editor_merge_added
# A tick, a delete (of B) and a close: the added rules are in the file each
# time.
click 737 "$(row_y 2)"
[ "$(vols)" = "A B C D " ] || fail "after a tick the file holds '$(vols)'"
"$TW_SETTINGS_TOOL" print | grep -qF 'active[2] = bool(false)' || fail "the tick was not saved"
click 777 "$(row_y 1)"
[ "$(vols)" = "A C D " ] || fail "after a delete the file holds '$(vols)'"
expect_rows 3

# Typed text stays across a change made elsewhere.
click 400 "$(row_y 0)"
xdotool key End type "/typed"
settle
"$TR" add E /t/e /l/e >/dev/null || fail "tarnwick-rules add failed"
expect_rows 4
# The rule of the typed row removed elsewhere: the row stays, as a new rule.
"$TR" remove 1 >/dev/null || fail "tarnwick-rules remove failed"
[ "$(vols)" = "C D E " ] || fail "tarnwick-rules left '$(vols)'"
settle
expect_rows 4
screenshot editor_merge_typed
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
[ "$(vols)" = "A C D E " ] || fail "after the close the file holds '$(vols)'"
[ "$(links)" = "/l/a/typed /l/c /l/d /l/e " ] || fail "after the close the links are '$(links)'"

# A clean row takes a change made elsewhere; the window's own save keeps it.
rules A /t/a /l/a "" 1
start_editor
"$TR" set 1 link /l/changed >/dev/null || fail "tarnwick-rules set failed"
settle
click 737 "$(row_y 0)"
[ "$(links)" = "/l/changed " ] || fail "the window's save wrote the links '$(links)'"
close_window
wait_exit
echo PASS
