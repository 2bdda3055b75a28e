# The login hook that the autostart entry runs: it makes an empty boot script
# for a user who has none, runs the script with sh at every login, keeps
# whatever the user or a program wrote there, and finds the script where the
# rest of the platform does.
. "$(dirname "$0")/lib/common.bash"

HOOK=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}/libexec/run-user-bootscript
[ -f "$HOOK" ] || fail "no login hook at $HOOK"
cd "$WORK" || fail "no scratch directory"

# login [VAR=VALUE...]: one graphical login, with the test's environment
# changed as given ("VAR=" unsets VAR).
login() {
	local setting unset=() set=()
	for setting in "$@"; do
		if [ "${setting#*=}" = "" ]; then
			unset+=(-u "${setting%%=*}")
		else
			set+=("$setting")
		fi
	done
	env "${unset[@]}" "${set[@]}" sh "$HOOK" >"$WORK/out" 2>"$WORK/err"
}

# A first login makes the directory, private, and an empty script that is a
# shell script with a comment saying what it is for.
login || fail "first login: exit status $?, $(cat "$WORK/err")"
script="$XDG_CONFIG_HOME/boot/UserBootscript"
[ -f "$script" ] || fail "no boot script after the first login"
[ "$(stat -c %a "$XDG_CONFIG_HOME/boot")" = 700 ] || fail "the boot directory is not private"
[ -x "$script" ] || fail "the boot script is not executable"
[ "$(head -n 1 "$script")" = "#!/bin/sh" ] || fail "the boot script does not start with #!/bin/sh"
[ "$(sed -n 2p "$script" | cut -c1)" = "#" ] || fail "the boot script has no comment"
[ -z "$(grep -v '^#' "$script")" ] || fail "the new boot script runs something"

# A line added to the script runs at the next login and at every one after,
# and the logins leave the script as it is.
echo "echo \"login \$\$\" >>\"$WORK/ran\"" >>"$script"
cp "$script" "$WORK/before"
login || fail "second login: exit status $?"
login || fail "third login: exit status $?"
[ "$(wc -l <"$WORK/ran")" = 2 ] || fail "the added line ran $(wc -l <"$WORK/ran" 2>/dev/null) times in two logins"
cmp -s "$script" "$WORK/before" || fail "a login changed the boot script"

# A script the user wrote, not executable, is run all the same and kept.
printf 'echo mine >"%s/mine"\n' "$WORK" >"$script"
chmod 0600 "$script"
login || fail "login with the user's own script: exit status $?"
[ "$(cat "$WORK/mine")" = mine ] || fail "the user's own script did not run"
[ "$(cat "$script")" = "echo mine >\"$WORK/mine\"" ] || fail "the user's own script was changed"

# Where the script is looked for: $XDG_CONFIG_HOME only when it is absolute,
# else ~/.config, for a home whose path the shell would mangle if it were
# not quoted.
odd_home="$WORK/home a \"q\" \$x \`y\` \\z"
mkdir -p "$odd_home" "$WORK/relative"
for setting in "XDG_CONFIG_HOME=" "XDG_CONFIG_HOME=relative" "XDG_CONFIG_HOME=~/elsewhere"; do
	rm -rf "$odd_home/.config" "$WORK/relative" "$WORK/~"
	login HOME="$odd_home" "$setting" || fail "login with $setting: exit status $?"
	[ -f "$odd_home/.config/boot/UserBootscript" ] \
		|| fail "with $setting the boot script is not in ~/.config"
	[ ! -e "$WORK/relative" ] && [ ! -e "$WORK/~" ] || fail "with $setting a relative path was used"
	echo "echo fallback >\"$WORK/fallback\"" >>"$odd_home/.config/boot/UserBootscript"
	rm -f "$WORK/fallback"
	login HOME="$odd_home" "$setting" || fail "second login with $setting: exit status $?"
	[ "$(cat "$WORK/fallback" 2>/dev/null)" = fallback ] \
		|| fail "with $setting the script in ~/.config did not run"
done

# With no usable place at all, the hook says so and fails, making nothing.
login HOME=relative XDG_CONFIG_HOME= && fail "a login without HOME succeeded"
grep -q "HOME" "$WORK/err" || fail "a login without HOME says '$(cat "$WORK/err")'"
[ ! -e "$WORK/relative/.config" ] || fail "a login without HOME made something"
echo ok
