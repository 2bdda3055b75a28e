# The state file is the agent's own: a symbolic link or a hard link put at
# its name never leads the agent to write into the file behind it, and the
# state it publishes is still read by status.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
L=$WORK/links
M=$WORK/mnt
STATE=$XDG_CONFIG_HOME/Halvorn.Tarnwick.state

make_volume ext4 TWPLANT plant
unmount_volume plant
rules TWPLANT "$M/plant" "$L/plant" "" 1

for kind in symbolic hard; do
	victim=$HOME/$kind-victim
	printf 'the user'\''s own words\n' >"$victim"
	rm -f "$STATE"
	if [ $kind = symbolic ]; then
		ln -s "$victim" "$STATE"
	else
		ln "$victim" "$STATE"
	fi
	start_agent -background
	mount_volume plant
	wait_for test -L "$L/plant"
	wait_for "$TR" status --json >"$WORK/status"
	wait_for grep -q '"link": "'"$L/plant"'"' "$WORK/status"
	[ "$(cat "$victim")" = "the user's own words" ] ||
		fail "the agent wrote its state into the file behind a $kind link at the state name"
	[ -f "$STATE" ] && [ ! -L "$STATE" ] || fail "no state file of the agent's own after a $kind link"
	unmount_volume plant
	wait_for test ! -L "$L/plant"
	stop_agent
done
exit 0
