# The platform's copyattr tool: data, user attributes, permissions and times,
# trees, awkward names, the backup command line as the editor builds it, and
# failures that must say so and change nothing.
. "$(dirname "$0")/lib/common.bash"

COPYATTR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/libexec/copyattr
[ -x "$COPYATTR" ] || fail "no copyattr at $COPYATTR"
command -v setfattr >/dev/null && command -v getfattr >/dev/null \
	|| skip "needs setfattr and getfattr (Debian package attr)"
cd "$WORK" || fail "no scratch directory"
touch probe && setfattr -n user.probe -v 1 probe 2>/dev/null \
	|| skip "the scratch filesystem keeps no user attributes"

# attributes PATH: every user attribute of PATH, in hex so that binary values
# compare exactly; nothing at all for a file without any.
attributes() { getfattr --absolute-names -d -e hex -m '^user\.' "$1" 2>/dev/null | sed 1d; }
# state PATH: what a copy must keep of a file: type, mode and modification
# time to the nanosecond (access times change when the copy reads).
state() { stat -c '%F %a %.9Y' "$1"; }
same_copy() {
	local from=$1 to=$2
	[ "$(state "$from")" = "$(state "$to")" ] \
		|| fail "'$to' is '$(state "$to")', its original '$(state "$from")'"
	[ "$(attributes "$from")" = "$(attributes "$to")" ] \
		|| fail "'$to' has other attributes than '$from'"
	if [ -f "$from" ]; then cmp -s "$from" "$to" || fail "'$to' has other data than '$from'"; fi
}
# expect_failure WHAT COMMAND...: a non-zero exit with a message that names WHAT.
expect_failure() {
	local what=$1 status=0
	shift
	"$@" 2>"$WORK/err" && status=0 || status=$?
	[ "$status" -ne 0 ] || fail "'$*' succeeded"
	grep -qF -- "$what" "$WORK/err" || fail "'$*' said '$(cat "$WORK/err")', without '$what'"
}

# One file: data, several attributes (text, binary with a null byte and a line
# break, a long one), mode and times.
printf 'line one\nline two\n' >boot
setfattr -n user.text -v "some text" boot
setfattr -n user.binary -v 0x00ff0a41 boot
setfattr -n user.long -v "$(head -c 3000 /dev/zero | tr '\0' x)" boot
chmod 0751 boot
touch -d '2001-02-03 04:05:06.123456789' boot
"$COPYATTR" -d -r boot copy || fail "copying a file: exit status $?"
same_copy boot copy

# A copy over an existing file replaces it whole: its old attributes go, and
# nothing of the temporary file it was built in stays behind.
echo old >stale
setfattr -n user.old -v 1 stale
"$COPYATTR" -d boot stale || fail "replacing a file: exit status $?"
same_copy boot stale
[ "$(count_files . "*copyattr*")" = 0 ] || fail "a temporary file was left: $(ls -A)"

# A link at the copy's name is replaced, never written through: what it
# pointed at stays as it was.
echo precious >precious
ln -s precious planted
"$COPYATTR" -d boot planted || fail "replacing a link: exit status $?"
[ ! -L planted ] && same_copy boot planted || fail "the link at the copy's name was followed"
[ "$(cat precious)" = precious ] || fail "the file behind a link was overwritten"

# A link given as the source is followed: a boot script kept elsewhere and
# linked in is backed up as a file, not as a second link to itself.
ln -s boot linked-boot
"$COPYATTR" -d -r linked-boot from-link || fail "copying through a link: exit status $?"
[ ! -L from-link ] && same_copy boot from-link || fail "the source link was not followed"

# A tree: nested directories with their own modes, times and attributes,
# a link inside (copied as a link), a pipe, and names with blanks, quotes,
# dollars, backquotes and backslashes.
odd='a b "q" $HOME `x` \n'\''s'
mkdir -p "tree/$odd/deeper"
printf 'data\n' >"tree/$odd/file $odd"
setfattr -n user.inner -v inner "tree/$odd/file $odd"
setfattr -n user.dir -v dir "tree/$odd"
ln -s "../elsewhere $odd" "tree/$odd/link"
mkfifo tree/pipe
: >"tree/$odd/deeper/empty"
chmod 0700 "tree/$odd/deeper"
chmod 0555 "tree/$odd"
touch -h -d '1999-12-31 23:59:59' "tree/$odd/link"
touch -d '2010-01-01 00:00:00.5' "tree/$odd/deeper" "tree/$odd" tree
"$COPYATTR" -d -r tree "copy of tree" || fail "copying a tree: exit status $?"
(cd tree && find . | sort) >"$WORK/want"
(cd "copy of tree" && find . | sort) >"$WORK/got"
cmp -s "$WORK/want" "$WORK/got" || fail "the tree copy holds other entries: $(diff "$WORK/want" "$WORK/got")"
while IFS= read -r entry; do
	if [ -L "tree/$entry" ]; then
		[ -L "copy of tree/$entry" ] || fail "'$entry' was not copied as a link"
		[ "$(readlink "tree/$entry")" = "$(readlink "copy of tree/$entry")" ] \
			|| fail "the link '$entry' points elsewhere"
		[ "$(stat -c %Y "tree/$entry")" = "$(stat -c %Y "copy of tree/$entry")" ] \
			|| fail "the link '$entry' has another time"
	else
		same_copy "tree/$entry" "copy of tree/$entry"
	fi
done <"$WORK/want"

# An existing directory takes the copy under the source's own name.
mkdir into
"$COPYATTR" -d -r boot tree into || fail "copying into a directory: exit status $?"
same_copy boot into/boot
same_copy "tree/$odd/file $odd" "into/tree/$odd/file $odd"

# Without -d only the attributes go onto what exists: its data stays, and so
# do attributes of its own; with -r the entries of the same names below get
# theirs too.
printf 'other data\n' >target
setfattr -n user.own -v mine target
"$COPYATTR" boot target || fail "copying attributes: exit status $?"
[ "$(cat target)" = "other data" ] || fail "attributes only: the data changed"
[ "$(getfattr --only-values -n user.text target)" = "some text" ] \
	|| fail "attributes only: user.text missing"
[ "$(getfattr --only-values -n user.own target)" = mine ] || fail "attributes only: user.own lost"
mkdir -p "bare/$odd/deeper"
: >"bare/$odd/file $odd"
: >"bare/$odd/deeper/empty"
"$COPYATTR" -r tree bare || fail "copying a tree's attributes: exit status $?"
[ "$(attributes "bare/$odd/file $odd")" = "$(attributes "tree/$odd/file $odd")" ] \
	|| fail "attributes only, recursive: the inner file has no attributes"
[ "$(attributes "bare/$odd")" = "$(attributes "tree/$odd")" ] \
	|| fail "attributes only, recursive: the inner directory has no attributes"

# The backup command exactly as the editor builds it: each path made one
# shell word (a backslash before \ " $ and `, inside double quotes) and the
# line run by the shell. The copy must land at the real odd path.
shell_word() { printf '"%s"' "$(printf '%s' "$1" | sed 's/[\\"$`]/\\&/g')"; }
home="$WORK/home $odd"
mkdir -p "$home/.config/boot" "$home/.local/share/Trash/files"
cp -p boot "$home/.config/boot/UserBootscript"
setfattr -n user.text -v "some text" "$home/.config/boot/UserBootscript"
backup="$home/.local/share/Trash/files/UserBootscript (before Tarnwick)"
line="$(shell_word "$COPYATTR") -d -r $(shell_word "$home/.config/boot/UserBootscript") $(shell_word "$backup")"
sh -c "$line" || fail "the backup command line failed: $line"
same_copy "$home/.config/boot/UserBootscript" "$backup"
sh -c "$line" || fail "the backup command line failed the second time"

# Failures: a message naming what went wrong, a non-zero status, and
# nothing made or changed.
echo keep >keep
expect_failure "missing" "$COPYATTR" -d -r missing nowhere
[ ! -e nowhere ] || fail "a failed copy made something"
expect_failure "-r" "$COPYATTR" -d tree dir-copy
[ ! -e dir-copy ] || fail "a directory was copied without -r"
expect_failure "into itself" "$COPYATTR" -d -r tree "tree/$odd/deeper/again"
[ ! -e "tree/$odd/deeper/again" ] || fail "a tree was copied into itself"
expect_failure "same file" "$COPYATTR" -d keep keep
[ "$(cat keep)" = keep ] || fail "copying a file onto itself changed it"
expect_failure "keep" "$COPYATTR" -d boot keep/x
expect_failure "no-such-dir" "$COPYATTR" -d boot no-such-dir/x
expect_failure "several sources" "$COPYATTR" -d boot keep stale
expect_failure "absent" "$COPYATTR" boot absent
[ ! -e absent ] || fail "copying attributes made a file"
rm "bare/$odd/deeper/empty"
expect_failure "deeper/empty" "$COPYATTR" -r tree bare
expect_failure "not a directory" "$COPYATTR" -d -r tree keep
[ "$(cat keep)" = keep ] && cmp -s boot stale || fail "a failed copy changed its destination"
for args in "" "boot" "-x boot copy" "--bogus boot copy"; do
	# shellcheck disable=SC2086
	"$COPYATTR" $args >/dev/null 2>"$WORK/err" && status=0 || status=$?
	[ "$status" = 2 ] || fail "'copyattr $args': exit status $status, not 2"
	grep -q -- "--help" "$WORK/err" || fail "'copyattr $args' does not point to --help"
done
"$COPYATTR" --help >"$WORK/help" || fail "--help: exit status $?"
grep -q "^Usage: copyattr" "$WORK/help" || fail "--help prints no usage"
echo ok
