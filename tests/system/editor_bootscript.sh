# "Add to UserBootscript" on the real window: the backups in the freedesktop
# Trash, each under a name of its own, the line appended to the boot script
# byte for byte, pressing twice, a fresh account without a boot script, and a
# program path that the shell would otherwise mangle.
# Needs root: the program is also run from /boot/apps, over which a private
# mount namespace lays an empty tmpfs.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"
. "$(dirname "$0")/lib/display.bash"
start_display

SCRIPT="$XDG_CONFIG_HOME/boot/UserBootscript"
TRASH="$XDG_DATA_HOME/Trash"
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

press_boot_button() {
	geometry
	click 140 $((H - 20))
}

# expect_backup N CONTENT: the Nth backup in the Trash (1 is the one without
# a number) holds CONTENT, and its .trashinfo says where it came from.
expect_backup() {
	local name="UserBootscript (before Tarnwick)"
	[ "$1" = 1 ] || name="$name $1"
	expect_file "$TRASH/files/$name" "$2"
	local info="$TRASH/info/$name.trashinfo"
	[ -f "$info" ] || fail "no .trashinfo beside $name"
	[ "$(sed -n 1p "$info")" = "[Trash Info]" ] || fail "bad .trashinfo: $(cat "$info")"
	# The path is percent-encoded; this one needs no escapes.
	[ "$(sed -n 2p "$info")" = "Path=$SCRIPT" ] || fail "bad Path line: $(cat "$info")"
	sed -n 3p "$info" | grep -Eq '^DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$' \
		|| fail "bad DeletionDate line: $(cat "$info")"
	[ "$(wc -l <"$info")" = 3 ] || fail "bad .trashinfo: $(cat "$info")"
}

# trash_count: how many files and .trashinfo files stand in the Trash.
trash_count() {
	echo "$(find "$TRASH/files" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l) $(find "$TRASH/info" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)"
}

[ -x "$COPYATTR" ] || skip "copyattr is not built at $COPYATTR, and every press backs up with it"

# Pressing twice appends two lines, and backs the script up each time under a
# name of its own: the first copy, the script before Tarnwick, is kept.
original=$'#!/bin/sh\necho "at login"\n'
printf '%s' "$original" >"$SCRIPT"
start_editor
press_boot_button
line=$(expected_line "$(readlink -f "$TARNWICK")"; echo x)
line=${line%x}
expect_file "$SCRIPT" "$original$line"
expect_backup 1 "$original"
press_boot_button
expect_file "$SCRIPT" "$original$line$line"
expect_backup 1 "$original"
expect_backup 2 "$original$line"
[ "$(trash_count)" = "2 2" ] || fail "the Trash holds (files, infos) $(trash_count)"

# A name is taken when either half of it stands in the Trash: a file left
# there without its .trashinfo, or a .trashinfo that another program has
# reserved and not yet filled. Neither is touched.
echo stray >"$TRASH/files/UserBootscript (before Tarnwick) 3"
echo reserved >"$TRASH/info/UserBootscript (before Tarnwick) 4.trashinfo"
press_boot_button
expect_backup 5 "$original$line$line"
[ "$(cat "$TRASH/files/UserBootscript (before Tarnwick) 3")" = stray ] || fail "a stray file was changed"
[ ! -e "$TRASH/info/UserBootscript (before Tarnwick) 3.trashinfo" ] \
	|| fail "a .trashinfo was left for a name that was not used"
[ "$(cat "$TRASH/info/UserBootscript (before Tarnwick) 4.trashinfo")" = reserved ] \
	|| fail "another program's .trashinfo was changed"
[ ! -e "$TRASH/files/UserBootscript (before Tarnwick) 4" ] || fail "a reserved name was used"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
[ ! -s "$WORK/err" ] || fail "the presses said: $(cat "$WORK/err")"

# On a fresh account (no boot script, no directory for it, no Trash) the
# first press makes the script, private, with its #!/bin/sh line and then the
# line, and puts nothing in the Trash (there was nothing to keep); a second
# press backs up the script it made.
rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
start_editor
press_boot_button
expect_file "$SCRIPT" $'#!/bin/sh\n'"$line"
[ "$(stat -c %a "$XDG_CONFIG_HOME/boot")" = 700 ] || fail "the boot directory has mode $(stat -c %a "$XDG_CONFIG_HOME/boot")"
[ "$(stat -c %a "$SCRIPT")" = 600 ] || fail "the boot script has mode $(stat -c %a "$SCRIPT")"
[ "$(trash_count)" = "0 0" ] || fail "the script just made was backed up: the Trash holds (files, infos) $(trash_count)"
# The state line says that the press did its work (the text is the one
# line of dark text there; nothing else writes it without a focused row).
state_line_written() {
	screenshot editor_bootscript_added
	geometry
	dark=$(convert "$SHOT" -crop "490x20+$((X + 216))+$((Y + H - 30))" -colorspace gray \
		-threshold 50% -format '%[fx:int(w*h*(1-mean))]' info:)
	[ "$dark" -gt 200 ]
}
for _ in 1 2 3 4 5 6 7 8 9 10; do state_line_written && break; sleep 0.1; done
[ "$dark" -gt 200 ] || fail "the state line says nothing after the press ($dark dark pixels)"
press_boot_button
expect_file "$SCRIPT" $'#!/bin/sh\n'"$line$line"
expect_backup 1 $'#!/bin/sh\n'"$line"
[ "$(trash_count)" = "1 1" ] || fail "the Trash holds (files, infos) $(trash_count)"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
[ ! -s "$WORK/err" ] || fail "the presses said: $(cat "$WORK/err")"

# Launch commands that start and end while the button is pressed: the agent
# reaps each of its commands by its own id, so it never takes the backup's
# child from the editor, and the backup is still made before the line goes in.
make_volume ext4 TWBOOTCMD cmd
unmount_volume cmd
mkdir -p "$XDG_CONFIG_HOME/boot"
rules TWBOOTCMD "$WORK/mnt/cmd" "$WORK/links/cmd" "true" 1
printf '%s' "$original" >"$SCRIPT"
rm -rf "$TRASH"
start_editor
for _ in 1 2 3; do
	( for _ in $(seq 1 10); do mount_volume cmd; unmount_volume cmd; done ) &
	churn=$!
	press_boot_button
	wait "$churn" || fail "the mounts beside the press failed"
done
expect_file "$SCRIPT" "$original$line$line$line"
expect_backup 1 "$original"
expect_backup 2 "$original$line"
expect_backup 3 "$original$line$line"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
[ ! -s "$WORK/err" ] || fail "the presses beside launch commands said: $(cat "$WORK/err")"
rm -f "$XDG_CONFIG_HOME/Halvorn.Tarnwick"

# Where the script cannot be made the press says so, in a box with one
# button and on standard error, and writes nothing.
rm -rf "${XDG_CONFIG_HOME:?}/boot" "$TRASH"
echo "not a directory" >"$XDG_CONFIG_HOME/boot"
start_editor
press_boot_button
alert=$(other_window)
[ -n "$alert" ] || fail "no alert for a boot script that could not be made"
settle
screenshot bootscript_failed
grep -q "could not make the boot script $SCRIPT" "$WORK/err" \
	|| fail "a press that could make no script said: $(cat "$WORK/err")"
[ ! -e "$TRASH" ] || fail "a backup was made of nothing: $(find "$TRASH")"
[ "$(cat "$XDG_CONFIG_HOME/boot")" = "not a directory" ] || fail "the file in the way was changed"
geometry "$alert"
xdotool mousemove --window "$alert" $((W - 12 - 37)) $((H - 12 - 12)) click 1
settle
no_other_window || fail "the alert stayed open after its button"
close_window
wait_exit
[ "$STATUS" = 0 ] || fail "the program exited with $STATUS"
rm "$XDG_CONFIG_HOME/boot"
mkdir -m 700 "$XDG_CONFIG_HOME/boot"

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
for _ in $(seq 1 500); do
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
for _ in $(seq 1 500); do
	kill -0 "$boot" 2>/dev/null || break
	sleep 0.02
done
kill -0 "$boot" 2>/dev/null && fail "the program started by the boot script did not quit on SIGTERM"
wait "$boot" || fail "the program started by the boot script did not end cleanly: $(cat "$WORK/boot.out")"

echo PASS
