# The user moves the settings directory away while links are held, puts a
# link to a dotfiles folder in its place, then moves it back. The agent never
# makes the directory again behind the user's back: it follows what the user
# put there, takes its lock and publishes its links there, and publishes them
# again once a settings directory is back.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
# As most users have it: the settings directory is ~/.config.
unset XDG_CONFIG_HOME
CFG=$HOME/.config
L=$WORK/links
make_volume ext4 TWAWAY away
XDG_CONFIG_HOME=$CFG rules TWAWAY "$WORK/mnt/away" "$L/away" "" 1
start_agent -background
expect_link "$L/away" "$WORK/mnt/away"
[ -f "$CFG/Halvorn.Tarnwick.state" ] || fail "no state published"

# Moved away: nothing is made in its place, and the link stays, from the
# rules the agent holds.
mv "$CFG" "$HOME/config.old"
wait_idle "$AGENT"
[ ! -e "$CFG" ] || fail "the agent made $CFG again: $(ls -la "$CFG")"
expect_link "$L/away" "$WORK/mnt/away"

# A link to a dotfiles folder in its place: its rules are followed, and the
# lock and the state are there, behind the user's link, which stays a link.
mkdir -m 700 "$HOME/dotcfg"
XDG_CONFIG_HOME=$HOME/dotcfg rules TWAWAY "$WORK/mnt/away" "$L/dotfiles" "" 1
ln -s dotcfg "$CFG"
wait_for test -L "$L/dotfiles"
wait_idle "$AGENT"
expect_no_link "$L/away"
[ -L "$CFG" ] || fail "$CFG is no longer the user's link"
[ "$(cat "$HOME/dotcfg/Halvorn.Tarnwick.links.lock")" = "$AGENT" ] || fail "the lock was not taken in the new settings directory"
"$TR" status >"$WORK/status" 2>&1 || fail "status failed: $(cat "$WORK/status")"
grep -q "^TWAWAY  $L/dotfiles " "$WORK/status" || fail "status does not show the link: $(cat "$WORK/status")"

# The link removed and the old directory moved back: its rules again, and
# the state published there.
rm "$CFG"
wait_idle "$AGENT"
[ ! -e "$CFG" ] || fail "the agent made $CFG again"
rm "$HOME/config.old/Halvorn.Tarnwick.state"
mv "$HOME/config.old" "$CFG"
wait_for test -L "$L/away"
wait_for test -f "$CFG/Halvorn.Tarnwick.state"
wait_idle "$AGENT"
expect_no_link "$L/dotfiles"
"$TR" status >"$WORK/status" 2>&1 || fail "status failed: $(cat "$WORK/status")"
grep -q "^TWAWAY  $L/away " "$WORK/status" || fail "status does not show the link: $(cat "$WORK/status")"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "the agent exited with $STATUS"
expect_no_link "$L/away"
[ ! -s "$WORK/err" ] || fail "the agent said on standard error: $(cat "$WORK/err")"
echo ok
