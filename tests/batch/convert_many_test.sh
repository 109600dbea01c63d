#!/usr/bin/env bash
# convert-many on this machine, through xargs and through GNU parallel: inputs whose names hold a
# space, a newline or a leading dash, one damaged; read-only inputs and an output directory.
# Every output must be what a serial pillar run makes of its input, a failure must leave no file
# under the output's name, and a resubmission must run only what failed. Usage:
# convert_many_test.sh BUILD_DIR. Exits 77 (skipped) for the GNU parallel part where it is missing.
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
convert_many=$source/tools/batch/convert-many
export PATH=$build:$PATH

fail() { echo "convert-many test failed: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

mkdir in serial
names=(plain "with space" $'new\nline' -dash _ output=x)
k=0
for n in "${names[@]}"; do
  k=$((k + 1))
  fieldfile make "in/$n.fld" --kind GRID --dims 3 2 --levels 10,20 --steps 2 --name T --density 1 \
    --seed "$k" || fail "fieldfile make"
done
head -c 500 "in/plain.fld" >in/damaged.fld
mapfile -d '' -t inputs < <(find in -name '*.fld' -print0 | sort -z)
for f in "${inputs[@]}"; do
  b=${f##*/}
  pillar "./$f" "serial/${b%.fld}.col" >/dev/null 2>&1
done
chmod -R a-w in

check_run() {  # RUN OUT_DIR
  local run=$1 out=$2 f b
  for f in "${inputs[@]}"; do
    b=${f##*/}
    b=${b%.fld}
    if [[ $b == damaged ]]; then
      [[ ! -e $out/$b.col && ! -e $out/$b.col.partial ]] || fail "$run: the damaged input left an output"
    else
      cmp -s "serial/$b.col" "$out/$b.col" || fail "$run: $(printf %q "$out/$b.col") differs from the serial run"
    fi
  done
  [[ $(find "$out" -type f -print0 | tr -dc '\0' | wc -c) -eq 6 ]] || fail "$run: $out holds other files: $(ls -b "$out")"
  grep -F -x '== in/damaged.fld: FAILED, exit status 134' "$run"/logs/*.log >/dev/null ||
    fail "$run: no log names the damaged input as failed"
  grep -F -x "== \$'in/new\\nline.fld': converted into \$'$out/new\\nline.col'" "$run"/logs/*.log >/dev/null ||
    fail "$run: no log names the input with a newline on one line"
}

for runner in local parallel; do
  if [[ $runner == parallel ]] && ! parallel --version </dev/null 2>/dev/null | grep -q 'GNU parallel'; then
    echo "convert-many test: GNU parallel not found, its runner is not tested (install parallel)"
    continue
  fi
  out=$("$convert_many" --$runner --per-task 2 --throttle 3 --out-dir "out-$runner" \
    --run-dir "run-$runner" --inputs-from <(printf '%s\0' "${inputs[@]}"))
  status=$?
  log=$(grep -l -F -x '== in/damaged.fld: FAILED, exit status 134' "run-$runner"/logs/*.log)
  [[ $status -eq 1 && $out == "7 input(s): 6 converted, 1 failed, 0 pending"$'\n'"failed: in/damaged.fld (exit status 134; see $tmp/$log)" ]] ||
    fail "$runner: $out (status $status)"
  check_run "run-$runner" "out-$runner"
  [[ $(find "run-$runner/logs" -name "*.log" | wc -l) -eq 4 ]] || fail "$runner: not 4 task logs: $(ls "run-$runner/logs")"
done

# Mended, the damaged input alone runs again, from the manifest.
chmod u+w in && cp "in/with space.fld" in/damaged.fld && chmod a-w in
pillar in/damaged.fld serial/damaged.col >/dev/null 2>&1 || fail "the mended input"
out=$("$convert_many" --resubmit-failed run-local --tasks 5)
[[ $out == "7 input(s): 7 converted, 0 failed, 0 pending" ]] || fail "resubmission: $out"
cmp -s serial/damaged.col out-local/damaged.col || fail "the resubmitted output differs"
[[ $(grep -c '^== .*: input ' run-local/logs/submission-2.task-*.log) -eq 1 ]] || fail "the resubmission ran more"
out=$("$convert_many" --resubmit-failed run-local)
[[ $? -eq 0 && $out == "convert-many: nothing failed in $tmp/run-local; nothing to resubmit" ]] || fail "$out"

# Without --out-dir the outputs go beside the inputs, named from them.
mkdir beside && cp in/plain.fld "in/with space.fld" beside/ && chmod u+w beside/*
out=$("$convert_many" --run-dir run-beside beside/*.fld) || fail "beside: $out"
{ cmp -s serial/plain.col beside/plain.col && cmp -s "serial/with space.col" "beside/with space.col"; } ||
  fail "beside the inputs"

# A pillar run that fails after writing columns leaves no output: whole sets, then a cut one.
{ cat in/plain.fld; head -c 100 in/plain.fld; } >big.fld
out=$("$convert_many" --run-dir run-late --out-dir out-late big.fld)
[[ $? -eq 1 && ! -e out-late/big.col && ! -e out-late/big.col.partial ]] || fail "a late failure: $out $(ls out-late)"
grep -F '== big.fld: FAILED, exit status 134' run-late/logs/submission-1.task-0.log >/dev/null ||
  fail "a late failure's log"

# An output that is another input is refused before anything runs: b.fld's columns would overwrite
# the input b.col.
mkdir clash && cp in/plain.fld clash/b.fld && cp in/plain.fld clash/b.col
bad_clash=$("$convert_many" --run-dir run-clash clash/b.fld clash/b.col 2>&1)
[[ $? -eq 2 && $bad_clash == "convert-many: clash/b.fld would write clash/b.col, which is the input clash/b.col" ]] ||
  fail "an output that is an input: $bad_clash"
cmp -s in/plain.fld clash/b.col || fail "the input clash/b.col was changed"

# A run directory in use by another run is refused; a status that cannot be written leaves its
# input pending, and a resubmission runs it again.
flock run-beside/lock sleep 3 &
locker=$!
sleep 0.3
busy=$("$convert_many" --resubmit-failed run-beside 2>&1)
[[ $? -eq 2 && $busy == "convert-many: another convert-many is running in $tmp/run-beside; wait for it to end" ]] ||
  fail "a run directory in use: $busy"
kill "$locker" 2>/dev/null; wait "$locker" 2>/dev/null
# Here the first run fails, the input is mended, and the resubmission cannot write its status.
head -c 500 in/plain.fld >beside/third.fld
"$convert_many" --run-dir run-nostatus --out-dir out-nostatus beside/third.fld >/dev/null
cp in/plain.fld beside/third.fld
# A directory in the status file's place stops its writing for root too.
mkdir run-nostatus/status/submission-2.task-0
out=$("$convert_many" --resubmit-failed run-nostatus)
[[ $? -eq 1 && $out == "1 input(s): 0 converted, 0 failed, 1 pending" ]] || fail "an unwritten status: $out"
grep -F -x "convert-many: cannot write $tmp/run-nostatus/status/submission-2.task-0; task 0 of submission 2 converts nothing, its inputs stay pending" \
  run-nostatus/logs/submission-2.task-0.log >/dev/null || fail "the log of an unwritten status"
rmdir run-nostatus/status/submission-2.task-0
out=$("$convert_many" --resubmit-failed run-nostatus)
[[ $out == "1 input(s): 1 converted, 0 failed, 0 pending" ]] || fail "resubmitting an unwritten status: $out"
cmp -s serial/plain.col out-nostatus/third.col || fail "the resubmitted output"

# A failed conversion never leaves an older output under its final name: it is moved aside.
cp in/plain.fld beside/again.fld && chmod u+w beside/again.fld
"$convert_many" --run-dir run-again --out-dir out-again beside/again.fld >/dev/null || fail "a first conversion"
head -c 500 in/plain.fld >beside/again.fld
"$convert_many" --resubmit-failed run-again >/dev/null 2>&1
rm -f run-again/status/submission-1.task-0
"$convert_many" --resubmit-failed run-again >/dev/null 2>&1
[[ ! -e out-again/again.col && -f out-again/again.col.before-failed ]] || fail "an older output: $(ls out-again)"
grep -F "== beside/again.fld: an older out-again/again.col moved aside to out-again/again.col.before-failed" \
  run-again/logs/*.log >/dev/null || fail "the log of an older output"

# A run stopped stops its tasks, and they leave no partial output. This pillar writes a little
# of its output, then waits to be stopped.
mkdir slow
# shellcheck disable=SC2016 # the script's own $last
printf '#!/bin/sh\nfor last; do :; done\necho part >"$last"\nexec sleep 59.125\n' >slow/pillar
chmod +x slow/pillar
PATH=$tmp/slow:$PATH "$convert_many" --run-dir run-stopped --out-dir out-stopped in/plain.fld >/dev/null 2>&1 &
runner=$!
for _ in $(seq 50); do [[ -n $(ls out-stopped 2>/dev/null) ]] && break; sleep 0.1; done
[[ -n $(ls out-stopped) ]] || fail "the slow pillar wrote nothing"
kill -TERM "$runner" || fail "the run ended before it was stopped"
wait "$runner" 2>/dev/null
sleep 0.5
pgrep -f "run-task $tmp/run-stopped" >/dev/null && fail "a task of a stopped run goes on"
pgrep -x -f "sleep 59.125" >/dev/null && fail "the stopped run's pillar goes on"
[[ -z $(ls out-stopped) ]] || fail "a stopped run left $(ls out-stopped)"

# A dry run shows each task's inputs and the command, and makes nothing; without --per-task a
# run here takes four tasks for each of --throttle: 7 inputs, 4 tasks.
want="convert-many: dry run, nothing made or submitted: 7 input(s) in 4 task(s) of up to 2; run directory $tmp/run-dry"
for i in "${!inputs[@]}"; do
  b=${inputs[i]##*/}
  want+=$'\n'$(printf 'task %s: %q -> %q' $((i / 2)) "${inputs[i]}" "out-dry/${b%.fld}.col")
done
want+=$'\n'"command: xargs -0 -n 1 -P 1 -a $tmp/run-dry/tasks.1 $convert_many --run-task $tmp/run-dry 1"
out=$("$convert_many" --dry-run --throttle 1 --out-dir out-dry --run-dir run-dry --inputs-from <(printf '%s\0' "${inputs[@]}"))
[[ $? -eq 0 && $out == "$want" ]] || fail "a dry run: $out"
[[ ! -e run-dry && ! -e out-dry ]] || fail "a dry run made $(ls -d run-dry out-dry 2>/dev/null)"
# A resubmission's dry run names what it would run again, and leaves the run directory as it was.
before=$(cd run-again && find . -printf '%p %s %T@\n' | sort)
out=$("$convert_many" --resubmit-failed run-again --dry-run)
[[ $? -eq 0 && $out == "convert-many: dry run, nothing made or submitted: 1 input(s) in 1 task(s) of up to 1; run directory $tmp/run-again
task 0: beside/again.fld -> out-again/again.col
command: xargs -0 -n 1 -P $(nproc) -a $tmp/run-again/tasks.3 $convert_many --run-task $tmp/run-again 3" ]] ||
  fail "a resubmission's dry run: $out"
[[ $(cd run-again && find . -printf '%p %s %T@\n' | sort) == "$before" ]] || fail "a resubmission's dry run changed run-again"

# Bad command lines: status 2 and one line.
bad() {  # EXPECTED_LINE ARGS...
  local want=$1 got
  shift
  got=$("$convert_many" "$@" 2>&1)
  [[ $? -eq 2 && $got == "$want" ]] || fail "convert-many $*: $got"
}
bad "convert-many: no inputs (convert-many --help)"
bad "convert-many: --per-task takes a count from 1" --per-task 0 in/plain.fld
bad "convert-many: give --per-task or --tasks, not both" --per-task 2 --tasks 2 in/plain.fld
bad "convert-many: unknown option --every (convert-many --help)" --every in/plain.fld
bad "convert-many: in/plain.fld and beside/plain.fld would both write out/plain.col" --out-dir out in/plain.fld beside/plain.fld
bad "convert-many: run-local exists and is not an empty directory" --run-dir run-local in/plain.fld
bad "convert-many: nowhere is not a run directory of convert-many" --report nowhere
# A run directory of the earlier layout, a status file an input, is refused rather than misread.
mkdir -p run-earlier/status && printf 'a.fld\0' >run-earlier/manifest && echo 1 >run-earlier/current &&
  echo "0 logs/submission-1.task-0.log" >run-earlier/status/0
bad "convert-many: run-earlier was made by an earlier convert-many, which keeps a status file an input: report and resubmit it with that one" --report run-earlier
bad "convert-many: $tmp/run-earlier was made by an earlier convert-many, which keeps a status file an input: report and resubmit it with that one" --resubmit-failed run-earlier
bad "convert-many: --wait is for --slurm: the other runners always wait" --wait in/plain.fld
bad "convert-many: give --wait, not --sbatch-arg --wait: convert-many waits, then reports" --slurm --sbatch-arg --wait in/plain.fld
bad "convert-many: give --per-task, --tasks or --throttle, not --sbatch-arg --array=0-3: the array is convert-many's own" \
  --slurm --sbatch-arg --array=0-3 in/plain.fld
echo "convert-many test passed"
