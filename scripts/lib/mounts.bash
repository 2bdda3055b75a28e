# Taking away the mounts a test made, FUSE mounts among them, without ever
# leaving a FUSE server to end while its mount still stands. Sourced by the
# system tests (tests/system/lib) and scripts/fresh-check.sh.
#
# Why the order matters: a FUSE server (ntfs-3g, exfat-fuse, sshfs, a test's
# own) runs in the mount namespace it mounted in. Should it end while its
# mount is still there and it is the last process of that namespace, the
# namespace goes with it, from inside its exit: the kernel unmounts the
# filesystem there and then, and for a fuseblk mount (ntfs-3g, exfat-fuse)
# sends the server its DESTROY request and waits for the answer, which the
# server, exiting, never gives. It stays in D state for good, holding the
# superblock's lock, and every sync(1) on the machine waits behind it. A
# server that is stopped or never answers makes umount(8) itself wait the
# same way. So: servers are let go on, their connections aborted through
# the fuse control filesystem (after which nothing waits for a server), every
# mount is detached, and only then is a server left over ended.

# mounts_below DIR [MOUNTINFO]: "MAJ:MIN TYPE MOUNTPOINT" of every mount at or
# below the directory DIR (an absolute path without a trailing slash, or /), the
# latest mount first, so that a mount comes before the one it lies on. The
# mount point is decoded from the table's octal escapes, so that one with a
# space or a tab in its name is named right. MOUNTINFO is
# /proc/self/mountinfo by default; another process's table names its mount
# points from that process's root.
mounts_below() {
	awk -v dir="$1" '
		function decode(s,   out, i, c) {
			out = ""
			for (i = 1; i <= length(s); i++) {
				c = substr(s, i, 1)
				if (c == "\\" && substr(s, i + 1, 3) ~ /^[0-7][0-7][0-7]$/) {
					c = sprintf("%c", (substr(s, i + 1, 1) * 64) + (substr(s, i + 2, 1) * 8) + substr(s, i + 3, 1))
					i += 3
				}
				out = out c
			}
			return out
		}
		{
			for (f = 7; f < NF && $f != "-"; f++) {}
			target = decode($5)
			if (dir == "/" || target == dir || index(target, dir "/") == 1)
				line[n++] = $3 " " $(f + 1) " " target
		}
		END { while (n > 0) print line[--n] }
	' "${2:-/proc/self/mountinfo}"
}

# is_fuse TYPE: a type of mount that a FUSE server serves.
is_fuse() { [ "$1" = fuse ] || [ "$1" = fuseblk ] || [[ $1 == fuse.* ]]; }

# fuse_control: the directory of the fuse control filesystem, mounted there
# when it is not yet (in a private mount namespace only that one sees it);
# fails when there is none.
fuse_control() {
	local dir=/sys/fs/fuse/connections
	[ -d "$dir" ] || return 1
	mountpoint -q "$dir" || mount -t fusectl fusectl "$dir" 2>/dev/null || return 1
	echo "$dir"
}

# abort_fuse DIR [MOUNTINFO]: aborts the connection of every FUSE mount at or
# below DIR, as MOUNTINFO shows them: every call waiting on its server ends,
# no later one goes to it, and its unmount waits for nothing. The server
# sees its device gone and ends. Fails when the connections cannot be
# reached.
abort_fuse() {
	local dev type _
	fuse_control >/dev/null || return 1
	while read -r dev type _; do
		is_fuse "$type" && abort_connection "$dev"
	done < <(mounts_below "$@")
	return 0
}

# abort_connection MAJ:MIN: aborts the FUSE connection of the mounts of that
# device, when there is one.
abort_connection() {
	local control major=${1%%:*} minor=${1#*:}
	control=$(fuse_control) || return 1
	# Named by the kernel's own device number: major << 20 | minor.
	local abort=$control/$(((major << 20) | minor))/abort
	[ -e "$abort" ] && echo 1 >"$abort"
	return 0
}

# fuse_servers: the processes of this mount namespace, this shell aside, that
# hold the FUSE device open. Read from the names of their open files, which
# asks no filesystem anything (a stat of one could wait on its server).
fuse_servers() {
	local p fd
	for p in /proc/[0-9]*; do
		[ "${p#/proc/}" != "$$" ] || continue
		[ "$p/ns/mnt" -ef /proc/$$/ns/mnt ] 2>/dev/null || continue
		for fd in "$p"/fd/*; do
			if [ "$(readlink "$fd" 2>/dev/null)" = /dev/fuse ]; then
				echo "${p#/proc/}"
				break
			fi
		done
	done
}

# release_mounts DIR: takes away every mount at or below DIR in this mount
# namespace, in the order the top of this file gives: the FUSE servers here
# are let go on (a test may have stopped one), their connections aborted,
# every mount lazily unmounted (without umount(8) looking at the path, which
# would ask the server), and then the servers still running are ended.
release_mounts() {
	local servers pid _ mountpoint
	servers=$(fuse_servers)
	for pid in $servers; do kill -CONT "$pid" 2>/dev/null; done
	abort_fuse "$1"
	while read -r _ _ mountpoint; do
		umount -l -c "$mountpoint" 2>/dev/null
	done < <(mounts_below "$1")
	for pid in $servers; do kill -KILL "$pid" 2>/dev/null; done
	return 0
}
