#!/bin/bash
# The layer rule: the program's own code (agent/, editor/, settings/, rules/)
# is written against the kits alone, as for the original platform. Only
# platform/linux talks to Linux. This fails on any include there of
#   - a header of the Linux layer (platform/linux, the kits' private
#     plumbing in platform/kits/private and platform/kits/interface), by any
#     path: "../platform/linux/EventLoop.h", "EventLoop.h", <EventLoop.h>;
#   - any path into platform/ at all (the kits come by their include path);
#   - a system header that belongs to the Linux layer (the table below says
#     why each does).
# Usage: bash tests/checks/layering.sh SOURCE_DIR
set -u
source_dir=${1:?names the source directory}
cd "$source_dir" || exit 1

# PATTERN|WHY: a glob over the include's path as written.
forbidden_system='
sys/epoll.h|the event loop is the platform'"'"'s (BApplication, tw::EventLoop)
sys/inotify.h|files are watched by the node monitor (watch_node)
sys/fanotify.h|files are watched by the node monitor (watch_node)
sys/signalfd.h|signals reach the program through its application loop
sys/eventfd.h|wake-ups are the loop'"'"'s and the message queue'"'"'s
sys/timerfd.h|timers are the loop'"'"'s
sys/pidfd.h|commands are started and reaped behind the platform'"'"'s calls
sys/wait.h|commands are started and reaped behind the platform'"'"'s calls
spawn.h|commands are started and reaped behind the platform'"'"'s calls
sys/stat.h|a file'"'"'s owner, links and identity are asked of BNode and BEntry
sys/mount.h|mounts are seen through the volume roster and fs_info
mntent.h|mounts are seen through the volume roster and fs_info
libmount.h|the mount table is read by the platform (libmount)
libmount/*|the mount table is read by the platform (libmount)
blkid.h|labels and UUIDs are read by the platform (libblkid)
blkid/*|labels and UUIDs are read by the platform (libblkid)
libudev.h|devices are asked through the platform (libudev)
sys/syscall.h|raw system calls are the platform'"'"'s
linux/*|kernel interfaces are the platform'"'"'s
FL/*|FLTK is the on-screen half'"'"'s, loaded as a module
X11/*|X is the on-screen half'"'"'s, loaded as a module
dlfcn.h|modules are loaded by the platform
systemd/*|the journal and the session bus (sd-journal, sd-bus) are the platform'"'"'s
dbus/*|the session bus is the platform'"'"'s
'

# The Linux layer's headers by name. A name that a public kits header also
# has is the kits' (only platform/kits is on the include path).
declare -A layer_header=()
while IFS= read -r path; do
	layer_header[${path##*/}]=$path
done < <(find platform/linux platform/kits/private platform/kits/interface \
	-name '*.h' -o -name '*.hpp' -o -name '*.H')
for path in platform/kits/*.h; do
	unset "layer_header[${path##*/}]"
done

failures=0
report() {
	echo "$1: includes $2: $3"
	failures=$((failures + 1))
}

while IFS= read -r file; do
	number=0
	while IFS= read -r line; do
		number=$((number + 1))
		[[ $line =~ ^[[:space:]]*#[[:space:]]*include(_next)?[[:space:]]*([\<\"])([^\>\"]+)[\>\"] ]] \
			|| continue
		included=${BASH_REMATCH[3]}
		where="$file:$number"
		shown="${BASH_REMATCH[2]}$included$([ "${BASH_REMATCH[2]}" = '<' ] && echo '>' || echo '"')"
		case $included in
			*platform/*)
				report "$where" "$shown" "a path into platform/; the kits come by their include path"
				continue
				;;
		esac
		name=${included##*/}
		if [ -n "${layer_header[$name]:-}" ]; then
			report "$where" "$shown" "${layer_header[$name]} is the Linux layer's"
			continue
		fi
		while IFS='|' read -r pattern why; do
			[ -n "$pattern" ] || continue
			# shellcheck disable=SC2053 # the pattern is a glob on purpose
			if [[ $included == $pattern ]]; then
				report "$where" "$shown" "$why"
				break
			fi
		done <<<"$forbidden_system"
	done <"$file"
done < <(find agent editor settings rules -type f \
	\( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) | sort)

if [ "$failures" -gt 0 ]; then
	echo "FAIL: the program's code reaches below the kits ($failures includes above)"
	exit 1
fi
