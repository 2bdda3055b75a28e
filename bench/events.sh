#!/bin/bash
# The mount-event figures alone (part 6 of bench/run.sh): mount to link and
# CPU per event beside the floor in the same run, at 30 to 20,000 pseudo
# mounts, with real volumes and bind mounts, the storm of loop mounts, the
# fallback, a re-apply and memory; ends with one table. Needs root.
#   bench/events.sh            (EVENTS, SIZES, *_CPU as for bench/run.sh)
export SECTIONS=events
exec "$(dirname "$0")/run.sh" "$@"
