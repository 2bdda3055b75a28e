# A settings file kept in a dotfiles folder and symlinked into the settings
# directory is read, written and followed where the link points: the real
# file replaced there, the link repointed, removed or left dangling. What is
# no regular file (a device) is refused and never replaced.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
L=$WORK/links
SETTINGS=$XDG_CONFIG_HOME/Halvorn.Tarnwick
make_volume ext4 TWDOTS dots
mkdir -p "$XDG_CONFIG_HOME" "$WORK/dots" "$WORK/other" "$WORK/later"
# put_rules DIR LINK: a settings file for DIR's folder, linking the volume at LINK,
# written aside and renamed into place as git checkout and editors do.
put_rules() {
	XDG_CONFIG_HOME="$WORK/scratch" rules TWDOTS "$WORK/mnt/dots" "$2" "" 1
	mv "$WORK/scratch/Halvorn.Tarnwick" "$1/Halvorn.Tarnwick"
}
mkdir "$WORK/scratch"
put_rules "$WORK/dots" "$L/dots"
put_rules "$WORK/other" "$L/other"
ln -s ../dots/Halvorn.Tarnwick "$SETTINGS"

start_agent -background
expect_link "$L/dots" "$WORK/mnt/dots"

# The real file replaced by rename in its own folder.
put_rules "$WORK/dots" "$L/dots2"
wait_for test -L "$L/dots2"
expect_no_link "$L/dots"

# The link repointed: the other file's rules, and renames in its folder.
ln -sfn "$WORK/other/Halvorn.Tarnwick" "$SETTINGS"
wait_for test -L "$L/other"
expect_no_link "$L/dots2"
put_rules "$WORK/other" "$L/other2"
wait_for test -L "$L/other2"
# The old target's folder is no longer followed.
wait_idle "$AGENT"
put_rules "$WORK/dots" "$L/stale"
wait_idle "$AGENT"
expect_no_link "$L/stale"
expect_link "$L/other2" "$WORK/mnt/dots"

# A save through the link writes the file it names; the link stays, and the
# lock files stay in the settings directory.
"$TR" add TWDOTS "$WORK/mnt/dots" "$L/added" >/dev/null || fail "add through the link failed"
wait_for test -L "$L/added"
[ -L "$SETTINGS" ] && [ "$(readlink "$SETTINGS")" = "$WORK/other/Halvorn.Tarnwick" ] \
	|| fail "the save replaced the link: $(ls -l "$SETTINGS")"
[ "$(ls -A "$WORK/other")" = Halvorn.Tarnwick ] || fail "left in the dotfiles folder: $(ls -A "$WORK/other")"
[ -e "$XDG_CONFIG_HOME/Halvorn.Tarnwick.lock" ] || fail "no writers' lock in the settings directory"

# The link removed is a deletion (the rules held are applied again); made
# again, it is followed again.
wait_idle "$AGENT"
rm "$SETTINGS"
wait_idle "$AGENT"
expect_link "$L/other2" "$WORK/mnt/dots"
ln -s "$WORK/dots/Halvorn.Tarnwick" "$SETTINGS"
wait_for test -L "$L/stale"
expect_no_link "$L/other2"

# A dangling link: a save makes the file the link names, and the agent follows
# the file that appears there.
ln -sfn "$WORK/later/Halvorn.Tarnwick" "$SETTINGS"
wait_idle "$AGENT"
"$TR" add TWDOTS "$WORK/mnt/dots" "$L/later" >/dev/null || fail "add through a dangling link failed"
[ -f "$WORK/later/Halvorn.Tarnwick" ] || fail "the file the link names was not made"
[ -L "$SETTINGS" ] || fail "the dangling link was replaced: $(ls -l "$SETTINGS")"
wait_for test -L "$L/later"
put_rules "$WORK/later" "$L/later2"
wait_for test -L "$L/later2"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS"
expect_no_link "$L/later2"

# A link to a device that gives data without end: the agent keeps running with
# no rules, tarnwick-rules refuses it, and no save replaces it. (A scratch
# node of our own: no real /dev node is ever touched.)
mknod "$WORK/zero" c 1 5 || skip "cannot make a device node"
ln -sfn "$WORK/zero" "$SETTINGS"
unmount_volume dots
start_agent -background
expect_output ""
timeout 10 "$TR" list >"$WORK/list.out" 2>"$WORK/list.err"
status=$?
[ "$status" = 1 ] || fail "list on a device: exit status $status: $(cat "$WORK/list.err")"
grep -q "^tarnwick-rules: cannot read .*Halvorn.Tarnwick" "$WORK/list.err" \
	|| fail "list on a device said: $(cat "$WORK/list.err")"
if "$TR" add TWDOTS /t /l >/dev/null 2>&1; then fail "add wrote through a link to a device"; fi
[ -c "$WORK/zero" ] && [ -L "$SETTINGS" ] || fail "the device or its link was replaced"
kill -0 "$AGENT" || fail "the agent ended on a device as its settings"

# The rules then arrive in a regular file put in the link's place, and a
# later mount is linked.
XDG_CONFIG_HOME="$WORK/scratch" rules TWDOTS "$WORK/mnt/dots" "$L/fresh" "" 1
mv "$WORK/scratch/Halvorn.Tarnwick" "$SETTINGS"
wait_idle "$AGENT"
mount_volume dots
wait_for test -L "$L/fresh"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS"
expect_no_link "$L/fresh"
echo ok
