# The menu entry's command, installed: the tree is installed (as the package
# installs it) into a directory that this test's private mount namespace lays
# over the install prefix, and the desktop entry's Exec line is run as the
# desktop runs it. It starts a background agent, detached in a session of its
# own, when none manages the links, and then the editor; closing the editor
# leaves the links to that agent, and running the entry again opens the
# editor without a second agent.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
BUILD=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")
[ -d "$prefix" ] || fail "the install prefix $prefix is not a directory"
DESTDIR="$WORK/root" cmake --install "$BUILD" >"$WORK/install.log" 2>&1 \
	|| { cat "$WORK/install.log"; fail "cannot install the tree"; }
# The installed files over the prefix, the rest of it as it is; read-only.
mount -t overlay tarnwick-installed -o "lowerdir=$WORK/root$prefix:$prefix" "$prefix" \
	|| fail "cannot lay the installed files over $prefix"
. "$(dirname "$0")/lib/display.bash"
start_display
entry=$prefix/share/applications/tarnwick.desktop
OPEN=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$OPEN" ] || fail "the menu entry runs '$OPEN', which is not there"
TR=$prefix/bin/tarnwick-rules

make_volume ext4 TWMENU menu
link=$WORK/links/menu
rules TWMENU "$WORK/mnt/menu" "$link" "" 1

# background_agents: the pids of the agents in background mode that serve
# this test's rules (other tests run agents of their own at the same time).
background_agents() {
	local pid
	for pid in $(pgrep -x tarnwick); do
		tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qx -- -background || continue
		tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "XDG_CONFIG_HOME=$XDG_CONFIG_HOME" \
			&& echo "$pid"
	done
}

# open_entry: runs the menu entry's command as the desktop would; AGENT is
# then the editor (the launcher becomes it) and WINDOW its window.
open_entry() {
	TARNWICK=$OPEN start_editor
}

open_entry
background=$(background_agents)
[ -n "$background" ] || fail "the menu entry started no background agent"
[ "$(echo "$background" | wc -l)" = 1 ] || fail "the menu entry started several agents: $background"
AGENT_PIDS="$AGENT_PIDS $background"
[ "$(readlink "/proc/$background/exe")" = "$prefix/bin/tarnwick" ] \
	|| fail "the background agent is $(readlink "/proc/$background/exe"), not the installed program"
# Detached: a session of its own, not the launcher's child.
[ "$(ps -o sid= -p "$background" | tr -d ' ')" = "$background" ] \
	|| fail "the background agent is not in a session of its own"
[ "$(ps -o ppid= -p "$background" | tr -d ' ')" != "$AGENT" ] \
	|| fail "the background agent is the editor's child"
wait_for test -L "$link"
expect_link "$link" "$WORK/mnt/menu"
"$TR" status | grep -qF "$link" || fail "status does not show the agent's link: $("$TR" status)"
# The editor leaves the links to the agent. (Both write to the output the
# desktop gave the entry.)
grep -qx "Another Tarnwick is running and manages the links; this one makes none." "$WORK/out" \
	|| fail "the editor manages the links itself: $(cat "$WORK/out")"

close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the editor exited with status $STATUS"
kill -0 "$background" || fail "closing the editor ended the background agent"
expect_link "$link" "$WORK/mnt/menu"

# Again: the editor opens, and the agent stays the only one.
open_entry
[ "$(background_agents)" = "$background" ] \
	|| fail "the second run made another background agent: $(background_agents)"
close_window
wait_exit
expect_link "$link" "$WORK/mnt/menu"

# The agent started from the menu has the session's environment, which a
# launch command needs.
tr '\0' '\n' <"/proc/$background/environ" | grep -qx "DISPLAY=$DISPLAY" \
	|| fail "the background agent lacks the session's DISPLAY"
kill -TERM "$background"
wait_for test ! -L "$link"

# An account that never saved rules has no settings directory: the entry
# makes it, so that its agent holds the lock and a second start finds it.
export XDG_CONFIG_HOME=$WORK/new/config
open_entry
close_window
wait_exit
[ -d "$XDG_CONFIG_HOME" ] && [ "$(stat -c %a "$XDG_CONFIG_HOME")" = 700 ] \
	|| fail "the entry did not make the settings directory, mode 0700"
first=$(background_agents)
[ -n "$first" ] || fail "no background agent on a new account"
AGENT_PIDS="$AGENT_PIDS $first"
open_entry
close_window
wait_exit
[ "$(background_agents)" = "$first" ] \
	|| fail "a second start on a new account made another agent: $(background_agents)"
kill -TERM "$first"
echo ok
