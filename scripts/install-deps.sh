#!/bin/sh
# Installs, from Debian's archive, the packages of the named sets:
#
#   build   building and running Tarnwick (scripts/run.sh)
#   test    running its tests, on top of build (scripts/test.sh)
#   bench   running its benchmarks, on top of build (bench/run.sh)
#
#   scripts/install-deps.sh SET...     (build when no set is named)
#
# Quiet and quick when everything is there already. A package that a new
# piece of work needs goes into the set of what needs it: a library the
# program links into build, a tool a test runs into test.
set -eu

# fluid: FLTK's CMake package file (which find_package(FLTK) loads, also
# through CMake's own FindFLTK) names /usr/bin/fluid as an imported target and
# fails when it is missing; Debian ships it only as a recommendation of
# libfltk1.3-dev, which --no-install-recommends leaves out. Installing it keeps
# the one supported way of finding FLTK, with its usage requirements.
build_packages="
build-essential cmake pkg-config
libmount-dev libblkid-dev libudev-dev libsystemd-dev
libfltk1.3-dev fluid libx11-dev
nlohmann-json3-dev
"

# The test programs, the sanitizer and fuzzer builds (clang), the volumes the
# system tests make (ext4, btrfs, xfs, NTFS through ntfs-3g, exFAT through
# exfat-fuse), the display and window manager of the window tests, the
# session bus and a notification server on it (python3-dbus over GLib's loop,
# python3-gi), udev, and the package and script checks.
test_packages="
googletest libgtest-dev libgmock-dev
clang libclang-rt-14-dev
util-linux mount e2fsprogs btrfs-progs xfsprogs dosfstools attr
ntfs-3g exfat-fuse exfatprogs fuse3 udev
xvfb xauth xdotool x11-utils imagemagick openbox wmctrl
dbus python3-dbus python3-gi
desktop-file-utils appstream lintian man-db file dpkg-dev
shellcheck bash-completion
"

# The benchmarks build in a tree of their own with its tests (they use the
# tests' tool that hides listmount), loop-mount an ext4 image, open the
# editor under Xvfb, and report the machine (free is procps's). perf and
# valgrind are for digging deeper (docs/performance.md).
bench_packages="
googletest libgtest-dev libgmock-dev libbenchmark-dev
util-linux mount e2fsprogs procps
xvfb xauth xdotool
hyperfine valgrind linux-perf
"

[ $# -gt 0 ] || set -- build
packages=""
for set in "$@"; do
	case $set in
		build) packages="$packages $build_packages" ;;
		test) packages="$packages $build_packages $test_packages" ;;
		bench) packages="$packages $build_packages $bench_packages" ;;
		*)
			echo "install-deps.sh: no package set '$set' (build, test or bench)" >&2
			exit 2
			;;
	esac
done

missing=""
for package in $packages; do
	case " $missing " in *" $package "*) continue ;; esac
	if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
		missing="$missing $package"
	fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
	run=""
else
	run="sudo"
fi
echo "Installing:$missing"
$run apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $run apt-get install -y -qq --no-install-recommends $missing >/dev/null
