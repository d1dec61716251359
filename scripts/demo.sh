#!/usr/bin/env bash
# Runs the tool against the simulated adapter serving the bundled sample disk:
# drive status, the directory plain and with control codes spelled out, a
# whole-disk copy compared with the source image, then a copy of the same
# disk worn out (a spoiled file block, a lost one) with its damage report.
set -eu
cd "$(dirname "$0")/.."
tool=build/orvelan
sim=build/orvelan-sim
disk=samples/sample.d64
work=$(mktemp -d)
sim_pid=
trap 'kill $sim_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# Starts the simulated adapter with the arguments given; sets $port.
start_sim() {
    rm -f "$work/sim.out"
    "$sim" --disk "$disk" "$@" >"$work/sim.out" 2>"$work/sim.log" &
    sim_pid="$sim_pid $!"
    for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
    port=$(head -n 1 "$work/sim.out")
}

start_sim
echo "Simulated adapter on $port, serving $disk"

step() { echo; echo "\$ $*"; "$@"; }
step "$tool" -s "$port"
step "$tool" -l "$port"
step "$tool" -e -l "$port"
step "$tool" -w "$work/copy.d64" "$port"
echo
echo "\$ cmp $disk copy.d64"
cmp "$disk" "$work/copy.d64" && echo "The copy is identical to the source image."

start_sim --spoil 19:10:checksum --spoil 35:0:lost
echo
echo "A worn copy of the same disk on $port: a block of README spoiled, NOTES.TXT's block lost"
step "$tool" -w "$work/worn.d64" "$port"
