# "Add to UserBootscript" on the real window: the backup in the freedesktop
# Trash, the line appended to the boot script byte for byte, pressing twice,
# no boot script, and a program path that the shell would otherwise mangle.
# Needs root: the program is also run from /boot/apps, over which a private
# mount namespace lays an empty tmpfs.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

SCRIPT="$XDG_CONFIG_HOME/boot/UserBootscript"
TRASH="$XDG_DATA_HOME/Trash"
BACKUP="$TRASH/files/UserBootscript (before Tarnwick)"
COPYATTR="$TW_BUILD_DIR/libexec/copyattr"

# copy_program PATH: the program at PATH, with the window module it loads
# from libexec/ beside it, as in a build tree.
copy_program() {
	cp "$TARNWICK" "$1" || fail "cannot copy the program to $1"
	mkdir -p "$(dirname "$1")/libexec"
	cp "$TW_BUILD_DIR/libexec/tarnwick-toolkit.so" "$(dirname "$1")/libexec/" \
		|| fail "cannot copy the window module"
}
mkdir -p "$XDG_CONFIG_HOME/boot"

# The line the program appends for itself when it runs from $1.
expected_line() {
	local safe=$1
	safe=${safe//\\/\\\\}
	safe=${safe//\"/\\\"}
	safe=${safe//\$/\\\$}
	safe=${safe//\`/\\\`}
	printf '\n"%s" -background\n' "$safe"
}

expect_file() {
	local expected=$2 actual
	actual=$(cat "$1"; echo x)
	actual=${actual%x}
	if [ "$actual" != "$expected" ]; then
		echo "--- expected"; printf '%s' "$expected" | cat -A
		echo "--- actual"; printf '%s' "$actual" | cat -A
		fail "$1 differs"
	fi
}

press_boot_button() {
	geometry
	click 140 $((H - 20))
}

# Pressing twice appends two lines, and backs the script up each time.
original=$'#!/bin/sh\necho "at login"\n'
printf '%s' "$original" >"$SCRIPT"
start_editor
press_boot_button
line=$(expected_line "$(readlink -f "$TARNWICK")"; echo x)
line=${line%x}
expect_file "$SCRIPT" "$original$line"
if [ -x "$COPYATTR" ]; then
	expect_file "$BACKUP" "$original"
	info="$TRASH/info/UserBootscript (before Tarnwick).trashinfo"
	[ -f "$info" ] || fail "no .trashinfo beside the backup"
	[ "$(sed -n 1p "$info")" = "[Trash Info]" ] || fail "bad .trashinfo: $(cat "$info")"
	# The path is percent-encoded; this one needs no escapes.
	[ "$(sed -n 2p "$info")" = "Path=$SCRIPT" ] || fail "bad Path line: $(cat "$info")"
	sed -n 3p "$info" | grep -Eq '^DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$' \
		|| fail "bad DeletionDate line: $(cat "$info")"
fi
press_boot_button
expect_file "$SCRIPT" "$original$line$line"
[ -x "$COPYATTR" ] && expect_file "$BACKUP" "$original$line"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"

# Without a boot script nothing is written, and there is nothing to back up.
rm -rf "$SCRIPT" "$TRASH"
start_editor
press_boot_button
[ ! -e "$SCRIPT" ] || fail "a boot script was made"
[ ! -e "$BACKUP" ] || fail "a backup was made of nothing"
close_window
wait_exit

# Run from /boot/apps/Tarnwick, the program appends exactly this.
mount -t tmpfs tmpfs /boot || fail "cannot mount a tmpfs on /boot"
mkdir -p /boot/apps
copy_program /boot/apps/Tarnwick
printf '' >"$SCRIPT"
TARNWICK=/boot/apps/Tarnwick start_editor
press_boot_button
expect_file "$SCRIPT" $'\n"/boot/apps/Tarnwick" -background\n'
close_window
wait_exit
umount /boot

# A path with a blank, a double quote, a dollar sign, a backquote and a
# backslash: the appended line starts the program from exactly that path.
odd="$WORK/odd dir \"q\" \$HOME \`id\` back\\slash"
mkdir -p "$odd"
copy_program "$odd/Tarnwick"
printf '#!/bin/sh\n' >"$SCRIPT"
TARNWICK="$odd/Tarnwick" start_editor
press_boot_button
close_window
wait_exit
line=$(expected_line "$odd/Tarnwick"; echo x)
line=${line%x}
expect_file "$SCRIPT" "#!/bin/sh
$line"
sh "$SCRIPT" >"$WORK/boot.out" 2>&1 &
boot=$!
started=""
for i in $(seq 1 500); do
	for proc in /proc/[0-9]*; do
		if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$odd/Tarnwick" ]; then
			started=${proc#/proc/}
			break
		fi
	done
	[ -n "$started" ] && break
	kill -0 "$boot" 2>/dev/null || break
	sleep 0.02
done
[ -n "$started" ] || fail "the boot script did not start the program: $(cat "$WORK/boot.out")"
tr '\0' ' ' <"/proc/$started/cmdline" | grep -q -- '-background' || fail "not started in background mode"
AGENT_PIDS="$AGENT_PIDS $started"
kill -TERM "$started"
for i in $(seq 1 500); do
	kill -0 "$boot" 2>/dev/null || break
	sleep 0.02
done
kill -0 "$boot" 2>/dev/null && fail "the program started by the boot script did not quit on SIGTERM"
wait "$boot" || fail "the program started by the boot script did not end cleanly: $(cat "$WORK/boot.out")"

[ -x "$COPYATTR" ] || skip "the backup was not checked: copyattr is not built at $COPYATTR"
echo PASS
