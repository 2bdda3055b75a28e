# The editor's save through a settings file that is a symbolic link to a
# device node refuses to write and leaves the node and the link as they
# were, saying why. (A scratch node of our own: no real /dev node is touched.)
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

mkdir -p "$XDG_CONFIG_HOME"
mknod "$WORK/null" c 1 3 || skip "cannot make a device node"
ln -s "$WORK/null" "$XDG_CONFIG_HOME/Halvorn.Tarnwick"

start_editor
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "exit status $STATUS"
[ -c "$WORK/null" ] || fail "the device node was replaced: $(ls -l "$WORK/null")"
[ "$(readlink "$XDG_CONFIG_HOME/Halvorn.Tarnwick")" = "$WORK/null" ] || fail "the link was replaced"
grep -q "^Tarnwick: could not save the rules to .*Halvorn.Tarnwick: " "$WORK/err" \
	|| fail "no word of the failed save: $(cat "$WORK/err")"
[ -z "$(find "$WORK" -maxdepth 1 -name '.Halvorn.Tarnwick*')" ] || fail "a temporary file was left"
echo ok
