# What the tests of tarnwick-rules share (rules_cli.sh, rules_files.sh): the
# tool of the build, a run that checks its exit status and keeps its output,
# and settings files built byte by byte. Sourced after lib/common.bash.
TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
export LC_ALL=C
SETTINGS=$XDG_CONFIG_HOME/Halvorn.Tarnwick
# shellcheck disable=SC2034 # for the tests that source this one
L=$WORK/links

# run STATUS ARGS...: runs the tool with its output in $WORK/stdout and
# $WORK/stderr, and checks its exit status.
run() {
	local expected=$1 status=0
	shift
	"$TR" "$@" >"$WORK/stdout" 2>"$WORK/stderr" </dev/null || status=$?
	if [ "$status" != "$expected" ]; then
		cat "$WORK/stdout" "$WORK/stderr"
		fail "'$*': exit status $status, not $expected"
	fi
}

# expect_stdout TEXT: standard output of the last run, byte for byte, with a
# final newline.
expect_stdout() {
	printf '%s\n' "$1" >"$WORK/expected"
	if ! cmp -s "$WORK/expected" "$WORK/stdout"; then
		diff "$WORK/expected" "$WORK/stdout"
		fail "standard output differs"
	fi
}

expect_stderr() {
	grep -qF -- "$1" "$WORK/stderr" || { cat "$WORK/stderr"; fail "no '$1' on standard error"; }
}

# A settings file built byte by byte in the layout of docs/message-format.md,
# for files that the tools never write: inconsistent, with foreign fields, or
# with a window position of the editor's. Values are plain ASCII.
le32() {
	printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
		$(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}
field_header() { printf '%s%s%s%s' "$(le32 ${#1})" "$1" "$(le32 "$2")" "$(le32 "$3")"; }
strings() {
	local name=$1 value
	shift
	field_header "$name" 0x43535452 $#
	for value; do printf '%s%s' "$(le32 ${#value})" "$value"; done
}
bools() {
	local name=$1 value
	shift
	field_header "$name" 0x424F4F4C $#
	for value; do printf '\\x0%s' "$value"; done
}
# The editor's frame (10, 20, 810, 500) and a scroll position of 12.5.
winrect() {
	field_header winrect 0x52454354 1
	printf '\\x00\\x00\\x20\\x41\\x00\\x00\\xa0\\x41\\x00\\x80\\x4a\\x44\\x00\\x00\\xfa\\x43'
}
scrollbar() { field_header scrollbar 0x464C4F54 1; printf '\\x00\\x00\\x48\\x41'; }
# settings_file FIELD...: each FIELD is the output of one of the above.
settings_file() {
	local field
	mkdir -p "$XDG_CONFIG_HOME"
	{
		printf "TWMF$(le32 1)$(le32 0)$(le32 $#)"
		for field; do printf "$field"; done
	} >"$SETTINGS"
}

# Every refused command below must leave the file as it is.
snapshot() { cp "$SETTINGS" "$WORK/snapshot"; }
unchanged() { cmp -s "$SETTINGS" "$WORK/snapshot" || fail "'$1' changed the settings file"; }
