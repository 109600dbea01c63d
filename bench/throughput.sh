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
#     density 1) and pillar on it, each with its output removed first and overwritten in place
#     (the file of the run before left there: cp and pillar then write over a file's pages),
#     unpinned and pinned with taskset to the first PIN CPUs; pillar on the same values at
#     density 4, and on three sets of the largest standard size (193 x 96 points, 100 levels:
#     the whole of the set storage);
#  2. MANY runs at once, each on its own copy of one MANY_MB input, handed out by xargs -P as in
#     the README's many-files recipe, beside MANY cp at once: on every CPU, then pinned to two.
# Each round reports the load /proc/stat showed while it ran: the share of the machine's CPU time
# that was busy (this script's runs included) and the share stolen by the host, so that a noisy
# round is seen. It prints the measurements, the targets with ok or OVER, and the sha256 of
# every output. With --instructions, callgrind then counts instructions per output value on a
# 20 MB input: a diagnostic of where the conversion's time goes, not a target.
#
# Environment: BUILD_DIR (default build-bench), WORK_DIR (where the scratch directory is made,
# default the build directory), ROUNDS (default 7), MANY (runs at once, default 15), MANY_MB
# (the size of each of their inputs, default SIZE_MB / 2), PIN (CPUs of the pinned runs,
# default 4).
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
pin=${PIN:-4}
[[ $pin =~ ^[1-9][0-9]*$ ]] || die "PIN must be a positive whole number"

cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
# Release with the project's own flags only, so the numbers hold for any x86-64 machine.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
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

# Both ways of one pillar case, in ORDER: LABEL CASE INPUT ROUND rm|ow [taskset -c CPUS]. With
# rm the output is removed before each run and once checked; with ow the output of the run
# before (one made untimed for the first) is left in place and overwritten.
both_ways() {
  local w label=$1 case=$2 input=$3 r=$4 mode=$5
  shift 5
  if [[ $mode == ow && ! -e $case.out ]]; then "$pillar" "$input" "$case.out" >/dev/null; fi
  for w in "${order[@]}"; do
    way_env "$w"
    [[ $mode == ow ]] || rm -f "$case.out"
    timed "$label-$w-$mode" "$@" env "${way[@]}" "$pillar" "$input" "$case.out"
    check "$case" "$w" "$case.out" "$r"
    [[ $mode == ow ]] || rm -f "$case.out"
  done
}
# cp of the density 1 input both ways: ROUND PREFIX [taskset -c CPUS]
cp_both() {
  local prefix=$2
  shift 2
  rm -f cp.out
  timed "cp$prefix-rm" "$@" cp d1.fld cp.out
  timed "cp$prefix-ow" "$@" cp d1.fld cp.out
  rm -f cp.out
}

# The machine's CPU time so far, from the first line of /proc/stat: busy stolen total (ticks).
cpu_ticks() {
  awk '$1 == "cpu" { idle = $5 + $6; total = 0; for (i = 2; i <= 9; i++) total += $i
                     print total - idle - $9, $9, total; exit }' /proc/stat
}
# Reports the load of a round since its start: LABEL ROUND "busy stolen total"
round_load() {
  local b0 s0 t0 b1 s1 t1
  read -r b0 s0 t0 <<<"$3"
  read -r b1 s1 t1 <<<"$(cpu_ticks)"
  echo "load $1 $2 $((b1 - b0)) $((s1 - s0)) $((t1 - t0))" >>facts_load
}

: >samples
: >facts
: >facts_load
fact rounds "$rounds"

cpus=none
pin_cpus=none
if ! command -v taskset >/dev/null; then
  pinned="taskset not found"
elif (($(nproc) < 2)); then
  pinned="fewer than 2 CPUs"
else
  # The first CPUs this process may use (0, 1, ... unless it is itself pinned elsewhere).
  cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  pin_cpus=$(python3 -c "import os; print(','.join(map(str, sorted(os.sched_getaffinity(0))[:$pin])))")
  pinned=""
fi
fact cpus "$cpus"
fact pin_cpus "$pin_cpus"
[[ -z $pinned ]] || fact skipped "$pinned"

# Phase 1: one run at a time.
steps=$(t63_steps "$size_mb")
make_input d1.fld "$steps" 1 128 64 35
make_input d4.fld "$steps" 4 128 64 35
make_input L.fld 3 1 193 96 100
fact steps "$steps"
for input in d1 d4 L; do fact "in_$input" "$(stat -c %s "$input.fld")"; done
for ((r = 1; r <= rounds; r++)); do
  start=$(cpu_ticks)
  # Which way runs first alternates, so neither always finds the other's writes in flight.
  if ((r % 2)); then order=(off default); else order=(default off); fi
  cp_both "$r" ""
  both_ways d1 d1 d1.fld "$r" rm
  both_ways d1 d1 d1.fld "$r" ow
  if [[ -z $pinned ]]; then
    cp_both "$r" -pin taskset -c "$pin_cpus"
    both_ways d1pin d1 d1.fld "$r" rm taskset -c "$pin_cpus"
    both_ways d1pin d1 d1.fld "$r" ow taskset -c "$pin_cpus"
  fi
  rm -f d1.out
  both_ways d4 d4 d4.fld "$r" rm
  both_ways L L L.fld "$r" rm
  round_load single "$r" "$start"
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
# MANY cp at once, each of its own input: LABEL [taskset -c CPUS]
cp_batch() {
  local label=$1
  shift
  rm -f many/*.out
  # shellcheck disable=SC2016 # the inner sh expands $1, one name at a time
  timed "$label" "$@" xargs -0 -n 1 -P "$many" -a names sh -c 'cp "$1" "${1%.fld}.out"' sh
  rm -f many/*.out
}
for ((r = 1; r <= rounds; r++)); do
  start=$(cpu_ticks)
  if ((r % 2)); then order=(off default); else order=(default off); fi
  cp_batch many-cp
  for w in "${order[@]}"; do batch "many-$w" "$w" "$r"; done
  if [[ -z $pinned ]]; then
    cp_batch two-cp taskset -c "$cpus"
    for w in "${order[@]}"; do batch "two-$w" "$w" "$r" taskset -c "$cpus"; done
  fi
  round_load many "$r" "$start"
done
rm -rf many names

python3 - samples facts facts_load <<'EOF'
import statistics, sys

times, rss = {}, {}
for line in open(sys.argv[1]):
    label, us, kib = line.split()
    times.setdefault(label, []).append(int(us) / 1e6)
    rss[label] = max(rss.get(label, 0), int(kib) * 1024 / 1e6)
t = {label: statistics.median(v) for label, v in times.items()}
facts = dict(line.rstrip("\n").split(" ", 1) for line in open(sys.argv[2]))
n = lambda key: int(facts[key])
many, cpus, pin_cpus = n("many"), facts["cpus"], facts["pin_cpus"]

# What each measured label read and moved (read plus written), in bytes.
read, moved, names = {}, {}, {}
how = {"rm": "output removed first", "ow": "overwritten in place"}
for pre, where in (("cp", ""), ("cp-pin", f", on CPUs {pin_cpus}")):
    for mode in ("rm", "ow"):
        label = f"{pre}-{mode}"
        read[label] = n("in_d1")
        moved[label] = 2 * n("in_d1")
        names[label] = f"cp density 1{where}, {how[mode]}"
cases = [("d1", "d1", "pillar density 1", ("rm", "ow")),
         ("d1pin", "d1", f"pillar density 1 on CPUs {pin_cpus}", ("rm", "ow")),
         ("d4", "d4", "pillar density 4", ("rm",)), ("L", "L", "pillar largest set", ("rm",)),
         ("many", "many", f"{many} runs at once", ("",)),
         ("two", "many", f"{many} runs on CPUs {cpus}", ("",))]
for case, key, name, modes in cases:
    runs = many if key == "many" else 1
    for way in ("off", "default"):
        for mode in modes:
            label = f"{case}-{way}" + (f"-{mode}" if mode else "")
            read[label] = runs * n(f"in_{key}")
            moved[label] = runs * (n(f"in_{key}") + n(f"out_{key}"))
            names[label] = f"{name}, {way}" + (f", {how[mode]}" if mode else "")
for case, where in (("many", ""), ("two", f" on CPUs {cpus}")):
    read[f"{case}-cp"] = many * n("in_many")
    moved[f"{case}-cp"] = 2 * many * n("in_many")
    names[f"{case}-cp"] = f"{many} cp at once{where}"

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
print("load of the machine in each round, from /proc/stat (busy: share of all CPU time, these")
print("runs included; stolen: share taken by the host):")
for line in open(sys.argv[3]):
    _, phase, r, busy, stolen, total = line.split()
    total = max(int(total), 1)
    print(f"  {phase:<8}round {r:>3}  busy {100 * int(busy) / total:5.1f} %  "
          f"stolen {100 * int(stolen) / total:5.1f} %")
print()
print(f"{'':<64}{'seconds':>9}{'read MB/s':>10}{'moved MB/s':>11}{'RSS MB':>8}")
for label in names:
    if label in t:
        print(f"{names[label]:<64}{t[label]:>9.3f}{read[label] / 1e6 / t[label]:>10.0f}"
              f"{moved[label] / 1e6 / t[label]:>11.0f}{rss[label]:>8.1f}")
print(f"{'':<64}(peak RSS of many runs: the largest one run)")
print()

def per_byte(label, cp):
    return (t[label] / moved[label]) / (t[cp] / moved[cp])

print(f"{'target':<56}{'default':>8}{'off':>8}   target")
# The verdict is on the default way's figure, or with on_off on the synchronous one.
def target(what, value, off, limit, digits=2, on_off=False):
    judged = off if on_off else value
    verdict = "ok" if judged <= limit else "OVER"
    off = f"{off:>8.{digits}f}" if off is not None else f"{'':>8}"
    print(f"{what:<56}{value:>8.{digits}f}{off}   <= {limit:<6}{verdict}")

target("per byte, pillar d1 / cp, outputs removed first", per_byte("d1-default-rm", "cp-rm"),
       per_byte("d1-off-rm", "cp-rm"), 1.0)
target("the same, judged on FIELD_OVERLAP=off", per_byte("d1-default-rm", "cp-rm"),
       per_byte("d1-off-rm", "cp-rm"), 1.15, on_off=True)
target("per byte, pillar d1 / cp, both overwriting", per_byte("d1-default-ow", "cp-ow"),
       per_byte("d1-off-ow", "cp-ow"), 0.8)
if "d1pin-default-rm" in t:
    target(f"per byte on CPUs {pin_cpus}, outputs removed first",
           per_byte("d1pin-default-rm", "cp-pin-rm"), per_byte("d1pin-off-rm", "cp-pin-rm"), 1.0)
    target(f"per byte on CPUs {pin_cpus}, both overwriting",
           per_byte("d1pin-default-ow", "cp-pin-ow"), per_byte("d1pin-off-ow", "cp-pin-ow"), 0.8)
else:
    print(f"{'pinned runs':<56}skipped: {facts['skipped']}")
target("wall time, density 4 / density 1", t["d4-default-rm"] / t["d1-default-rm"],
       t["d4-off-rm"] / t["d1-off-rm"], 1.0)
target("peak RSS MB, t63 input (the larger way)",
       max(rss["d1-default-rm"], rss["d4-default-rm"], rss["d1-off-rm"], rss["d4-off-rm"]),
       None, 32, 1)
target("peak RSS MB, largest set (the larger way)", max(rss["L-default-rm"], rss["L-off-rm"]),
       None, 32, 1)
target(f"{many} runs at once, default / off", t["many-default"] / t["many-off"], None, 1.0)
target(f"{many} runs at once, per byte against {many} cp at once",
       per_byte("many-default", "many-cp"), per_byte("many-off", "many-cp"), 1.8)
if "two-off" in t:
    target(f"the same on CPUs {cpus}, default / off", t["two-default"] / t["two-off"], None, 1.0)
else:
    print(f"{'the same on two CPUs':<56}skipped: {facts['skipped']}")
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
