#!/bin/sh
# Installs every package that building and testing Tarnwick needs, from
# Debian's archive. Quiet and quick when everything is there already.
set -eu

# fluid: FLTK's CMake package file (which find_package(FLTK) loads, also
# through CMake's own FindFLTK) names /usr/bin/fluid as an imported target and
# fails when it is missing; Debian ships it only as a recommendation of
# libfltk1.3-dev, which --no-install-recommends leaves out. Installing it keeps
# the one supported way of finding FLTK, with its usage requirements.
packages="
build-essential cmake pkg-config
libmount-dev libblkid-dev libudev-dev libfltk1.3-dev fluid libx11-dev
nlohmann-json3-dev
googletest libgtest-dev libgmock-dev libbenchmark-dev
clang libclang-rt-14-dev
util-linux mount e2fsprogs btrfs-progs xfsprogs dosfstools attr
xvfb xauth xdotool x11-utils imagemagick
desktop-file-utils appstream lintian man-db file dpkg-dev bash-completion
hyperfine valgrind linux-perf
"

missing=""
for package in $packages; do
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
