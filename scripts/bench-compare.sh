#!/usr/bin/env bash
# Compares the extraction speed of two or more builds of quillbench on a noisy machine:
# scripts/bench.sh --compare (its head says how and why).
#   scripts/bench-compare.sh [--rounds N] [--filter REGEX] QUILLBENCH_A QUILLBENCH_B [...]
exec "$(dirname "$0")/bench.sh" --compare "$@"
