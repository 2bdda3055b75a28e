# The login hook that the autostart entry runs: it runs the boot script with
# sh at every login when there is one, makes nothing for a user who has none,
# keeps whatever the user or a program wrote there, and finds the script where
# the rest of the platform does.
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

# A login on a fresh account runs nothing and makes nothing: no directory, no
# script, and says nothing about it.
script="$XDG_CONFIG_HOME/boot/UserBootscript"
login || fail "login without a boot script: exit status $?, $(cat "$WORK/err")"
[ ! -e "$XDG_CONFIG_HOME" ] || fail "a login made $(find "$XDG_CONFIG_HOME")"
[ ! -s "$WORK/out" ] && [ ! -s "$WORK/err" ] || fail "a login without a script said: $(cat "$WORK/out" "$WORK/err")"
mkdir -p "$XDG_CONFIG_HOME/boot"
login || fail "login with an empty boot directory: exit status $?"
[ -z "$(ls -A "$XDG_CONFIG_HOME/boot")" ] || fail "a login made $(ls -A "$XDG_CONFIG_HOME/boot")"
# A link to a script that is not there is no script either.
ln -s "$WORK/nowhere" "$script"
login || fail "login with a dangling boot script link: exit status $?"
[ ! -e "$WORK/nowhere" ] || fail "a login made the script a link points to"
rm "$script"
printf '#!/bin/sh\n' >"$script"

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
	mkdir -p "$WORK/relative/boot" "$WORK/~/elsewhere/boot"
	echo "echo wrong >\"$WORK/fallback\"" >"$WORK/relative/boot/UserBootscript"
	echo "echo wrong >\"$WORK/fallback\"" >"$WORK/~/elsewhere/boot/UserBootscript"
	mkdir -p "$odd_home/.config/boot"
	echo "echo fallback >\"$WORK/fallback\"" >"$odd_home/.config/boot/UserBootscript"
	rm -f "$WORK/fallback"
	login HOME="$odd_home" "$setting" || fail "login with $setting: exit status $?"
	[ "$(cat "$WORK/fallback" 2>/dev/null)" = fallback ] \
		|| fail "with $setting the script in ~/.config did not run: $(cat "$WORK/fallback" 2>/dev/null)"
done
rm -rf "$WORK/relative" "$WORK/~"

# With no usable place at all, the hook says so and fails, making nothing.
login HOME=relative XDG_CONFIG_HOME= && fail "a login without HOME succeeded"
grep -q "HOME" "$WORK/err" || fail "a login without HOME says '$(cat "$WORK/err")'"
[ ! -e "$WORK/relative/.config" ] || fail "a login without HOME made something"
echo ok
