# Any command line but none or a lone "-background" prints the usage text and
# exits 0 without starting the agent.
. "$(dirname "$0")/lib/common.bash"

# A rule for the root filesystem, under both names it may have: if the agent
# ran, it would make this link.
root_label=$(findmnt -no LABEL / 2>/dev/null || true)
rules / /etc "$WORK/links/root" "" 1 "${root_label:-/}" /etc "$WORK/links/label" "" 1

"$TARNWICK" --help >"$WORK/usage" || fail "--help exit status $?"
[ "$(sed -n 1p "$WORK/usage")" = "" ] || fail "the usage text does not start with an empty line"
[ "$(sed -n 2p "$WORK/usage")" = "Syntax:  Tarnwick [-background]" ] || fail "wrong syntax line"
[ -n "$(sed -n 3p "$WORK/usage")" ] && [ -n "$(sed -n 4p "$WORK/usage")" ] \
	|| fail "no credit lines"
[ "$(sed -n 5p "$WORK/usage")" = "" ] && [ "$(wc -l <"$WORK/usage")" = 5 ] \
	|| fail "the usage text does not end with an empty line"

for args in "-BACKGROUND" "-background extra" "background" "-background -background" "-b"; do
	# shellcheck disable=SC2086
	"$TARNWICK" $args >"$WORK/out" || fail "usage case '$args' exit status $?"
	cmp -s "$WORK/out" "$WORK/usage" || fail "usage case '$args' printed something else"
done
[ -z "$(ls -A "$WORK/links")" ] || fail "a usage case made a link"
echo ok
