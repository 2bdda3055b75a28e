#!/bin/sh
# Installs what is needed, builds Tarnwick and runs every test.
# Tests that need root (loop mounts) or a display (they start their own Xvfb)
# say so when they skip.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
