# tarnwick-rules without root, on the files it meets: the command run at
# unmount carried by every command, list's columns in the user's locale, file
# names quoted as coreutils quotes them, bad documents refused, what a
# rewrite keeps of the editor's fields, files whose fields disagree or are
# damaged, check without a mount, and output that cannot be written.
. "$(dirname "$0")/lib/common.bash"
# shellcheck source=tests/system/lib/rules_cli.bash
. "$(dirname "$0")/lib/rules_cli.bash"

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
run 0 add Photos /media/me/Photos /home/me/Photos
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
