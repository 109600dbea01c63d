#!/usr/bin/env bash
# End-to-end throughput of pillar on a t63-like input (128 x 64 points, 35 levels, name TEMP),
# beside cp of the same file: wall time, bytes moved per second and peak resident set, medians
# over interleaved rounds, with the outputs checked to be the same bytes every round.
# With --instructions, callgrind also counts instructions per output value on a 20 MB input.
#
#   bench/throughput.sh [SIZE_MB] [--instructions]     (SIZE_MB default 200)
#
# Environment: BUILD_DIR (default build-bench), WORK_DIR (scratch, default a new directory in
# the build directory), ROUNDS (default 7).
set -euo pipefail

usage() { echo "usage: bench/throughput.sh [SIZE_MB] [--instructions]" >&2; exit 2; }
die() { echo "throughput.sh: $*" >&2; exit 1; }

size_mb=200
instructions=0
for arg in "$@"; do
  case $arg in
    --instructions) instructions=1 ;;
    -h|--help) usage ;;
    *) [[ $arg =~ ^[0-9]+([.][0-9]+)?$ ]] || usage; size_mb=$arg ;;
  esac
done
rounds=${ROUNDS:-7}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive whole number"

cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
# Release with the project's own flags only, so the numbers hold for any x86-64 machine.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j >/dev/null
build=$(cd "$build" && pwd)

if [[ -n ${WORK_DIR:-} ]]; then
  mkdir -p "$WORK_DIR"
  work=$(cd "$WORK_DIR" && pwd)
  trap 'rm -f "$work"/{in1,in4,out1,out4,i1,i4,o1,o4}.fld "$work"/{cp.out,rss,samples,cg1,cg4}' EXIT
else
  work=$(mktemp -d "$build/tp.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
# A unit used without a file becomes fort.N in the working directory: keep any such file here.
cd "$work"

levels=$(seq -s, 1 35)
set_bytes=$((35 * (72 + 8 + 8 * 128 * 64)))
steps=$(awk -v mb="$size_mb" -v b="$set_bytes" 'BEGIN { n = int(mb * 1e6 / b + 0.5); print (n < 1 ? 1 : n) }')

make_input() { # OUT STEPS DENSITY
  "$build/fieldfile" make "$1" --force --kind GRID --dims 128 64 --levels "$levels" --steps "$2" \
    --name TEMP --density "$3" >/dev/null
}
make_input in1.fld "$steps" 1
make_input in4.fld "$steps" 4

# One timed run: LABEL OUTPUT COMMAND...; appends "LABEL nanoseconds peak-KiB" to samples.
timed() {
  local label=$1 out=$2 t0 t1
  shift 2
  rm -f "$out"
  t0=$(date +%s%N)
  if ! /usr/bin/time -f %M -o rss "$@" >/dev/null; then
    die "$label failed: $* (exit status in rss: $(head -n 1 rss))"
  fi
  t1=$(date +%s%N)
  echo "$label $((t1 - t0)) $(tail -n 1 rss)" >>samples
}

sum_of() { sha256sum "$1" | cut -c1-64; }

: >samples
for ((r = 1; r <= rounds; r++)); do
  timed cp cp.out cp in1.fld cp.out
  timed p1 out1.fld "$build/pillar" in1.fld out1.fld
  timed p4 out4.fld "$build/pillar" in4.fld out4.fld
  if ((r == 1)); then
    sum1=$(sum_of out1.fld) sum4=$(sum_of out4.fld)
    out1_bytes=$(stat -c %s out1.fld) out4_bytes=$(stat -c %s out4.fld)
  elif [[ $(sum_of out1.fld) != "$sum1" || $(sum_of out4.fld) != "$sum4" ]]; then
    die "round $r: the output differs from round 1's"
  fi
done

in1_bytes=$(stat -c %s in1.fld)
in4_bytes=$(stat -c %s in4.fld)
python3 - samples "$rounds" "$steps" "$in1_bytes" "$in4_bytes" "$out1_bytes" "$out4_bytes" \
  "$sum1" "$sum4" <<'EOF'
import statistics, sys

rounds, steps, in1, in4, out1, out4 = map(int, sys.argv[2:8])
sum1, sum4 = sys.argv[8:10]
times, rss = {}, {}
for line in open(sys.argv[1]):
    label, ns, kib = line.split()
    times.setdefault(label, []).append(int(ns) / 1e9)
    rss[label] = max(rss.get(label, 0), int(kib) * 1024 / 1e6)
t = {label: statistics.median(v) for label, v in times.items()}
moved = {"cp": 2 * in1, "p1": in1 + out1, "p4": in4 + out4}
read = {"cp": in1, "p1": in1, "p4": in4}
names = {"cp": "cp", "p1": "pillar density 1", "p4": "pillar density 4"}

def verdict(value, target):
    return "ok" if value <= target else "OVER"

print(f"{'input':<10}{in1 / 1e6:.1f} MB at density 1, {in4 / 1e6:.1f} MB at density 4")
print(f"{'output':<10}{out1 / 1e6:.1f} MB at density 1, {out4 / 1e6:.1f} MB at density 4")
print(f"{'values':<10}{steps * 128 * 64 * 35} ({steps} steps of 128 x 64 x 35)")
print(f"{'rounds':<10}{rounds}, medians")
print()
print(f"{'':<18}{'seconds':>10}{'read MB/s':>12}{'moved MB/s':>12}{'peak RSS MB':>13}")
for label in ("cp", "p1", "p4"):
    print(f"{names[label]:<18}{t[label]:>10.3f}{read[label] / 1e6 / t[label]:>12.0f}"
          f"{moved[label] / 1e6 / t[label]:>12.0f}{rss[label]:>13.1f}")
print()
per_byte = (t["p1"] / moved["p1"]) / (t["cp"] / moved["cp"])
density = t["p4"] / t["p1"]
peak = max(rss["p1"], rss["p4"])
print(f"{'per-byte ratio pillar/cp (density 1)':<40}{per_byte:>7.2f}   target <= 1.5  {verdict(per_byte, 1.5)}")
print(f"{'density 4 / density 1 time ratio':<40}{density:>7.2f}   target <= 1.2  {verdict(density, 1.2)}")
print(f"{'peak RSS of pillar (MB)':<40}{peak:>7.1f}   target <= 24   {verdict(peak, 24)}")
print(f"{'sha256 of the outputs':<40}density 1 {sum1[:16]}, density 4 {sum4[:16]}")
EOF

((instructions)) || exit 0
echo
if ! command -v valgrind >/dev/null; then
  echo "valgrind not found: instruction counts skipped"
  exit 0
fi
rm -f in1.fld in4.fld cp.out out1.fld out4.fld
make_input i1.fld 9 1
make_input i4.fld 9 4
count() { # DENSITY: instructions per output value of pillar on i<DENSITY>.fld
  valgrind --tool=callgrind --callgrind-out-file="cg$1" "$build/pillar" "i$1.fld" "o$1.fld" \
    >/dev/null 2>/dev/null || die "pillar under callgrind failed on i$1.fld"
  awk '$1 == "totals:" || $1 == "summary:" { printf "%.1f\n", $2 / (9 * 128 * 64 * 35); exit }' "cg$1"
}
per1=$(count 1)
per4=$(count 4)
[[ -n $per1 && -n $per4 ]] || die "no instruction total in the callgrind output"
echo "instructions per output value: density 1 $per1, density 4 $per4 (targets 25 and 35)"
