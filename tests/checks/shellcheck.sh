#!/bin/bash
# The shell scripts under shellcheck: the system tests and their helpers with
# every check but those tests/system/.shellcheckrc turns off and says why; the
# scripts that build, test, benchmark and prove a fresh install, for its
# warnings and errors (an unchecked cd, an unused or misspelt variable, a
# word split where a name was meant); and the scripts the package installs,
# which run on users' machines, with every check.
# Usage: bash tests/checks/shellcheck.sh SOURCE_DIR
set -u
source_dir=${1:?names the source directory}
command -v shellcheck >/dev/null || { echo "SKIP: needs shellcheck (scripts/install-deps.sh test installs it)"; exit 77; }
cd "$source_dir" || exit 1
# A few files to each shellcheck, as many at once as there are processors.
status=0
printf '%s\n' tests/system/*.sh tests/system/lib/*.bash \
	| xargs -d '\n' -n 4 -P "$(nproc)" shellcheck || status=1
printf '%s\n' scripts/*.sh scripts/lib/*.bash bench/*.sh bench/lib.bash tests/checks/*.sh \
	| xargs -d '\n' -n 4 -P "$(nproc)" shellcheck -S warning || status=1
# The installed scripts: the login hook, the menu's launcher, the completions.
shellcheck -s sh resources/login/run-user-bootscript resources/menu/open-editor.in || status=1
shellcheck -s bash resources/completion/tarnwick resources/completion/tarnwick-rules || status=1
[ $status = 0 ] || echo "FAIL: shellcheck found the faults above"
exit $status
