#!/bin/sh
# Installs what building and running need (the build set of
# scripts/install-deps.sh), builds Tarnwick and tarnwick-rules (to write the
# rules from a terminal meanwhile) and runs Tarnwick with the given arguments
# (for instance -background).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build -j"$(nproc)" --target tarnwick tarnwick-rules copyattr
exec ./build/tarnwick "$@"
