# tarnwick-rules without root: each command's output and exit status, what a
# rewrite keeps of the editor's fields, the JSON round trip, and that every
# refused command leaves the settings file as it was.
. "$(dirname "$0")/lib/common.bash"

TR=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/rules/tarnwick-rules
[ -x "$TR" ] || fail "no program at $TR"
export LC_ALL=C
SETTINGS=$XDG_CONFIG_HOME/Halvorn.Tarnwick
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

# --- The commands on a fresh account, one case a line:
# STATUS STDOUT ARGS...
while IFS='|' read -r status stdout args; do
	eval "set -- $args"
	run "$status" "$@"
	expect_stdout "$stdout"
done <<EOF
0|No rules.|list
0|No active rules.|check
0|Added rule 1.|add Photos /media/Photos/DCIM /home/me/Stick --launch "rsync -a ~/x /y"
0|Added rule 2.|add --inactive "TW Media" "/mnt/media/My Files" "/home/me/media files"
0|Added rule 3.|add -- -dash target /home/me/dash
0|Disabled rule 1.|disable 1
0|Rule 1 is already inactive.|disable 1
0|Enabled rule 2.|enable 2
0|Rule 2 is already active.|enable 2
0|Removed rule 3.|remove 3
EOF
[ -f "$SETTINGS" ] || fail "add made no settings file"
[ "$(stat -c %a "$SETTINGS")" = 600 ] || fail "the settings file is not mode 0600"

run 0 list
expect_stdout "#  ACTIVE  VOLUME    TARGET               LINK                  LAUNCH
1  no      Photos    /media/Photos/DCIM   /home/me/Stick        rsync -a ~/x /y
2  yes     TW Media  /mnt/media/My Files  /home/me/media files"
run 0 export
expect_stdout '{
  "rules": [
    {
      "volume": "Photos",
      "target": "/media/Photos/DCIM",
      "link": "/home/me/Stick",
      "launch": "rsync -a ~/x /y",
      "active": false
    },
    {
      "volume": "TW Media",
      "target": "/mnt/media/My Files",
      "link": "/home/me/media files",
      "launch": "",
      "active": true
    }
  ]
}'
cp "$WORK/stdout" "$WORK/export.json"
run 0 list --json
cmp -s "$WORK/stdout" "$WORK/export.json" || fail "list --json differs from export"

# --- set: one field of one rule; setting the fields back gives back the same
# bytes. STATUS|STDOUT|ARGS
snapshot
while IFS='|' read -r status stdout args; do
	eval "set -- $args"
	run "$status" "$@"
	expect_stdout "$stdout"
done <<'EOF'
0|Changed the link of rule 1.|set 1 link /home/me/Pictures
0|Rule 1 already has that link.|set 1 link /home/me/Pictures
0|Changed the launch of rule 1.|set 1 launch ""
0|Changed the launch of rule 2.|set 2 launch "notify-send 'TW Media'"
0|Changed the volume of rule 2.|set 2 volume UUID=0e5b7c1d
0|Changed the target of rule 2.|set -- 2 target -dash
EOF
run 0 list
expect_stdout "#  ACTIVE  VOLUME         TARGET              LINK                  LAUNCH
1  no      Photos         /media/Photos/DCIM  /home/me/Pictures
2  yes     UUID=0e5b7c1d  -dash               /home/me/media files  notify-send 'TW Media'"
run 0 set 1 link relative/Stick
expect_stderr "note: the link path is not absolute"
for args in "1 link /home/me/Stick" "1 launch 'rsync -a ~/x /y'" "2 launch ''" \
	"2 volume 'TW Media'" "2 target '/mnt/media/My Files'"; do
	eval "set -- $args"
	run 0 set "$@"
done
unchanged "set, then set back"

# set stores the unmount command at its rule, and it moves with the rule when
# an earlier one is removed.
XDG_CONFIG_HOME=$WORK/carried run 0 add A /ta /la
XDG_CONFIG_HOME=$WORK/carried run 0 add B /tb /lb
XDG_CONFIG_HOME=$WORK/carried run 0 set 2 unmount "sync; echo 'B gone'"
expect_stdout "Changed the unmount of rule 2."
XDG_CONFIG_HOME=$WORK/carried run 0 set 2 unmount "sync; echo 'B gone'"
expect_stdout "Rule 2 already has that unmount."
XDG_CONFIG_HOME=$WORK/carried "$TW_SETTINGS_TOOL" print >"$WORK/print" || fail "tw-settings cannot read the file"
grep -qF 'unmount[0] = string("", 1 bytes)' "$WORK/print" \
	&& grep -qF "unmount[1] = string(\"sync; echo 'B gone'\"" "$WORK/print" \
	|| fail "set unmount did not store the command at its rule: $(cat "$WORK/print")"
XDG_CONFIG_HOME=$WORK/carried run 0 remove 1
XDG_CONFIG_HOME=$WORK/carried "$TW_SETTINGS_TOOL" print >"$WORK/print"
grep -qF "unmount = string(\"sync; echo 'B gone'\"" "$WORK/print" \
	|| fail "the unmount command did not move with its rule: $(cat "$WORK/print")"

# --- notify: the agent's desktop notifications, on unless switched off; the
# switch is a field of the whole file, which later rewrites keep.
# STATUS|STDOUT|ARGS
export XDG_CONFIG_HOME=$WORK/notify
while IFS='|' read -r status stdout args; do
	eval "set -- $args"
	run "$status" "$@"
	expect_stdout "$stdout"
done <<'EOF'
0|Notifications are on.|notify
0|Notifications are already on.|notify on
0|Notifications are off.|notify off
0|Notifications are already off.|notify off
0|Added rule 1.|add A /t /l
0|Changed the link of rule 1.|set 1 link /m
0|Notifications are off.|notify
0|Notifications are on.|notify on
0|Notifications are on.|notify
0|Notifications are off.|notify off
EOF
"$TW_SETTINGS_TOOL" print | grep -qF 'notify = bool(false)' || fail "notify off is not in the file"
export XDG_CONFIG_HOME=$WORK/config

# --- Wrong command lines: exit 2, a message, nothing changed.
# STATUS MESSAGE ARGS...
snapshot
while IFS='|' read -r status message args; do
	eval "set -- $args"
	run "$status" "$@"
	expect_stderr "$message"
	[ ! -s "$WORK/stdout" ] || fail "'$args' printed on standard output"
	unchanged "$args"
done <<'EOF'
2|no command given|
2|unknown command 'frob'|frob
2|unknown option '--bogus'|--bogus
2|remove: no rule 0: there are 2 rules|remove 0
2|remove: no rule 3: there are 2 rules|remove 3
2|enable: no rule 7: there are 2 rules|enable 7
2|disable: '1x' is not a rule number|disable 1x
2|remove: '' is not a rule number|remove ""
2|remove: '99999999999999999999999' is not a rule number|remove 99999999999999999999999
2|disable: unknown option '-1'|disable -1
2|remove: unexpected argument '2'|remove 1 2
2|remove needs a rule number|remove
2|add needs VOLUME, TARGET and LINK|add a b
2|add: unexpected argument 'd'|add a b c d
2|add: option '--launch' needs a value|add a b c --launch
2|list: no option '--inactive' for this command|list --inactive
2|list: unexpected argument 'all'|list all
2|export: no option '--json' for this command|export --json
2|import needs a FILE|import
2|add: VOLUME is empty; nothing was changed|add "" /t /l
2|add: TARGET is empty; nothing was changed|add v "" /l
2|add: LINK is empty; nothing was changed|add v /t ""
2|add: VOLUME is empty; nothing was changed|add "" "" "" --launch "echo x"
2|set needs a rule number, a FIELD and a VALUE|set 1 link
2|set: unexpected argument 'x'|set 1 link /l x
2|set: 'one' is not a rule number|set one link /l
2|set: no rule 3: there are 2 rules|set 3 link /l
2|set: no rule 0: there are 2 rules|set 0 link /l
2|set: unknown field 'active' (one of volume, target, link, launch, unmount)|set 1 active no
2|set: unknown field 'Link' (one of volume, target, link, launch, unmount)|set 1 Link /l
2|add: option '--unmount' needs a value|add a b c --unmount
2|list: no option '--unmount' for this command|list --unmount x
2|set: VOLUME is empty; nothing was changed|set 1 volume ""
2|set: TARGET is empty; nothing was changed|set 2 target ""
2|set: LINK is empty; nothing was changed|set 1 link ""
2|set: no option '--json' for this command|set --json 1 link /l
2|volumes: unexpected argument 'all'|volumes all
2|notify: 'maybe' is neither on nor off|notify maybe
2|notify: 'On' is neither on nor off|notify On
2|notify: unexpected argument 'off'|notify on off
2|notify: no option '--json' for this command|notify --json
2|volumes: no option '--launch' for this command|volumes --launch x
EOF
# On a fresh account a refused add makes no settings file either.
XDG_CONFIG_HOME=$WORK/fresh run 2 add "" /t /l
expect_stderr "add: VOLUME is empty"
[ ! -e "$WORK/fresh" ] || fail "a refused add wrote to the settings directory"


run 0 --help
grep -q '^Usage: tarnwick-rules COMMAND' "$WORK/stdout" || fail "--help shows no usage"
run 0 list --help
grep -q '^Usage: tarnwick-rules COMMAND' "$WORK/stdout" || fail "list --help shows no usage"
run 0 --version
grep -Eq '^tarnwick-rules [0-9]+\.[0-9]+\.[0-9]+$' "$WORK/stdout" || fail "--version: $(cat "$WORK/stdout")"

# --- export, then import into an empty settings directory: the same file.
XDG_CONFIG_HOME=$WORK/other run 0 import "$WORK/export.json"
expect_stdout "Imported 2 rules."
cmp "$SETTINGS" "$WORK/other/Halvorn.Tarnwick" || fail "import did not rebuild the same file"
XDG_CONFIG_HOME=$WORK/other2 "$TR" import - <"$WORK/export.json" >/dev/null \
	|| fail "import from standard input failed"
cmp "$SETTINGS" "$WORK/other2/Halvorn.Tarnwick" || fail "import - did not rebuild the same file"

# Strings that JSON has to escape come back byte for byte.
odd=$(printf 'quote" back\\slash tab\t caf\xc3\xa9 \xe2\x86\x92 line\nbreak')
XDG_CONFIG_HOME=$WORK/odd run 0 add "$odd" "$odd" "/tmp/$odd" --launch "$odd"
XDG_CONFIG_HOME=$WORK/odd run 0 export
XDG_CONFIG_HOME=$WORK/odd2 "$TR" import - <"$WORK/stdout" >/dev/null || fail "import of escapes failed"
cmp "$WORK/odd/Halvorn.Tarnwick" "$WORK/odd2/Halvorn.Tarnwick" || fail "escaped strings changed"
XDG_CONFIG_HOME=$WORK/odd run 0 list
grep -qF 'tab\t caf' "$WORK/stdout" && grep -qF 'line\nbreak' "$WORK/stdout" \
	|| fail "list shows control characters raw"

# Bytes that are not UTF-8 are written as the escapes \udc80 to \udcff,
# which a JSON reader takes (Debian's own Python, not one first on PATH, and
# its "surrogateescape" gives back the bytes), and import reads back to the
# very bytes; UTF-8 and backslashes of the value's own are kept as they are.
# VALUE (printf escapes)|AS EXPORTED (literally)
while IFS='|' read -r value expected; do
	value=$(printf "$value")
	rm -rf "$WORK/bytes"
	XDG_CONFIG_HOME=$WORK/bytes run 0 add "$value" "/t$value" "$L/x$value" --launch "$value"
	XDG_CONFIG_HOME=$WORK/bytes run 0 export
	grep -qF "\"volume\": \"$expected\"," "$WORK/stdout" || fail "exported as: $(cat "$WORK/stdout")"
	grep -qF "\"launch\": \"$expected\"," "$WORK/stdout" || fail "exported as: $(cat "$WORK/stdout")"
	/usr/bin/python3 -m json.tool "$WORK/stdout" >/dev/null || fail "not JSON for $expected"
	/usr/bin/python3 -c 'import json, sys; sys.stdout.buffer.write(json.load(open(sys.argv[1]))["rules"][0]["volume"].encode("utf-8", "surrogateescape"))' \
		"$WORK/stdout" >"$WORK/python" || fail "Python cannot read $expected back"
	[ "$(cat "$WORK/python")" = "$value" ] || fail "Python reads $expected as $(od -An -tx1 "$WORK/python")"
	cp "$WORK/stdout" "$WORK/exported"
	cp "$WORK/bytes/Halvorn.Tarnwick" "$WORK/written"
	rm -rf "$WORK/bytes"
	XDG_CONFIG_HOME=$WORK/bytes run 0 import "$WORK/exported"
	cmp -s "$WORK/written" "$WORK/bytes/Halvorn.Tarnwick" || fail "import of $expected did not give back the bytes"
done <<'EOF'
Fotos-\xe9t\xe9|Fotos-\udce9t\udce9
\x80\xbf\xc0\xc1\xf5\xff|\udc80\udcbf\udcc0\udcc1\udcf5\udcff
\xed\xb2\x80|\udced\udcb2\udc80
\xe5\x86|\udce5\udc86
caf\xc3\xa9 \xf0\x9f\x92\x80|café 💀
back\\slash\\u0000|back\\slash\\u0000
EOF
# A document of one's own may spell the escapes in capitals; a NUL cannot be
# held, and the rules stay as they were.
printf '{"rules": [{"volume": "\\uDCE9\\ud83d\\udc80", "target": "", "link": "", "launch": "", "active": true}]}' >"$WORK/own.json"
XDG_CONFIG_HOME=$WORK/bytes run 0 import "$WORK/own.json"
XDG_CONFIG_HOME=$WORK/bytes run 0 export
grep -qF '"volume": "\udce9💀",' "$WORK/stdout" || fail "the document's own escapes read as: $(cat "$WORK/stdout")"
cp "$WORK/bytes/Halvorn.Tarnwick" "$WORK/written"
printf '{"rules": [{"volume": "a\\u0000b", "target": "", "link": "", "launch": "", "active": true}]}' >"$WORK/nul.json"
XDG_CONFIG_HOME=$WORK/bytes run 1 import "$WORK/nul.json"
expect_stderr "a string holds \\u0000, a NUL character, which the rules cannot hold; nothing was changed"
cmp -s "$WORK/written" "$WORK/bytes/Halvorn.Tarnwick" || fail "a refused import changed the rules"

# --- The command run at unmount: add, set, list, list --json, export and
# import carry it. A file without one has no such field and no column for
# it, and export then import rebuilds either kind byte for byte.
UM=$WORK/unmount
XDG_CONFIG_HOME=$UM run 0 add Photos /p /home/me/p
XDG_CONFIG_HOME=$UM run 0 export
grep -q unmount "$WORK/stdout" && fail "export shows an unmount key for a file without the field"
XDG_CONFIG_HOME=$UM run 0 add Photos /q /home/me/q --unmount 'echo "$TARNWICK_VOLUME" gone'
XDG_CONFIG_HOME=$UM run 0 list
expect_stdout '#  ACTIVE  VOLUME  TARGET  LINK        LAUNCH  UNMOUNT
1  yes     Photos  /p      /home/me/p
2  yes     Photos  /q      /home/me/q          echo "$TARNWICK_VOLUME" gone'
XDG_CONFIG_HOME=$UM run 0 export
expect_stdout '{
  "rules": [
    {
      "volume": "Photos",
      "target": "/p",
      "link": "/home/me/p",
      "launch": "",
      "unmount": "",
      "active": true
    },
    {
      "volume": "Photos",
      "target": "/q",
      "link": "/home/me/q",
      "launch": "",
      "unmount": "echo \"$TARNWICK_VOLUME\" gone",
      "active": true
    }
  ]
}'
cp "$WORK/stdout" "$WORK/unmount.json"
XDG_CONFIG_HOME=$UM run 0 list --json
cmp -s "$WORK/stdout" "$WORK/unmount.json" || fail "list --json differs from export"
XDG_CONFIG_HOME=$WORK/unmount2 run 0 import "$WORK/unmount.json"
cmp "$UM/Halvorn.Tarnwick" "$WORK/unmount2/Halvorn.Tarnwick" \
	|| fail "import did not rebuild the file with unmount commands"
cp "$UM/Halvorn.Tarnwick" "$WORK/unmount.before"
XDG_CONFIG_HOME=$UM run 0 set 1 unmount 'sync'
expect_stdout "Changed the unmount of rule 1."
XDG_CONFIG_HOME=$UM run 0 list
grep -q '^1 .*/home/me/p  *sync$' "$WORK/stdout" || fail "set unmount: $(cat "$WORK/stdout")"
XDG_CONFIG_HOME=$UM run 0 set 1 unmount ''
cmp "$UM/Halvorn.Tarnwick" "$WORK/unmount.before" || fail "set unmount, then set back, changed the file"
# Imported without the key, the rules have none, and the field goes.
sed '/"unmount"/d' "$WORK/unmount.json" >"$WORK/no-unmount.json"
XDG_CONFIG_HOME=$UM run 0 import "$WORK/no-unmount.json"
XDG_CONFIG_HOME=$UM run 0 list
grep -q UNMOUNT "$WORK/stdout" && fail "an unmount column after an import without unmount commands"

# --- list pads by the width each text takes on the terminal, in the user's
# locale: CJK characters take two columns, a combining accent none; what has
# no width is a C escape, as is a byte that is no UTF-8. Outside UTF-8 every
# byte is a character, and those the locale cannot print are escapes.
CJK=$(printf '\xe5\x86\x99\xe7\x9c\x9f')           # two characters, four columns
COMBINED=$(printf 'Cafe\xcc\x81')                  # "Café" with a combining accent
PRECOMPOSED=$(printf 'Caf\xc3\xa9')
XDG_CONFIG_HOME=$WORK/wide run 0 add "$CJK" "/media/$CJK" "/home/me/$CJK"
XDG_CONFIG_HOME=$WORK/wide run 0 add "$COMBINED" "/mnt/$PRECOMPOSED" /l --launch "$(printf 'sync\tx')"
XDG_CONFIG_HOME=$WORK/wide run 0 add Photos /p /home/me/p --launch "echo ok"
XDG_CONFIG_HOME=$WORK/wide run 0 add "$(printf 'Fotos-\xe9')" /f "$(printf '/l\xc2\x85')"
# LOCALE|EXPECTED LINES (with printf escapes)
while IFS='|' read -r locale expected; do
	LC_ALL=$locale XDG_CONFIG_HOME=$WORK/wide run 0 list
	expect_stdout "$(printf "$expected")"
done <<'EOF'
C.UTF-8|#  ACTIVE  VOLUME      TARGET       LINK           LAUNCH\n1  yes     \xe5\x86\x99\xe7\x9c\x9f        /media/\xe5\x86\x99\xe7\x9c\x9f  /home/me/\xe5\x86\x99\xe7\x9c\x9f\n2  yes     Cafe\xcc\x81        /mnt/Caf\xc3\xa9    /l             sync\\tx\n3  yes     Photos      /p           /home/me/p     echo ok\n4  yes     Fotos-\\xe9  /f           /l\\u0085
C|#  ACTIVE  VOLUME                    TARGET                           LINK                               LAUNCH\n1  yes     \\xe5\\x86\\x99\\xe7\\x9c\\x9f  /media/\\xe5\\x86\\x99\\xe7\\x9c\\x9f  /home/me/\\xe5\\x86\\x99\\xe7\\x9c\\x9f\n2  yes     Cafe\\xcc\\x81              /mnt/Caf\\xc3\\xa9                 /l                                 sync\\tx\n3  yes     Photos                    /p                               /home/me/p                         echo ok\n4  yes     Fotos-\\xe9                /f                               /l\\xc2\\x85
EOF

# --- File names in messages are quoted as coreutils quotes them: in single
# quotes; in double quotes for a name whose only special character is a
# single quote; with $'..' pieces for what cannot be printed.
# LOCALE|NAME (printf escapes)|AS QUOTED
mkdir "$WORK/names"
while IFS='|' read -r locale name expected; do
	name=$(printf "${name}x")
	name=${name%x}
	(cd "$WORK/names" && LC_ALL=$locale run 1 import "$name")
	expect_stderr "tarnwick-rules: cannot open $expected: No such file or directory"
done <<'EOF'
C|plain.json|'plain.json'
C|my rules.json|'my rules.json'
C|it's.json|"it's.json"
C|it's #1|'it'\''s #1'
C|say "hi"|'say "hi"'
C|it's $HOME|'it'\''s $HOME'
C|a\nb|'a'$'\n''b'
C|\nb|''$'\n''b'
C|tab\tx|'tab'$'\t''x'
C|bell\a\033[0m|'bell'$'\a\033''[0m'
C|it's\nx|'it'\''s'$'\n''x'
C|caf\xc3\xa9|'caf'$'\303\251'
C.UTF-8|caf\xc3\xa9|'café'
C.UTF-8|bad\xe9|'bad'$'\351'
EOF
run 1 import ""
expect_stderr "cannot open '': "

# --- import of a bad document: exit 1, a message that says what is wrong,
# nothing changed. MESSAGE|DOCUMENT
snapshot
while IFS='|' read -r message document; do
	printf '%s' "$document" >"$WORK/bad.json"
	run 1 import "$WORK/bad.json"
	expect_stderr "$message"
	unchanged "import $document"
done <<'EOF'
rule 2: "active" is missing|{"rules":[{"volume":"a","target":"b","link":"/c","launch":"","active":true},{"volume":"a","target":"b","link":"/c","launch":""}]}
rule 1: "unmount" must be a string, not a number|{"rules":[{"volume":"a","target":"b","link":"/c","launch":"","unmount":1,"active":true}]}
rule 1: "launch" is missing|{"rules":[{"volume":"a","target":"b","link":"/c","active":true}]}
rule 1: "active" must be true or false, not a string|{"rules":[{"volume":"a","target":"b","link":"/c","launch":"","active":"yes"}]}
rule 1: "active" must be true or false, not a number|{"rules":[{"volume":"a","target":"b","link":"/c","launch":"","active":1}]}
rule 1: "volume" must be a string, not a number|{"rules":[{"volume":7,"target":"b","link":"/c","launch":"","active":true}]}
rule 1: "target" must be a string, not null|{"rules":[{"volume":"a","target":null,"link":"/c","launch":"","active":true}]}
rule 1: unknown key "lauch"|{"rules":[{"volume":"a","target":"b","link":"/c","launch":"","lauch":"","active":true}]}
rule 1 must be an object, not a string|{"rules":["a"]}
the key "link" appears twice in one object|{"rules":[{"volume":"a","target":"b","link":"/c","link":"/d","launch":"","active":true}]}
"rules" must be an array, not an object|{"rules":{}}
the document has no "rules"|{}
unknown key "winrect" in the document|{"rules":[],"winrect":[0,0,1,1]}
the document must be an object with "rules", not an array|[]
parse error at line 1, column 12|{"rules":[{
parse error|
EOF
run 1 import "$WORK/no such file.json"
expect_stderr "cannot open '$WORK/no such file.json': No such file or directory"
unchanged "import of a missing file"

# --- A rewrite keeps the editor's window position and scroll position, and
# writes the rules between them: adding a rule and removing it again, or
# disabling and enabling one, gives back the same bytes.
settings_file "$(winrect)" "$(strings vol A B)" "$(strings target /ta /tb)" \
	"$(strings link /la /lb)" "$(strings launch "" "echo b")" "$(bools active 1 0)" "$(scrollbar)"
snapshot
run 0 list
expect_stdout "#  ACTIVE  VOLUME  TARGET  LINK  LAUNCH
1  yes     A       /ta     /la
2  no      B       /tb     /lb   echo b"
run 0 add C /tc /lc
"$TW_SETTINGS_TOOL" print >"$WORK/print" || fail "tw-settings cannot read the file"
sed -n 2p "$WORK/print" | grep -q 'winrect = BRect(l:10.0, t:20.0, r:810.0, b:500.0)' \
	|| fail "the window position is not kept first: $(cat "$WORK/print")"
tail -n 2 "$WORK/print" | head -n 1 | grep -q 'scrollbar = float(12.5' \
	|| fail "the scroll position is not kept last: $(cat "$WORK/print")"
grep -q 'vol\[2\] = string("C"' "$WORK/print" || fail "the new rule is not in the file"
run 0 remove 3
unchanged "add, then remove"
run 0 enable 2
run 0 disable 2
unchanged "enable, then disable"
run 0 export
"$TR" import - <"$WORK/stdout" >/dev/null || fail "import of the export failed"
unchanged "export, then import"

# --- A file whose rule fields disagree: the agent sees three rules (it counts
# "active"), the editor two (it counts "vol"). list shows the editor's two
# and warns; no command that would rewrite the rules touches it.
settings_file "$(winrect)" "$(strings vol A B)" "$(strings target /ta /tb)" \
	"$(strings link /la /lb)" "$(strings launch "" "")" "$(bools active 1 0 1)" "$(scrollbar)"
snapshot
run 0 list
expect_stdout "#  ACTIVE  VOLUME  TARGET  LINK  LAUNCH
1  yes     A       /ta     /la
2  no      B       /tb     /lb"
expect_stderr "unequal numbers of values (vol 2, target 2, link 2, launch 2, active 3)"
for args in "add C /tc /lc" "remove 1" "enable 2" "disable 1" "set 1 link /lx"; do
	# shellcheck disable=SC2086
	run 1 $args
	expect_stderr "nothing was changed"
	unchanged "$args on a file with unequal fields"
done
run 0 export
expect_stderr "unequal numbers of values"
# import replaces all rules, so it is the way out; the window fields stay.
printf '%s' '{"rules":[{"volume":"A","target":"/ta","link":"/la","launch":"","active":true}]}' \
	| "$TR" import - >/dev/null || fail "import over a file with unequal fields failed"
mv "$SETTINGS" "$WORK/imported"
settings_file "$(winrect)" "$(strings vol A)" "$(strings target /ta)" "$(strings link /la)" \
	"$(strings launch "")" "$(bools active 1)" "$(scrollbar)"
cmp "$SETTINGS" "$WORK/imported" || fail "import did not keep the window fields around its rules"

# Fewer "active" than "vol": the editor shows the rule without one as inactive.
settings_file "$(strings vol A B)" "$(strings target /ta /tb)" "$(strings link /la /lb)" \
	"$(strings launch "" "")" "$(bools active 1)"
snapshot
run 0 list
expect_stdout "#  ACTIVE  VOLUME  TARGET  LINK  LAUNCH
1  yes     A       /ta     /la
2  no      B       /tb     /lb"
run 1 disable 1
unchanged "disable with a missing active value"

# A rule field of the wrong type.
settings_file "$(strings vol A)" "$(strings target /ta)" "$(strings link /la)" \
	"$(strings launch "")" "$(strings active yes)"
snapshot
run 1 add B /tb /lb
expect_stderr '"active" holds values of the wrong type'
unchanged "add with a string active field"

# Fields this program does not know are carried through every rewrite, exactly
# as read: one of the whole file where it was, and one with a value per rule
# with its rule, wherever that rule moves; a rule made since gets an empty
# value. (With one rule, a single value is taken as the whole file's.)
expect_settings() { # WHAT FIELDS...: the settings file is exactly FIELDS
	local what=$1
	shift
	mv "$SETTINGS" "$WORK/written"
	settings_file "$@"
	cmp "$SETTINGS" "$WORK/written" || fail "$what: the file is not as expected"
}
settings_file "$(winrect)" "$(strings vol A B)" "$(strings target /ta /tb)" \
	"$(strings link /la /lb)" "$(strings launch "" "")" "$(bools active 1 1)" \
	"$(strings shade s1 s2)" "$(scrollbar)" "$(strings zoom big)"
run 0 remove 1
expect_settings "remove with foreign fields" "$(winrect)" "$(strings vol B)" "$(strings target /tb)" \
	"$(strings link /lb)" "$(strings launch "")" "$(bools active 1)" "$(strings shade s2)" \
	"$(scrollbar)" "$(strings zoom big)"
settings_file "$(winrect)" "$(strings vol A B)" "$(strings target /ta /tb)" \
	"$(strings link /la /lb)" "$(strings launch "" "")" "$(bools active 1 1)" \
	"$(strings unmount "umount-a" "")" "$(strings shade s1 s2)" "$(scrollbar)" \
	"$(strings zoom big)"
run 0 add C /tc /lc
expect_settings "add with foreign fields" "$(winrect)" "$(strings vol A B C)" \
	"$(strings target /ta /tb /tc)" "$(strings link /la /lb /lc)" "$(strings launch "" "" "")" \
	"$(bools active 1 1 1)" "$(strings unmount "umount-a" "" "")" "$(strings shade s1 s2 "")" \
	"$(scrollbar)" "$(strings zoom big)"
settings_file "$(strings vol A)" "$(strings target /ta)" "$(strings link /la)" \
	"$(strings launch "")" "$(bools active 1)" "$(strings zoom big)"
run 0 add B /tb /lb
expect_settings "add with a field of the whole file" "$(strings vol A B)" "$(strings target /ta /tb)" \
	"$(strings link /la /lb)" "$(strings launch "" "")" "$(bools active 1 1)" \
	"$(strings zoom big)"
echo '{"rules":[]}' >"$WORK/empty.json"
run 0 import "$WORK/empty.json"
expect_settings "import with a field of the whole file" "$(strings zoom big)"

# --- A damaged file: list shows what could be read and fails; nothing
# rewrites or exports it.
settings_file "$(winrect)" "$(strings vol A B)" "$(strings target /ta /tb)" \
	"$(strings link /la /lb)" "$(strings launch "" "")" "$(bools active 1 1)" "$(scrollbar)"
truncate -s -3 "$SETTINGS"
snapshot
run 1 list
expect_stdout "#  ACTIVE  VOLUME  TARGET  LINK  LAUNCH
1  yes     A       /ta     /la
2  yes     B       /tb     /lb"
expect_stderr "is damaged or not a settings file"
for args in "add C /tc /lc" "remove 1" "disable 1" "set 2 target /x" "export" \
	"import $WORK/empty.json"; do
	# shellcheck disable=SC2086
	run 1 $args
	expect_stderr "is damaged or not a settings file"
	unchanged "$args on a damaged file"
done

# A settings directory that cannot exist: a regular file stands in its path.
touch "$WORK/plain"
for args in "list" "add A /t /l" "check"; do
	# shellcheck disable=SC2086
	XDG_CONFIG_HOME=$WORK/plain/config run 1 $args
	expect_stderr "$WORK/plain/config/Halvorn.Tarnwick"
done

# --- check without a mount: each kind of link path is told apart; a rule
# whose volume is not mounted does not fail the check.
rm -f "$SETTINGS"
NOVOL=tarnwick-no-such-volume
mkdir -p "$L/dir"
touch "$L/file"
ln -s /target "$L/stands"
ln -s /elsewhere "$L/other"
for link in file dir stands other missing "nodir/link"; do
	"$TR" add "$NOVOL" /target "$L/$link" >/dev/null || fail "add $link"
done
"$TR" add --inactive "$NOVOL" /target "$L/inactive" >/dev/null || fail "add inactive"
# add refuses an empty link path; import takes one, as the editor saves its
# empty row.
"$TR" export >"$WORK/check.json" || fail "export of the check rules failed"
{
	head -n -3 "$WORK/check.json"
	printf '    },\n    {"volume": "%s", "target": "/target", "link": "", "launch": "", "active": true}\n  ]\n}\n' "$NOVOL"
} | "$TR" import - >/dev/null || fail "import of a rule without a link path failed"
run 0 check
expect_stdout "rule 1 ($NOVOL): not mounted; link '$L/file' is blocked by a regular file
rule 2 ($NOVOL): not mounted; link '$L/dir' is blocked by a directory
rule 3 ($NOVOL): not mounted; link '$L/stands' stands
rule 4 ($NOVOL): not mounted; link '$L/other' is blocked by a symbolic link to '/elsewhere'
rule 5 ($NOVOL): not mounted; link '$L/missing' is missing
rule 6 ($NOVOL): not mounted; link '$L/nodir/link' cannot be made: its directory does not exist
rule 8 ($NOVOL): not mounted; no link path"
[ -f "$L/file" ] && [ -d "$L/dir" ] && [ "$(readlink "$L/other")" = /elsewhere ] \
	|| fail "check changed a link path"

# Output that cannot be written (a full disk) is an error, not a success:
# every command that prints says so and exits 1.
for command in list "list --json" export status "status --json" volumes "volumes --json" \
	notify check --help --version; do
	status=0
	# shellcheck disable=SC2086 # the command and its option are two words
	"$TR" $command >/dev/full 2>"$WORK/stderr" </dev/null || status=$?
	[ "$status" = 1 ] || fail "'$command' into a full disk: exit status $status, not 1"
	expect_stderr "tarnwick-rules: cannot write to standard output"
done
echo ok
