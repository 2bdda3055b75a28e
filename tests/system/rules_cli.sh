# tarnwick-rules without root: each command's output and exit status, the
# JSON round trip, and that every refused command leaves the settings file
# as it was (the rest in rules_files.sh).
. "$(dirname "$0")/lib/common.bash"
# shellcheck source=tests/system/lib/rules_cli.bash
. "$(dirname "$0")/lib/rules_cli.bash"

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
