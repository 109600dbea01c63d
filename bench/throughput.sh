#!/usr/bin/env bash
# End-to-end throughput of pillar beside cp: wall time, bytes moved per second and peak resident
# set, medians over interleaved rounds. Every pillar case runs both ways: as it runs by default
# (FIELD_OVERLAP unset, whatever the caller's environment holds) and synchronously
# (FIELD_OVERLAP=off); the outputs must be the same bytes both ways and in every round.
#
#   bench/throughput.sh [SIZE_MB] [--instructions]     (SIZE_MB default 200)
#
# The cases, one phase after the other (each phase's inputs made before it, removed after it):
#  1. cp of a t63-like input (SIZE_MB of sets of 128 x 64 points on 35 levels, name TEMP, at
#     density 1), pillar on it, on the same values at density 4, and on three sets of the
#     largest standard size (193 x 96 points, 100 levels: the whole of the set storage);
#  2. MANY runs at once, each on its own copy of one MANY_MB input, handed out by xargs -P as in
#     the README's many-files recipe: on every CPU, then pinned to two with taskset.
# It prints the measurements, the targets with ok or OVER, and the sha256 of every output.
# With --instructions, callgrind then counts instructions per output value on a 20 MB input:
# a diagnostic of where the conversion's time goes, not a target.
#
# Environment: BUILD_DIR (default build-bench), WORK_DIR (where the scratch directory is made,
# default the build directory), ROUNDS (default 7), MANY (runs at once, default 15), MANY_MB
# (the size of each of their inputs, default SIZE_MB / 2).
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
many=${MANY:-15}
[[ $many =~ ^[1-9][0-9]*$ ]] || die "MANY must be a positive whole number"
many_mb=${MANY_MB:-$(awk -v mb="$size_mb" 'BEGIN { print mb / 2 }')}
[[ $many_mb =~ ^[0-9]+([.][0-9]+)?$ ]] || die "MANY_MB must be a number of megabytes"

cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
# Release with the project's own flags only, so the numbers hold for any x86-64 machine.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j >/dev/null
build=$(cd "$build" && pwd)
pillar=$build/pillar

if [[ -n ${WORK_DIR:-} ]]; then
  mkdir -p "$WORK_DIR"
fi
work=$(mktemp -d "${WORK_DIR:-$build}/tp.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A unit used without a file becomes fort.N in the working directory: keep any such file here.
cd "$work"

# Sets of ILG x JLAT points on 1 ... LEVELS levels: OUT STEPS DENSITY ILG JLAT LEVELS
make_input() {
  "$build/fieldfile" make "$1" --force --kind GRID --dims "$4" "$5" --levels "$(seq -s, 1 "$6")" \
    --steps "$2" --name TEMP --density "$3" >/dev/null
}
# How many t63-like sets make MB megabytes at density 1 (one at least): MB
t63_steps() {
  awk -v mb="$1" -v b=$((35 * (72 + 8 + 8 * 128 * 64))) \
    'BEGIN { n = int(mb * 1e6 / b + 0.5); print (n < 1 ? 1 : n) }'
}

# One timed run: LABEL COMMAND...; appends "LABEL microseconds peak-KiB" to samples. The peak is
# that of the largest process the command ran, itself or any it waited for.
timed() {
  local label=$1 t0 t1
  shift
  t0=${EPOCHREALTIME//[!0-9]/}
  if ! /usr/bin/time -f %M -o rss "$@" >/dev/null; then
    die "$label failed: $* ($(head -n 1 rss))"
  fi
  t1=${EPOCHREALTIME//[!0-9]/}
  echo "$label $((t1 - t0)) $(tail -n 1 rss)" >>samples
}

# The environment of a way of running (default or off), for env: WAY
way_env() {
  if [[ $1 == off ]]; then way=(FIELD_OVERLAP=off); else way=(-u FIELD_OVERLAP); fi
}

sum_of() { sha256sum "$1" | cut -c1-64; }
fact() { echo "$1 $2" >>facts; }

# The first output of a case, in round 1, sets its sum; every later one, either way, must match.
declare -A sums
check() { # CASE WAY OUTPUT ROUND
  local sum
  sum=$(sum_of "$3")
  if [[ -z ${sums[$1]:-} ]]; then
    sums[$1]=$sum
    fact "sum_$1" "$sum"
    fact "out_$1" "$(stat -c %s "$3")"
  elif [[ $sum != "${sums[$1]}" ]]; then
    if (($4 == 1)); then
      die "$1: the output with FIELD_OVERLAP=off differs from the default one"
    fi
    die "round $4: the $2 output of $1 differs from round 1's"
  fi
}

# Both ways of one pillar case, in ORDER: CASE INPUT ROUND; the output is removed once checked.
both_ways() {
  local w
  for w in "${order[@]}"; do
    way_env "$w"
    timed "$1-$w" env "${way[@]}" "$pillar" "$2" "$1.out"
    check "$1" "$w" "$1.out" "$3"
    rm -f "$1.out"
  done
}

: >samples
: >facts
fact rounds "$rounds"

# Phase 1: one run at a time.
steps=$(t63_steps "$size_mb")
make_input d1.fld "$steps" 1 128 64 35
make_input d4.fld "$steps" 4 128 64 35
make_input L.fld 3 1 193 96 100
fact steps "$steps"
for input in d1 d4 L; do fact "in_$input" "$(stat -c %s "$input.fld")"; done
for ((r = 1; r <= rounds; r++)); do
  # Which way runs first alternates, so neither always finds the other's writes in flight.
  if ((r % 2)); then order=(off default); else order=(default off); fi
  timed cp cp d1.fld cp.out
  rm -f cp.out
  both_ways d1 d1.fld "$r"
  both_ways d4 d4.fld "$r"
  both_ways L L.fld "$r"
done
rm -f d1.fld d4.fld L.fld

# Phase 2: MANY runs at once, each on its own file (copies, so no two runs share a page).
mkdir many
make_input many/m1.fld "$(t63_steps "$many_mb")" 1 128 64 35
for ((i = 2; i <= many; i++)); do cp many/m1.fld "many/m$i.fld"; done
find many -name '*.fld' -print0 >names
env FIELD_OVERLAP=off "$pillar" many/m1.fld expected.out >/dev/null
sums[many]=$(sum_of expected.out)
fact sum_many "${sums[many]}"
fact out_many "$(stat -c %s expected.out)"
fact in_many "$(stat -c %s many/m1.fld)"
fact many "$many"
rm -f expected.out

cpus=none
if ! command -v taskset >/dev/null; then
  pinned="taskset not found"
elif (($(nproc) < 2)); then
  pinned="fewer than 2 CPUs"
else
  # The first two CPUs this process may use (0 and 1 unless it is itself pinned elsewhere).
  cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  pinned=""
fi
fact cpus "$cpus"
[[ -z $pinned ]] || fact skipped "$pinned"

# One batch, as the many-files recipe runs it: LABEL WAY ROUND [taskset -c CPUS]
batch() {
  local label=$1 r=$3 out
  way_env "$2"
  shift 3
  rm -f many/*.out many/*.log
  # shellcheck disable=SC2016 # the inner sh expands $0 and $1, one name at a time
  timed "$label" "$@" env "${way[@]}" xargs -0 -n 1 -P "$many" -a names \
    sh -c '"$0" "$1" "${1%.fld}.out" "${1%.fld}.log"' "$pillar"
  if ((r == 1)); then
    for out in many/*.fld; do
      out=${out%.fld}.out
      [[ $(sum_of "$out") == "${sums[many]}" ]] || die "$label: $out is not the expected output"
    done
  fi
  rm -f many/*.out many/*.log
}
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then order=(off default); else order=(default off); fi
  for w in "${order[@]}"; do batch "many-$w" "$w" "$r"; done
  if [[ -z $pinned ]]; then
    for w in "${order[@]}"; do batch "two-$w" "$w" "$r" taskset -c "$cpus"; done
  fi
done
rm -rf many names

python3 - samples facts <<'EOF'
import statistics, sys

times, rss = {}, {}
for line in open(sys.argv[1]):
    label, us, kib = line.split()
    times.setdefault(label, []).append(int(us) / 1e6)
    rss[label] = max(rss.get(label, 0), int(kib) * 1024 / 1e6)
t = {label: statistics.median(v) for label, v in times.items()}
facts = dict(line.rstrip("\n").split(" ", 1) for line in open(sys.argv[2]))
n = lambda key: int(facts[key])
many, cpus = n("many"), facts["cpus"]

# What each measured label read and moved (read plus written), in bytes.
read = {"cp": n("in_d1")}
moved = {"cp": 2 * n("in_d1")}
names = {"cp": "cp of the density 1 input"}
cases = [("d1", "pillar density 1"), ("d4", "pillar density 4"), ("L", "pillar largest set"),
         ("many", f"{many} runs at once"), ("two", f"{many} runs on CPUs {cpus}")]
for case, name in cases:
    key = "many" if case == "two" else case
    runs = many if key == "many" else 1
    for way in ("off", "default"):
        label = f"{case}-{way}"
        read[label] = runs * n(f"in_{key}")
        moved[label] = runs * (n(f"in_{key}") + n(f"out_{key}"))
        names[label] = f"{name}, {way}"

def mb(b):
    return f"{b / 1e6:.1f} MB"

print(f"{'t63 input':<16}{mb(n('in_d1'))} at density 1, {mb(n('in_d4'))} at density 4: "
      f"{n('steps')} sets of 128 x 64 x 35")
print(f"{'largest set':<16}{mb(n('in_L'))}: 3 sets of 193 x 96 x 100 at density 1")
print(f"{'many runs':<16}{many} at once, each on its own copy of {mb(n('in_many'))}")
print(f"{'output':<16}{mb(n('out_d1'))} at density 1, {mb(n('out_d4'))} at density 4, "
      f"{mb(n('out_L'))} of the largest set,")
print(f"{'':<16}{mb(n('out_many'))} each of the many")
print(f"{'rounds':<16}{facts['rounds']}, interleaved, medians; default: FIELD_OVERLAP unset, "
      "off: FIELD_OVERLAP=off")
print()
print(f"{'':<36}{'seconds':>10}{'read MB/s':>12}{'moved MB/s':>12}{'peak RSS MB':>13}")
for label in names:
    if label in t:
        print(f"{names[label]:<36}{t[label]:>10.3f}{read[label] / 1e6 / t[label]:>12.0f}"
              f"{moved[label] / 1e6 / t[label]:>12.0f}{rss[label]:>13.1f}")
print(f"{'':<36}(peak RSS of many runs: the largest one run)")
print()

def per_byte(label):
    return (t[label] / moved[label]) / (t["cp"] / moved["cp"])

print(f"{'target':<44}{'default':>8}{'off':>8}   target")
# The verdict is on the default way; with either=True on the larger of both ways.
def target(what, value, off, limit, digits=2, either=False):
    judged = max(value, off) if either else value
    verdict = "ok" if judged <= limit else "OVER"
    off = f"{off:>8.{digits}f}" if off is not None else f"{'':>8}"
    print(f"{what:<44}{value:>8.{digits}f}{off}   <= {limit:<6}{verdict}")

target("time per byte moved, pillar density 1 / cp", per_byte("d1-default"),
       per_byte("d1-off"), 1.0)
target("wall time, density 4 / density 1", t["d4-default"] / t["d1-default"],
       t["d4-off"] / t["d1-off"], 1.0)
target("peak RSS MB, t63 input (either way)", max(rss["d1-default"], rss["d4-default"]),
       max(rss["d1-off"], rss["d4-off"]), 32, 1, either=True)
target("peak RSS MB, largest set (either way)", rss["L-default"], rss["L-off"], 32, 1,
       either=True)
target(f"wall time of {many} runs at once, default / off", t["many-default"] / t["many-off"],
       None, 1.0)
if "two-off" in t:
    target(f"the same on CPUs {cpus}, default / off", t["two-default"] / t["two-off"], None, 1.0)
else:
    print(f"{'the same on two CPUs':<44}skipped: {facts['skipped']}")
print()
for case, what in (("d1", "density 1"), ("d4", "density 4"), ("L", "largest set"),
                   ("many", "each of the many")):
    print(f"{'sha256 ' + what:<28}{facts['sum_' + case]}")
EOF

((instructions)) || exit 0
echo
if ! command -v valgrind >/dev/null; then
  echo "valgrind not found: instruction counts skipped"
  exit 0
fi
make_input i1.fld 9 1 128 64 35
make_input i4.fld 9 4 128 64 35
# Synchronously, so that the count is that of the conversion alone: DENSITY
count() {
  env FIELD_OVERLAP=off valgrind --tool=callgrind --callgrind-out-file="cg$1" "$pillar" \
    "i$1.fld" "o$1.fld" >/dev/null 2>/dev/null || die "pillar under callgrind failed on i$1.fld"
  awk -v values=$((9 * 128 * 64 * 35)) \
    '$1 == "totals:" || $1 == "summary:" { printf "%.1f\n", $2 / values; exit }' "cg$1"
}
per1=$(count 1)
per4=$(count 4)
[[ -n $per1 && -n $per4 ]] || die "no instruction total in the callgrind output"
echo "instructions per output value (callgrind, FIELD_OVERLAP=off; a diagnostic, not a target):"
echo "density 1 $per1, density 4 $per4"
