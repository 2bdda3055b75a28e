# The user replaces the agent's link by one of the same content, the way rm
# then ln -s, GNU stow or a script's remove-then-symlink do, on an ext4 home
# that hands the freed inode number to the new link: the unmount, the
# re-apply and the quit leave the user's link alone.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

M=$WORK/mnt
make_volume ext4 TWHOME home
make_volume ext4 TWREUSE stick
unmount_volume stick
H=$M/home
rules TWREUSE "$M/stick" "$H/stick" "" 1
start_agent -background

# replace_link LINK WHEN: the user's own link in place of the agent's at
# LINK, checked to have the agent's link's inode number, so that only the
# handle tells them apart.
replace_link() {
	local inode
	wait_for test -L "$1"
	wait_idle "$AGENT"
	inode=$(stat -c %i "$1")
	rm "$1"
	ln -s "$M/stick" "$1"
	[ "$(stat -c %i "$1")" = "$inode" ] \
		|| fail "$2: ext4 gave the new link inode $(stat -c %i "$1"), not $inode"
}

for round in $(seq 10); do
	mount_volume stick
	replace_link "$H/stick" "round $round"
	: >"$WORK/out"
	unmount_volume stick
	wait_for grep -q "^BEntry path: " "$WORK/out"
	wait_idle "$AGENT"
	expect_output "No link to REMOVE.
BEntry path: $H/stick
"
	expect_link "$H/stick" "$M/stick"
	# The user's link would stand in the way of the next round's.
	rm "$H/stick"
done
echo ok-unmount

# A re-apply and the quit pass over replaced links too.
mount_volume stick
replace_link "$H/stick" re-apply
: >"$WORK/out"
rules TWREUSE "$M/stick" "$H/stick" "" 1 TWREUSE "$M/stick" "$H/other" "" 1
wait_for test -L "$H/other"
wait_idle "$AGENT"
expect_output "volume: TWREUSE
No link to REMOVE.
BEntry path: $H/stick
NO SYMLINK from '$H/stick' to '$M/stick'
B_FILE_EXISTS 
(File exists.)
SYMLINK:
from '$H/other'
to '$M/stick'
"
replace_link "$H/other" quit
: >"$WORK/out"
stop_agent TERM
[ "$STATUS" = 0 ] || fail "exit status $STATUS after SIGTERM"
expect_output "volume: TWREUSE
No link to REMOVE.
BEntry path: $H/stick
No link to REMOVE.
BEntry path: $H/other
"
expect_link "$H/stick" "$M/stick"
expect_link "$H/other" "$M/stick"
echo ok
