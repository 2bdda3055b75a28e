# The Debian package: made by cpack, unpacked into a scratch root (never
# installed on this machine), checked for its layout, its control data, the
# installed program's usage case, its licence and maintainer, and the verdicts
# of desktop-file-validate, appstreamcli, man and lintian on the installed files.
. "$(dirname "$0")/lib/common.bash"

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli man lintian file; do
	command -v "$tool" >/dev/null || skip "needs $tool (scripts/install-deps.sh test installs it)"
done
[ -f /usr/share/bash-completion/bash_completion ] \
	|| skip "needs bash-completion (scripts/install-deps.sh installs it)"
BUILD=${TW_BUILD_DIR:?TW_BUILD_DIR names the build directory}
SOURCE=${TW_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

# The programs carry their libexec path, so a package is made only from a tree
# configured for /usr. When the tree under test is not, a tree of our own is
# configured and built for it.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")
if [ "$prefix" != /usr ]; then
	echo "note: $BUILD is configured for $prefix; building a /usr tree for the package"
	BUILD="$WORK/build"
	cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
		>"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "cannot configure"; }
	cmake --build "$BUILD" -j"$(nproc)" >"$WORK/build.log" 2>&1 \
		|| { tail -n 30 "$WORK/build.log"; fail "cannot build"; }
fi

# A tree configured for another prefix is refused: its programs would look
# for copyattr where the package does not put it.
cmake -S "$SOURCE" -B "$WORK/local" -DCMAKE_INSTALL_PREFIX=/usr/local -DBUILD_TESTING=OFF \
	>"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "cannot configure"; }
(cd "$WORK/local" && cpack -B "$WORK/refused") >"$WORK/cpack.log" 2>&1 \
	&& fail "cpack made a package from a tree configured for /usr/local"
grep -q -- "-DCMAKE_INSTALL_PREFIX=/usr" "$WORK/cpack.log" \
	|| fail "cpack refused a /usr/local tree without saying why: $(cat "$WORK/cpack.log")"
[ -z "$(find "$WORK/refused" -name '*.deb' 2>/dev/null)" ] || fail "a refused package was made"

# Made twice with SOURCE_DATE_EPOCH, a second apart: the same bytes, and
# every file dated then.
export SOURCE_DATE_EPOCH=1766400000
for run in package again; do
	(cd "$BUILD" && cpack -B "$WORK/$run") >"$WORK/cpack.log" 2>&1 \
		|| { cat "$WORK/cpack.log"; fail "cpack failed"; }
	[ $run = again ] || sleep 1.1
done
unset SOURCE_DATE_EPOCH
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
deb="$WORK/package/tarnwick_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package at $deb: $(ls "$WORK/package")"
cmp -s "$deb" "$WORK/again/${deb##*/}" || fail "two packages made with SOURCE_DATE_EPOCH differ"
TZ=UTC dpkg-deb -c "$deb" | awk '$4 " " $5 != "2025-12-22 10:40" { print; bad = 1 } END { exit bad }' \
	|| fail "files in the package are not dated SOURCE_DATE_EPOCH"

# Control data: the version, computed library dependencies, the autostart
# entry as a configuration file.
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "no computed dependencies: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$WORK/conffiles" 2>/dev/null \
	|| fail "the package has no conffiles"
[ "$(cat "$WORK/conffiles")" = /etc/xdg/autostart/tarnwick-bootscript.desktop ] \
	|| fail "conffiles: $(cat "$WORK/conffiles")"

# Layout: every file with its mode, and nothing anywhere else.
ROOT="$WORK/root"
dpkg-deb -x "$deb" "$ROOT" || fail "cannot unpack the package"
cat >"$WORK/want" <<'EOF'
644 etc/xdg/autostart/tarnwick-bootscript.desktop
755 usr/bin/tarnwick
755 usr/bin/tarnwick-rules
644 usr/lib/systemd/user/tarnwick.service
755 usr/libexec/tarnwick/copyattr
755 usr/libexec/tarnwick/open-editor
755 usr/libexec/tarnwick/run-user-bootscript
644 usr/libexec/tarnwick/tarnwick-toolkit.so
644 usr/share/applications/tarnwick.desktop
644 usr/share/bash-completion/completions/tarnwick
644 usr/share/bash-completion/completions/tarnwick-rules
644 usr/share/doc/tarnwick/README.md
644 usr/share/doc/tarnwick/changelog.gz
644 usr/share/doc/tarnwick/copyright
644 usr/share/icons/hicolor/128x128/apps/tarnwick.png
644 usr/share/icons/hicolor/16x16/apps/tarnwick.png
644 usr/share/icons/hicolor/32x32/apps/tarnwick.png
644 usr/share/icons/hicolor/48x48/apps/tarnwick.png
644 usr/share/icons/hicolor/64x64/apps/tarnwick.png
644 usr/share/icons/hicolor/scalable/apps/tarnwick.svg
644 usr/share/man/man1/tarnwick-rules.1.gz
644 usr/share/man/man1/tarnwick.1.gz
644 usr/share/metainfo/com.halvorn.Tarnwick.metainfo.xml
EOF
(cd "$ROOT" && find . ! -type d -printf '%m %P\n' | LC_ALL=C sort -k2) >"$WORK/got"
diff -u "$WORK/want" "$WORK/got" >"$WORK/diff" || { cat "$WORK/diff"; fail "the package's files differ"; }
dpkg-deb -c "$deb" | awk '$2 != "root/root" { exit 1 }' \
	|| fail "files in the package are not owned by root"
for program in usr/bin/tarnwick usr/bin/tarnwick-rules usr/libexec/tarnwick/copyattr \
	usr/libexec/tarnwick/tarnwick-toolkit.so; do
	file "$ROOT/$program" | grep -q ", stripped" || fail "$program is not stripped"
done
for size in 16 32 48 64 128; do
	file "$ROOT/usr/share/icons/hicolor/${size}x$size/apps/tarnwick.png" | grep -q "$size x $size" \
		|| fail "the $size-pixel icon is not $size by $size"
done

# The installed program's usage case.
"$ROOT/usr/bin/tarnwick" --help >"$WORK/usage" || fail "installed tarnwick --help: exit status $?"
[ "$(sed -n 2p "$WORK/usage")" = "Syntax:  Tarnwick [-background]" ] \
	|| fail "installed tarnwick --help printed: $(cat "$WORK/usage")"
"$ROOT/usr/libexec/tarnwick/copyattr" --help >/dev/null || fail "installed copyattr --help failed"
# The usage text names the installed README, the one of this tree.
grep -qF "/usr/share/doc/tarnwick/README.md" "$WORK/usage" \
	|| fail "the usage text does not name the installed README: $(cat "$WORK/usage")"
cmp -s "$SOURCE/README.md" "$ROOT/usr/share/doc/tarnwick/README.md" \
	|| fail "the installed README is not the tree's"

# The menu entry runs the launcher, which runs the installed programs.
exec_line=$(sed -n 's/^Exec=//p' "$ROOT/usr/share/applications/tarnwick.desktop")
[ "$exec_line" = /usr/libexec/tarnwick/open-editor ] || fail "the menu entry runs '$exec_line'"
grep -qx 'tarnwick="/usr/bin/tarnwick"' "$ROOT/usr/libexec/tarnwick/open-editor" \
	&& grep -qx 'rules="/usr/bin/tarnwick-rules"' "$ROOT/usr/libexec/tarnwick/open-editor" \
	|| fail "the launcher does not run the installed programs"

# The autostart entry runs the login hook where the package puts it.
exec_line=$(sed -n 's/^Exec=//p' "$ROOT/etc/xdg/autostart/tarnwick-bootscript.desktop")
[ "$exec_line" = /usr/libexec/tarnwick/run-user-bootscript ] \
	|| fail "the autostart entry runs '$exec_line'"
service_line=$(sed -n 's/^ExecStart=//p' "$ROOT/usr/lib/systemd/user/tarnwick.service")
[ "$service_line" = "/usr/bin/tarnwick -background" ] \
	|| fail "the user service runs '$service_line'"

# bash-completion finds both programs' completion where the package puts it,
# the first time each is needed.
for program in tarnwick tarnwick-rules; do
	XDG_DATA_DIRS="$ROOT/usr/share" bash -c '. /usr/share/bash-completion/bash_completion
		__load_completion "$1" && complete -p "$1"' - "$program" >"$WORK/complete" 2>&1 \
		|| fail "bash-completion does not find the completion of $program: $(cat "$WORK/complete")"
done

# What the desktop's own tools say about the installed files.
for entry in usr/share/applications/tarnwick.desktop etc/xdg/autostart/tarnwick-bootscript.desktop; do
	desktop-file-validate "$ROOT/$entry" >"$WORK/validate" 2>&1 \
		|| { cat "$WORK/validate"; fail "desktop-file-validate rejects $entry"; }
done
metainfo="$ROOT/usr/share/metainfo/com.halvorn.Tarnwick.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$WORK/validate" 2>&1 \
	|| { cat "$WORK/validate"; fail "appstreamcli rejects the metainfo"; }
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -q "<launchable type=\"desktop-id\">tarnwick.desktop</launchable>" "$metainfo" \
	|| fail "the metainfo does not name the desktop entry"
for page in tarnwick tarnwick-rules; do
	LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$ROOT/usr/share/man/man1/$page.1.gz" \
		>"$WORK/page" 2>"$WORK/warnings" || fail "man cannot render $page.1"
	[ ! -s "$WORK/warnings" ] || { cat "$WORK/warnings"; fail "man warns about $page.1"; }
	grep -q "^NAME" "$WORK/page" || fail "$page.1 renders without a NAME section"
done

# The licence: MIT, called Expat in the machine-readable copyright file, which
# carries its full text, word for word that of LICENSE; the project's licence
# in the metainfo, whose own licence stays CC0.
copyright="$ROOT/usr/share/doc/tarnwick/copyright"
grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$copyright" \
	|| fail "the copyright file is not machine-readable: $(head -1 "$copyright")"
grep -qx "Copyright: 2026 the Tarnwick developers" "$copyright" || fail "no copyright line: $(cat "$copyright")"
[ "$(grep -c '^License: Expat$' "$copyright")" = 2 ] \
	|| fail "the copyright file does not give Expat and its text: $(cat "$copyright")"
awk '/^License: Expat$/ { n++; next } n == 2' "$copyright" | sed 's/^ //; s/^\.$//' >"$WORK/licence"
tail -n +5 "$SOURCE/LICENSE" | diff -u - "$WORK/licence" >"$WORK/diff" \
	|| { cat "$WORK/diff"; fail "the licence text in the copyright file is not that of LICENSE"; }
grep -qx "Copyright (c) 2026 the Tarnwick developers" "$SOURCE/LICENSE" || fail "LICENSE names no copyright holder"
grep -q "<project_license>MIT</project_license>" "$metainfo" || fail "the metainfo names no project licence"
grep -q "<metadata_license>CC0-1.0</metadata_license>" "$metainfo" || fail "the metainfo's own licence changed"

# The maintainer: a default that lintian takes without a word, and a value
# given when the tree is configured in its place.
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Tarnwick developers <tarnwick@halvorn.example>" ] \
	|| fail "the default maintainer is '$(dpkg-deb -f "$deb" Maintainer)'"
cmake -S "$SOURCE" -B "$WORK/local" -DTW_PACKAGE_MAINTAINER="Ann Packer <ann@example.org>" \
	>"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "cannot configure"; }
grep -qF 'set(CPACK_PACKAGE_CONTACT "Ann Packer <ann@example.org>")' "$WORK/local/CPackConfig.cmake" \
	|| fail "TW_PACKAGE_MAINTAINER does not reach the package: $(grep CONTACT "$WORK/local/CPackConfig.cmake")"

lintian --fail-on error,warning "$deb" >"$WORK/lintian" 2>&1 \
	|| { cat "$WORK/lintian"; fail "lintian reports errors or warnings"; }
echo ok
