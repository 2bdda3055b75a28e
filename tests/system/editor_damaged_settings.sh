# A settings file that does not read whole, opened in the real window: the
# window shows what could be read, and before its first save over the file a
# copy of the file as it was stands in the settings directory
# (Halvorn.Tarnwick.damaged, then .damaged.2, ...), said on standard error.
# Needs root for the case where no copy can be made: the settings directory
# is made read-only with a bind mount in a private mount namespace.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

SETTINGS="$XDG_CONFIG_HOME/Halvorn.Tarnwick"
KEPT="$XDG_CONFIG_HOME/Halvorn.Tarnwick.damaged"
vols() { "$TW_SETTINGS_TOOL" print 2>/dev/null | grep -o 'vol\(\[[0-9]*\]\)\? = string("[^"]*"' | sed 's/.*"\(.*\)"/\1/' | tr '\n' ' '; }

# cut_in_half: four rules written, then the file cut at half its length.
cut_in_half() {
	rules One /t/1 /l/1 "" 1 Two /t/2 /l/2 "" 0 Three /t/3 /l/3 "" 1 Four /t/4 /l/4 "" 0
	truncate -s $(($(stat -c %s "$SETTINGS") / 2)) "$SETTINGS"
	cp "$SETTINGS" "$WORK/cut"
}

# open_and_close: the editor opened on the file and closed again.
open_and_close() {
	start_editor
	close_window
	wait_exit
	[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
}

cut_in_half
"$TW_SETTINGS_TOOL" print >/dev/null 2>&1 && fail "the cut file reads whole: the test shows nothing"
open_and_close
cmp -s "$KEPT" "$WORK/cut" || fail "no copy of the cut file at $KEPT: $(ls "$XDG_CONFIG_HOME")"
[ "$(stat -c %a "$KEPT")" = 600 ] || fail "the copy has mode $(stat -c %a "$KEPT"), not the settings file's 600"
grep -qF "the settings file $SETTINGS could not be read whole; a copy of it is kept as $KEPT" "$WORK/err" \
	|| fail "standard error: $(cat "$WORK/err")"
# The file now holds what the window showed, which is less than was there:
# the rules' volumes and the first targets, but none of the links.
"$TW_SETTINGS_TOOL" print >"$WORK/saved" 2>&1 || fail "the saved file does not read whole"
[ "$(vols)" = "One Two Three Four " ] || fail "the window saved the rules '$(vols)'"
grep -qF 'target[0] = string("/t/1"' "$WORK/saved" || fail "saved: $(cat "$WORK/saved")"
grep -qF 'link[0] = string("",' "$WORK/saved" || fail "the cut file read whole: $(cat "$WORK/saved")"

# A file that reads whole is saved over without a copy, and the copy kept
# before stays as it was.
open_and_close
[ "$(count_files "$XDG_CONFIG_HOME" "*damaged*")" = 1 ] || fail "a clean file was copied: $(ls "$XDG_CONFIG_HOME")"
cmp -s "$KEPT" "$WORK/cut" || fail "the copy kept before was changed"
! grep -q "damaged\|read whole" "$WORK/err" || fail "standard error: $(cat "$WORK/err")"

# Damaged again: the next copy has the next number; one copy for one window,
# however many saves it makes.
cut_in_half
start_editor
click 737 30
click 737 30
close_window
wait_exit
cmp -s "$KEPT.2" "$WORK/cut" || fail "no copy at $KEPT.2: $(ls "$XDG_CONFIG_HOME")"
[ "$(count_files "$XDG_CONFIG_HOME" "*damaged*")" = 2 ] || fail "copies: $(ls "$XDG_CONFIG_HOME")"
[ "$(grep -c "a copy of it is kept" "$WORK/err")" = 1 ] || fail "standard error: $(cat "$WORK/err")"

# An empty file holds nothing to lose: no copy.
rm -f "$XDG_CONFIG_HOME"/*.damaged*
: >"$SETTINGS"
open_and_close
[ "$(count_files "$XDG_CONFIG_HOME" "*damaged*")" = 0 ] || fail "an empty file was copied"

# Where no copy can be made the damaged file is not saved over: a settings
# file linked from a settings directory that is read-only (the save itself
# would go where the link points, which is writable).
mkdir -p "$WORK/dotfiles"
cut_in_half
mv "$SETTINGS" "$WORK/dotfiles/Halvorn.Tarnwick"
ln -s "$WORK/dotfiles/Halvorn.Tarnwick" "$SETTINGS"
mount --bind -o ro "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME" || fail "cannot make the settings directory read-only"
open_and_close
umount "$XDG_CONFIG_HOME"
cmp -s "$WORK/dotfiles/Halvorn.Tarnwick" "$WORK/cut" || fail "the damaged file was saved over without a copy"
grep -qF "could not keep a copy of the damaged settings file $SETTINGS: Read-only file system" "$WORK/err" \
	|| fail "standard error: $(cat "$WORK/err")"
grep -q "could not save the rules" "$WORK/err" || fail "standard error: $(cat "$WORK/err")"
echo PASS
