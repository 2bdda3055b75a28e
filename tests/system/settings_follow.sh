# The agent follows its settings file by name: a file created only after
# start-up, replaced by rename, or deleted and written again takes effect.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
make_volume ext4 TWFOLLOW follow
# No settings directory at all at start-up.
start_agent -background
[ -d "$XDG_CONFIG_HOME" ] || fail "the settings directory was not made"
[ "$(stat -c %a "$XDG_CONFIG_HOME")" = 700 ] || fail "the settings directory is not 0700"

rules TWFOLLOW "$WORK/mnt/follow" "$L/first" "" 1
wait_for test -L "$L/first"

# Replaced by rename, as editors and sync tools do.
cp "$XDG_CONFIG_HOME/Halvorn.Tarnwick" "$WORK/saved"
rules TWFOLLOW "$WORK/mnt/follow" "$L/second" "" 1
wait_for test -L "$L/second"
expect_no_link "$L/first"
cp "$WORK/saved" "$XDG_CONFIG_HOME/.incoming"
mv "$XDG_CONFIG_HOME/.incoming" "$XDG_CONFIG_HOME/Halvorn.Tarnwick"
wait_for test -L "$L/first"
expect_no_link "$L/second"

# Rewritten in place.
wait_idle "$AGENT"
: >"$WORK/out"
cat "$WORK/saved" >"$XDG_CONFIG_HOME/Halvorn.Tarnwick"
wait_for grep -q "^SYMLINK:" "$WORK/out"
wait_idle "$AGENT"

# Deleted, then written again from scratch.
rm "$XDG_CONFIG_HOME/Halvorn.Tarnwick"
wait_idle "$AGENT"
expect_link "$L/first" "$WORK/mnt/follow"
rules TWFOLLOW "$WORK/mnt/follow" "$L/third" "" 1
wait_for test -L "$L/third"
expect_no_link "$L/first"

stop_agent INT
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGINT"
expect_no_link "$L/third"
echo ok
