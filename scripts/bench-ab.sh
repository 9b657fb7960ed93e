#!/usr/bin/env bash
# Compares two revisions of the extraction library on the tunes, call by call in one
# process: scripts/bench.sh --ab (its head says how and why).
#   scripts/bench-ab.sh [--rounds N] [--archive FILE] OLD NEW   (OLD, NEW: revisions or .)
exec "$(dirname "$0")/bench.sh" --ab "$@"
