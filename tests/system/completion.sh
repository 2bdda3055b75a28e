# bash completion of both programs: what each position of a command line
# offers, with the rule numbers and volume names asked of the real
# tarnwick-rules, quoted as the shell needs them.
. "$(dirname "$0")/lib/common.bash"
enter_namespace "$@"

RULES_DIR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules
SOURCE=${TW_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
export PATH="$RULES_DIR:$PATH"
# shellcheck source=/dev/null
. "$SOURCE/resources/completion/tarnwick-rules"
# shellcheck source=/dev/null
. "$SOURCE/resources/completion/tarnwick"
make_volume ext4 TWPHOTOS photos
make_volume ext4 "TW Media" media
mkdir -p "$WORK/files/inner"
for volume in TWPHOTOS "TW Media" TWPHOTOS; do
	tarnwick-rules add "$volume" /t "$WORK/l" >/dev/null || fail "cannot add a rule"
done

# offers WORDS...: what completing the last of the words offers, one
# candidate a line. The words are as bash hands them over: as typed, quotes
# and backslashes included.
offers() {
	local function
	COMP_WORDS=("$@")
	COMP_CWORD=$(($# - 1))
	COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
	function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
	COMPREPLY=()
	"$function"
	[ ${#COMPREPLY[@]} = 0 ] || printf '%s\n' "${COMPREPLY[@]}"
}

# WORDS (separated by commas; $WORK stands for the test's directory)|OFFERED
# (separated by commas, in order)
while IFS='|' read -r words expected; do
	words=${words//\$WORK/$WORK}
	expected=${expected//\$WORK/$WORK}
	IFS=, read -ra list <<<"$words,"
	got=$(offers "${list[@]}" | paste -sd, -)
	[ "$got" = "$expected" ] || fail "completing '$words': offered '$got', not '$expected'"
done <<'EOF'
tarnwick-rules,|list,add,remove,enable,disable,set,export,import,check,status,volumes,notify
tarnwick-rules,s|set,status
tarnwick-rules,e|enable,export
tarnwick-rules,notify,|on,off
tarnwick-rules,notify,o|on,off
tarnwick-rules,notify,off,|
tarnwick-rules,-|--help,--version
tarnwick-rules,--help,e|enable,export
tarnwick-rules,enable,|1,2,3
tarnwick-rules,remove,2,|
tarnwick-rules,set,|1,2,3
tarnwick-rules,set,3,|volume,target,link,launch,unmount
tarnwick-rules,set,3,l|link,launch
tarnwick-rules,set,1,volume,TW|TWPHOTOS,TW\ Media
tarnwick-rules,set,1,volume,TW\ |TW\ Media
tarnwick-rules,set,1,link,$WORK/fi|$WORK/files
tarnwick-rules,set,1,launch,tarnwick-rul|tarnwick-rules
tarnwick-rules,set,2,unmount,tarnwick-rul|tarnwick-rules
tarnwick-rules,set,3,u|unmount
tarnwick-rules,add,TWP|TWPHOTOS
tarnwick-rules,add,--inactive,TW|TWPHOTOS,TW\ Media
tarnwick-rules,add,--launch,'echo x',TWP|TWPHOTOS
tarnwick-rules,add,--unmount,'echo x',--inactive,TWP|TWPHOTOS
tarnwick-rules,add,TWPHOTOS,/t,--unmount,tarnwick-rul|tarnwick-rules
tarnwick-rules,add,TWPHOTOS,$WORK/files/|$WORK/files/inner
tarnwick-rules,add,TWPHOTOS,/t,$WORK/files/i|$WORK/files/inner
tarnwick-rules,add,TWPHOTOS,/t,/l,|
tarnwick-rules,add,-|--launch,--unmount,--inactive,--help
tarnwick-rules,add,--launch,tarnwick-rul|tarnwick-rules
tarnwick-rules,add,--unmount,tarnwick-rul|tarnwick-rules
tarnwick-rules,add,--unmount,'echo x',TWP|TWPHOTOS
tarnwick-rules,add,--,-|
tarnwick-rules,list,-|--json,--help
tarnwick-rules,volumes,--j|--json
tarnwick-rules,check,-|--help
tarnwick-rules,import,-|--help,-
tarnwick-rules,import,$WORK/fil|$WORK/files
tarnwick,-|-background
tarnwick,|-background
tarnwick,-background,|
EOF

# Without rules there are no numbers to offer.
XDG_CONFIG_HOME=$WORK/none
[ -z "$(offers tarnwick-rules enable "")" ] || fail "rule numbers offered without rules"
echo ok
