# Things going wrong around the agent: a link directory it cannot write, a
# settings file it cannot read or that was cut short, launch commands that
# fail or flood its output, volume names at the limits, and a volume that is
# gone again before its mount is handled. Each time the agent reports what the
# user must know, keeps every other link and carries on.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

L=$WORK/links
M=$WORK/mnt
SETTINGS=$XDG_CONFIG_HOME/Halvorn.Tarnwick

# As start_agent, with the output file opened for appending, so that emptying
# it between steps leaves no run of zero bytes where the old output was.
start_agent() {
	: >"$WORK/out"
	"$TARNWICK" "${@:--background}" >>"$WORK/out" 2>"$WORK/err" &
	AGENT=$!
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	wait_idle "$AGENT"
}

# link_block LINK TARGET: the lines of one link made.
link_block() { printf "SYMLINK:\nfrom '%s'\nto '%s'\n" "$1" "$2"; }

make_volume ext4 TWFAULT fault
make_volume ext4 TWLATER later
unmount_volume later

# --- A link directory that is read-only. Root ignores file modes, so the
# directory is made read-only the way root cannot write it either: as a
# read-only bind mount and as a read-only filesystem.
mkdir -p "$L/bound" "$L/rofs"
mount --bind "$L/bound" "$L/bound"
mount -o remount,bind,ro "$L/bound"
mount -t tmpfs -o ro,size=1M rofs "$L/rofs"
unmount_volume fault
rules \
	TWFAULT "$M/fault" "$L/bound/link" "touch $WORK/ro-launch-1" 1 \
	TWFAULT "$M/fault" "$L/writable" "touch $WORK/ro-launch-2" 1 \
	TWFAULT "$M/fault/sub" "$L/rofs/link" "" 1
start_agent -background
mount_volume fault
wait_for test -L "$L/writable"
wait_idle "$AGENT"
expect_output "NO SYMLINK from '$L/bound/link' to '$M/fault'
(Read-only file system.)
$(link_block "$L/writable" "$M/fault")
NO SYMLINK from '$L/rofs/link' to '$M/fault/sub'
(Read-only file system.)
"
[ -e "$WORK/ro-launch-1" ] && [ -e "$WORK/ro-launch-2" ] \
	|| fail "a launch command did not run beside a link that could not be made"
: >"$WORK/out"
unmount_volume fault
wait_for test ! -L "$L/writable"
wait_idle "$AGENT"
expect_output "No link to REMOVE.
BEntry path: $L/bound/link
SYMLINK REMOVED at '$L/writable'
BEntry path: $L/writable
No link to REMOVE.
BEntry path: $L/rofs/link
"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after the read-only link directories"
umount "$L/bound" "$L/rofs"
mount_volume fault
echo ok-read-only

# --- A settings file that cannot be read: no rules and no crash, and a
# readable file written later is followed. Each case is set up by a command;
# the agent of the unreadable-mode case runs as an ordinary user, for whom
# file modes count. That user runs copies of the programs: the build tree may
# lie where only root can reach it (a clone in root's home, mode 0700).
chmod 711 "$WORK"
mkdir -p "$WORK/user/config" "$WORK/user/links" "$WORK/user/home" "$WORK/user/bin"
mkdir -m 700 "$WORK/user/runtime"
cp "$TARNWICK" "$TW_SETTINGS_TOOL" "$WORK/user/bin/"
USER_TARNWICK=$WORK/user/bin/$(basename "$TARNWICK")
USER_SETTINGS_TOOL=$WORK/user/bin/$(basename "$TW_SETTINGS_TOOL")
chown -R nobody:nogroup "$WORK/user"
# A command list rather than a function, so that a command started in the
# background with it is the process itself: setpriv and env exec.
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups
	env XDG_CONFIG_HOME="$WORK/user/config" HOME="$WORK/user/home"
	XDG_RUNTIME_DIR="$WORK/user/runtime")
unreadable_case() {
	local what=$1 user=$2 setup=$3 config links=$WORK/user/links
	config=$XDG_CONFIG_HOME
	[ "$user" = root ] || config=$WORK/user/config
	rm -rf "${config:?}/Halvorn.Tarnwick"
	(cd "$config" && eval "$setup") || fail "$what: cannot set up"
	: >"$WORK/out"
	if [ "$user" = nobody ]; then
		"${as_user[@]}" "$USER_TARNWICK" -background >>"$WORK/out" 2>"$WORK/err" &
	else
		"$TARNWICK" -background >>"$WORK/out" 2>"$WORK/err" &
	fi
	AGENT=$!
	AGENT_PIDS="$AGENT_PIDS $AGENT"
	wait_idle "$AGENT"
	kill -0 "$AGENT" 2>/dev/null || fail "$what: the agent ended: $(cat "$WORK/err")"
	expect_output ""
	mount_volume later
	wait_idle "$AGENT"
	expect_output ""
	[ -z "$(ls -A "$links")" ] || fail "$what: links were made without rules"

	rm -rf "${config:?}/Halvorn.Tarnwick"
	if [ "$user" = nobody ]; then
		"${as_user[@]}" "$USER_SETTINGS_TOOL" write TWFAULT "$M/fault" "$links/after" "" 1
	else
		rules TWFAULT "$M/fault" "$links/after" "" 1
	fi
	wait_for test -L "$links/after"
	wait_idle "$AGENT"
	stop_agent TERM
	[ "$STATUS" = 0 ] || fail "$what: exit status $STATUS"
	expect_no_link "$links/after"
	[ ! -s "$WORK/err" ] || fail "$what: the agent wrote to standard error: $(cat "$WORK/err")"
	unmount_volume later
}
# A readable file with a rule, to be made unreadable.
"${as_user[@]}" "$USER_SETTINGS_TOOL" write TWFAULT "$M/fault" "$WORK/user/links/before" "" 1
cp "$WORK/user/config/Halvorn.Tarnwick" "$WORK/good"
chmod 644 "$WORK/good"
unreadable_case "no read permission" nobody \
	"cp $WORK/good Halvorn.Tarnwick && chmod 000 Halvorn.Tarnwick && chown nobody Halvorn.Tarnwick"
unreadable_case "a directory" root "mkdir Halvorn.Tarnwick"
unreadable_case "a named pipe" root "mkfifo Halvorn.Tarnwick"
unreadable_case "a dangling link" root "ln -s $WORK/nowhere Halvorn.Tarnwick"
unreadable_case "a link to itself" root "ln -s Halvorn.Tarnwick Halvorn.Tarnwick"
echo ok-unreadable

# --- A real settings file cut short: the agent starts, makes exactly the
# links of the active rules whose five fields were all read, and removes them
# when it quits. The agent's tests try every cut in process; here the real
# program meets the cuts where the outcome changes, and a few on the way.
rules \
	TWFAULT "$M/fault" "$L/cut0" "touch $WORK/cut-launch" 1 \
	TWFAULT "$M/fault/off" "$L/cut1" "" 0 \
	TWFAULT "$M/fault" "$L/cut2" "" 1
cp "$SETTINGS" "$WORK/full"
size=$(stat -c %s "$WORK/full")
# The "active" values are the last of the five rule fields: rule i is complete
# once its value, one byte after the field's name, type and count, is in.
name_at=$(grep -abo active "$WORK/full" | tail -n 1 | cut -d: -f1)
[ -n "$name_at" ] || fail "no active field in the settings file"
first_value=$((name_at + 6 + 8))
vol_at=$(grep -abo TWFAULT "$WORK/full" | head -n 1 | cut -d: -f1)
[ -n "$vol_at" ] || fail "no volume name in the settings file"
# Empty, inside the header, inside the first string, just before and on each
# "active" value, and the whole file but its last byte.
for cut in 0 3 $((vol_at + 3)) "$first_value" $((first_value + 1)) $((first_value + 2)) \
	$((first_value + 3)) $((size - 1)) "$size"; do
	head -c "$cut" "$WORK/full" >"$SETTINGS"
	start_agent -background
	kill -0 "$AGENT" 2>/dev/null || fail "cut at $cut: the agent ended: $(cat "$WORK/err")"
	expected=""
	records=0
	if [ "$cut" -gt "$first_value" ]; then
		expected=$(link_block "$L/cut0" "$M/fault")
		records=1
	fi
	if [ "$cut" -gt $((first_value + 2)) ]; then
		expected="$expected
$(link_block "$L/cut2" "$M/fault")"
		records=2
	fi
	[ -z "$expected" ] || expected="$expected
"
	expect_output "$expected"
	[ "$records" -ge 1 ] && expect_link "$L/cut0" "$M/fault" || expect_no_link "$L/cut0"
	[ "$records" -ge 2 ] && expect_link "$L/cut2" "$M/fault" || expect_no_link "$L/cut2"
	expect_no_link "$L/cut1"
	stop_agent TERM
	[ "$STATUS" = 0 ] || fail "cut at $cut: exit status $STATUS"
	expect_no_link "$L/cut0"
	expect_no_link "$L/cut2"
	[ ! -s "$WORK/err" ] || fail "cut at $cut: standard error: $(cat "$WORK/err")"
done
[ ! -e "$WORK/cut-launch" ] || fail "a launch command ran at start-up"
echo ok-truncated

# --- Launch commands that fail, die or flood the agent's output with 10 MB:
# every link is made and reported in whole lines, and the agent goes on. The
# agent does not wait for a command, so its lines may fall between two of the
# flood's writes, in the middle of one of its lines, but never are cut up
# themselves. Each failure is one line on standard error.
line=$(printf '%099d' 0 | tr 0 @)
rules \
	TWLATER "$M/later" "$L/flood" "yes $line | head -c 10000000" 1 \
	TWLATER "$M/later" "$L/fails" "exit 3" 1 \
	TWLATER "$M/later" "$L/killed" "kill -KILL \$\$" 1 \
	TWLATER "$M/later" "$L/missing" "no-such-command-for-tarnwick" 1 \
	TWFAULT "$M/fault" "$L/after-flood" "" 1
start_agent -background
: >"$WORK/out"
mount_volume later
wait_for test -L "$L/missing"
wait_idle "$AGENT"
flood_written() { [ "$(tr -cd @ <"$WORK/out" | wc -c)" = 9900000 ]; }
wait_for flood_written
agent_lines=$(tr -d @ <"$WORK/out" | grep -v '^$'; echo x)
[ "${agent_lines%x}" = "$(link_block "$L/flood" "$M/later")
$(link_block "$L/fails" "$M/later")
$(link_block "$L/killed" "$M/later")
$(link_block "$L/missing" "$M/later")
" ] || fail "the agent's lines were broken up: $(tr -d @ <"$WORK/out" | head -c 2000)"
# The first link's lines come before its launch command's output.
[ "$(head -n 3 "$WORK/out")" = "$(link_block "$L/flood" "$M/later")" ] \
	|| fail "the launch command's output came before the link it followed"
grep -q 'no-such-command-for-tarnwick' "$WORK/err" || fail "the shell's complaint went missing"
# The agent's lines, wherever they start: the shell writes its complaint in
# three pieces on the same standard error ("sh: 1: ", the message, "\n"), and
# the line of a command that ended meanwhile may come between them.
told() { grep -o 'Tarnwick: .*' "$WORK/err"; }
failures_told() { [ "$(told | wc -l)" -ge 3 ]; }
wait_for failures_told
# The commands run side by side: they end in any order.
[ "$(told | sort)" = "\
Tarnwick: the launch command of rule 2 (volume 'TWLATER') exited with status 3
Tarnwick: the launch command of rule 3 (volume 'TWLATER') was ended by signal 9 (Killed)
Tarnwick: the launch command of rule 4 (volume 'TWLATER') exited with status 127" ] \
	|| fail "the failed commands were not told, once each: $(cat "$WORK/err")"
# Still listening: the next unmount and mount are handled.
unmount_volume fault
wait_for test ! -L "$L/after-flood"
mount_volume fault
wait_for test -L "$L/after-flood"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after the launch commands"
for link in flood fails killed missing after-flood; do expect_no_link "$L/$link"; done
unmount_volume later
echo ok-launch

# --- Volume names at the limits: a 255-byte label (btrfs; mkfs.btrfs keeps
# only 254, the kernel takes 255 through FS_IOC_SETFSLABEL) and a UTF-8 one.
# A rule matches the whole name, byte for byte, and nothing shorter.
long="Fotos-Müll "
for _ in $(seq 121); do long="${long}Ä"; done
long="${long}x"
[ "$(printf '%s' "$long" | wc -c)" = 255 ] || fail "the long label is not 255 bytes"
make_volume btrfs TWLONG long
perl -e 'open(my $f, "<", $ARGV[0]) or die "$!\n";
	my $label = pack("a256", $ARGV[1]);
	ioctl($f, 0x41009432, $label) or die "FS_IOC_SETFSLABEL: $!\n"' \
	"$M/long" "$long" || fail "cannot set the 255-byte label"
unmount_volume long
make_volume ext4 "Fotos-Müll" umlaut
unmount_volume umlaut
rules \
	"$long" "$M/long" "$L/lang" "touch $WORK/long-launch" 1 \
	"${long%x}" "$M/long" "$L/shorter" "" 1 \
	"Fotos-Müll" "$M/umlaut/Bilder" "$L/Fotos-Müll" "touch '$WORK/Müll-launch'" 1 \
	"Fotos-Mull" "$M/umlaut" "$L/ascii" "" 1
start_agent -background
mount_volume long
mount_volume umlaut
wait_for test -L "$L/Fotos-Müll"
wait_for test -e "$WORK/Müll-launch"
wait_idle "$AGENT"
expect_output "$(link_block "$L/lang" "$M/long")
$(link_block "$L/Fotos-Müll" "$M/umlaut/Bilder")
"
[ -e "$WORK/long-launch" ] || fail "the long-named volume's launch command did not run"
expect_no_link "$L/shorter"
expect_no_link "$L/ascii"
: >"$WORK/out"
unmount_volume long
unmount_volume umlaut
wait_for test ! -L "$L/Fotos-Müll"
wait_idle "$AGENT"
expect_output "SYMLINK REMOVED at '$L/lang'
BEntry path: $L/lang
SYMLINK REMOVED at '$L/Fotos-Müll'
BEntry path: $L/Fotos-Müll
"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after the long names"
echo ok-names

# --- A volume that is gone again before its mount is handled: no link, no
# launch command, not a line of output for it. It comes and goes while the
# agent is stopped, alone and beside another volume's mount whose launch
# command goes on running. That command does not hold the agent up: a volume
# mounted meanwhile is linked, and loses its link on unmount, at once.
unmount_volume fault
rules \
	TWFAULT "$M/fault" "$L/busy" "touch $WORK/in-launch; while [ ! -e $WORK/release ]; do sleep 0.01; done" 1 \
	TWLATER "$M/later" "$L/gone" "touch $WORK/gone-launch" 1
start_agent -background

kill -STOP "$AGENT"
mount_volume later
unmount_volume later
kill -CONT "$AGENT"
wait_idle "$AGENT"
expect_output ""

kill -STOP "$AGENT"
mount_volume fault
mount_volume later
unmount_volume later
kill -CONT "$AGENT"
wait_for test -e "$WORK/in-launch"
wait_idle "$AGENT"
expect_output "$(link_block "$L/busy" "$M/fault")
"
expect_no_link "$L/gone"
[ ! -e "$WORK/gone-launch" ] || fail "the launch command of a volume already gone ran"
: >"$WORK/out"

mount_volume later
wait_for test -e "$WORK/gone-launch"
test -L "$L/gone" || fail "no link for a volume mounted while a launch command ran"
unmount_volume later
wait_for test ! -L "$L/gone"
unmount_volume fault
wait_for test ! -L "$L/busy"
[ -e "$WORK/release" ] && fail "the launch command was cut short"
touch "$WORK/release"
wait_idle "$AGENT"
[ ! -s "$WORK/err" ] || fail "standard error: $(cat "$WORK/err")"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after the vanished volumes"
echo ok
