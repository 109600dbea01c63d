#!/usr/bin/env bash
# convert-many under a real Slurm: a one-node cluster on localhost (4 CPUs, MaxArraySize 50,
# max_array_tasks 40) runs the script on 40 inputs, one damaged and one with a space in its name,
# at 8 inputs per task. Every output must be what a serial pillar run makes of its input; the
# damaged input's log and status must say it failed, an older output of it must be moved aside,
# and a resubmission must run that input alone, never beside the run's tasks still queued. The
# report names queued, running and cancelled tasks; --wait ends with the report; a plan over a
# limit, and an array sbatch refuses, leave nothing behind. Usage: slurm_test.sh BUILD_DIR
#
# slurm_test.sh BUILD_DIR --bench N PER_TASK times N small files at PER_TASK inputs a task (and,
# for comparison, at 1) instead; it checks nothing and is not part of the tests.
# Exits 77 (skipped) where Slurm or munge is missing, or when not run as root.
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
convert_many=$source/tools/batch/convert-many
export PATH=$build:$PATH

fail() { echo "Slurm test failed: $*"; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "Slurm test skipped: the daemons run as root here, and this is not"; exit 77; }

tmp=$(mktemp -d)
source "$source/tests/batch/slurm_cluster.sh"
trap 'stop_cluster; rm -rf "$tmp"' EXIT
start_cluster "$tmp/cluster" 50 4 max_array_tasks=40
case $? in 0) ;; 77) exit 77 ;; *) fail "the cluster did not start" ;; esac

make_inputs() {  # DIR COUNT: small inputs of distinct values
  local k
  mkdir -p "$1"
  for k in $(seq 1 "$2"); do
    fieldfile make "$1/f$k.fld" --kind GRID --dims 4 3 --levels 1000,500,100 --steps 2 \
      --name TEMP,U --density 1 --seed "$k" || fail "fieldfile make"
  done
}

if [[ ${2:-} == --bench ]]; then
  n=$3 per=$4
  # A copy of pillar, which a build meanwhile cannot replace under the running tasks.
  mkdir "$tmp/bin" && cp "$build/pillar" "$tmp/bin/" && export PATH=$tmp/bin:$PATH
  cd "$tmp" && make_inputs in "$n"
  stop_cluster
  start_cluster "$tmp/cluster2" $((n + 1)) || fail "the cluster did not start"
  for p in "$per" 1; do
    rm -rf out run
    t0=$(date +%s.%N)
    job=$("$convert_many" --slurm --per-task "$p" --out-dir out --run-dir run --inputs-from <(printf '%s\0' in/*.fld) |
          sed -n 's/^convert-many: submitted job \([0-9]*\).*/\1/p')
    wait_job "$job" 3600 || fail "job $job"
    t1=$(date +%s.%N)
    "$convert_many" --report run | head -n 1
    printf '%s inputs at %s a task: %.2f s\n' "$n" "$p" "$(echo "$t1 - $t0" | bc)"
  done
  exit 0
fi

cd "$tmp" || exit 1
make_inputs in 40
mv in/f7.fld "in/with space.fld"
# f13 is cut inside its third data record.
head -c 600 in/f13.fld >in/cut && mv in/cut in/f13.fld
mapfile -d '' -t inputs < <(find in -name '*.fld' -print0 | sort -z)
[[ ${#inputs[@]} -eq 40 ]] || fail "40 inputs expected, ${#inputs[@]} made"

# The serial run: each input by hand, as the reference.
mkdir serial
for f in "${inputs[@]}"; do
  name=${f##*/}
  pillar "$f" "serial/${name%.fld}.col" >/dev/null 2>&1
  echo $? >"serial/${name%.fld}.status"
done
[[ $(<serial/f13.status) == 134 ]] || fail "the damaged input converted by hand"

chmod -R a-w in
printf '%s\0' "${inputs[@]}" >inputs.list
# An output left by an earlier run of the damaged input: its failure moves it aside.
mkdir out && cp serial/f12.col out/f13.col
submitted=$("$convert_many" --slurm --per-task 8 --out-dir out --run-dir run --inputs-from inputs.list) ||
  fail "submission: $submitted"
job=$(sed -n 's/^convert-many: submitted job \([0-9]*\):.*/\1/p' <<<"$submitted")
[[ -n $job ]] || fail "no job id in: $submitted"
grep -F "40 input(s) in 5 task(s)" <<<"$submitted" >/dev/null || fail "not 5 tasks: $submitted"
# A file that comes after the submission is not among its inputs.
chmod u+w in && cp in/f1.fld in/late.fld && chmod u-w in
wait_job "$job" 300 || fail "the array did not end"

for f in "${inputs[@]}"; do
  name=${f##*/}
  base=${name%.fld}
  if [[ $base == f13 ]]; then
    [[ ! -e out/$base.col && ! -e out/$base.col.partial ]] || fail "the damaged input left an output"
  else
    cmp -s "serial/$base.col" "out/$base.col" || fail "out/$base.col differs from the serial run"
  fi
done
[[ ! -e out/late.col ]] || fail "an input added after the submission was converted"
{ [[ ! -e out/f13.col ]] && cmp -s serial/f12.col out/f13.col.before-failed; } || fail "the older output of f13: $(ls out)"
[[ $(find out -type f | wc -l) -eq 40 ]] || fail "out holds $(find out -type f | wc -l) files, not 39 and the one moved aside"
log=$(grep -l -F '== in/f13.fld: FAILED, exit status 134' run/logs/submission-1.task-*.log) ||
  fail "no log names the damaged input as failed"
grep -F 'RECGET' "$log" >/dev/null || fail "the log lacks pillar's banner for the damaged input"
grep -F -x '== in/f13.fld: an older out/f13.col moved aside to out/f13.col.before-failed' "$log" >/dev/null ||
  fail "the log does not say the older output was moved aside"
grep -F '== in/with\ space.fld: converted into out/with\ space.col' run/logs/*.log >/dev/null ||
  fail "no log names the input with a space"
[[ $(find run/logs -name "submission-1.task-*.log" | wc -l) -eq 5 ]] || fail "not one log per task"
ls run/logs/"${job}"_{0,1,2,3,4}.out >/dev/null || fail "Slurm's own output is not under logs/"
report=$("$convert_many" --report run)
[[ $? -eq 1 ]] || fail "--report of a run with a failure is not status 1"
[[ $report == "40 input(s): 39 converted, 1 failed, 0 pending"$'\n'"failed: in/f13.fld (exit status 134; see $log)" ]] ||
  fail "report: $report"
# The failed task under Slurm: FAILED with exit code 1, pillar's 134 being in the log and the
# status; the others COMPLETED.
failed_task=$(basename "$log" .log)
failed_task=${failed_task##*.task-}
state=$(scontrol show job "${job}_$failed_task" | grep -o 'JobState=[A-Z]*\|ExitCode=[0-9:]*' | tr '\n' ' ')
[[ $state == "JobState=FAILED ExitCode=1:0 " ]] || fail "the failed task's state: $state"
for t in 0 1 2 3 4; do
  [[ $t == "$failed_task" ]] && continue
  state_t=$(scontrol show job "${job}_$t" | grep -o 'JobState=[A-Z]*\|ExitCode=[0-9:]*' | tr '\n' ' ')
  [[ $state_t == "JobState=COMPLETED ExitCode=0:0 " ]] || fail "task $t: $state_t"
done

# Mend the input, then resubmit: only it runs, and its output is the serial run's of it.
chmod u+w in && cp in/f14.fld in/f13.fld && chmod -R a-w in
pillar in/f13.fld serial/f13.col >/dev/null 2>&1 || fail "the mended input does not convert by hand"
before=$(stat -c %Y out/f1.col)
resubmitted=$("$convert_many" --resubmit-failed run --slurm) || fail "resubmission: $resubmitted"
grep -F "1 input(s) in 1 task(s)" <<<"$resubmitted" >/dev/null || fail "resubmitted more: $resubmitted"
job2=$(sed -n 's/^convert-many: submitted job \([0-9]*\):.*/\1/p' <<<"$resubmitted")
wait_job "$job2" 120 || fail "the resubmission did not end"
cmp -s serial/f13.col out/f13.col || fail "the resubmitted output differs from the serial run"
[[ $(grep -c '^== .*: input ' run/logs/submission-2.task-0.log) -eq 1 ]] || fail "the resubmission ran more than one input"
[[ $(stat -c %Y out/f1.col) == "$before" ]] || fail "the resubmission wrote another output"
report=$("$convert_many" --report run) || fail "report after the resubmission: $report"
[[ $report == "40 input(s): 40 converted, 0 failed, 0 pending" ]] || fail "report: $report"

# A resubmission while the run's array is still in the queue would let its unstarted tasks run
# beside the new one: it is refused until they end.
held=$("$convert_many" --slurm --per-task 8 --out-dir out-held --run-dir run-held --sbatch-arg --begin=now+3600 \
  --inputs-from inputs.list) || fail "a held submission: $held"
held_job=$(sed -n 's/^convert-many: submitted job \([0-9]*\):.*/\1/p' <<<"$held")
queued=$("$convert_many" --report run-held)
[[ $? -eq 1 && $queued == "40 input(s): 0 converted, 0 failed, 40 pending"$'\n'"queued: 40 input(s), job $held_job task(s) 0-4" ]] ||
  fail "the report of a queued array: $queued"
refused=$("$convert_many" --resubmit-failed run-held --slurm 2>&1)
[[ $? -eq 2 && $refused == "convert-many: jobs of $tmp/run-held are still queued or running ("*"); wait for them to end, or scancel them, then resubmit" ]] ||
  fail "a resubmission beside a queued array: $refused"
scancel "$held_job"
wait_job "$held_job" 60 || fail "the held array was not cancelled"
[[ -z $(ls out-held 2>/dev/null) ]] || fail "the held array converted"
cancelled=$("$convert_many" --report run-held)
[[ $? -eq 1 && $cancelled == "40 input(s): 0 converted, 0 failed, 40 pending"$'\n'"cancelled: 40 input(s), job $held_job task(s) 0-4" ]] ||
  fail "the report of a cancelled array: $cancelled"

# With no --per-task the array takes a task for each CPU of the partition: 60 inputs, 4 tasks.
chmod u+w in && make_inputs in2 60 && chmod -R a-w in
wide=$("$convert_many" --slurm --out-dir out2 --run-dir run2 --inputs-from <(printf '%s\0' in2/*.fld)) || fail "$wide"
grep -F "60 input(s) in 4 task(s)" <<<"$wide" >/dev/null || fail "not 4 tasks: $wide"
wait_job "$(sed -n 's/^convert-many: submitted job \([0-9]*\):.*/\1/p' <<<"$wide")" 300 || fail "60 inputs"
"$convert_many" --report run2 >/dev/null || fail "60 inputs: $("$convert_many" --report run2)"

# Plans that do not fit are refused before anything is made: max_array_tasks (40) is below
# MaxArraySize (50), and an array sbatch refuses leaves no run directory.
refused() {  # STATUS EXPECTED_LINES ARGS...
  local status=$1 want=$2 got rc
  shift 2
  got=$("$convert_many" --out-dir out-refused --run-dir run-refused "$@" 2>&1)
  rc=$?
  [[ $rc -eq $status && $got == "$want" ]] || fail "convert-many $*: $got (status $rc)"
  [[ ! -e run-refused && ! -e out-refused ]] || fail "convert-many $*: left $(ls -d run-refused out-refused 2>/dev/null)"
}
printf '%s\0' in2/f{1..45}.fld >list45
refused 2 "convert-many: 45 tasks do not fit max_array_tasks 40: give --per-task 2 or more, or --tasks 40 or fewer" \
  --slurm --per-task 1 --inputs-from list45
refused 1 "sbatch: error: invalid partition specified: nowhere"$'\n'"sbatch: error: Batch job submission failed: Invalid partition name specified"$'\n'"convert-many: sbatch refused the array of 3 task(s) (its message is above); nothing was made. A limit such as a QOS's MaxSubmitJobsPerUser takes fewer tasks: a larger --per-task, or --tasks" \
  --slurm --per-task 20 --sbatch-arg --partition=nowhere --inputs-from list45

# A dry run shows the tasks and the sbatch command, and makes nothing.
dry=$("$convert_many" --slurm --dry-run --per-task 2 --throttle 1 --out-dir out-dry --run-dir run-dry in2/f1.fld in2/f2.fld in2/f3.fld)
[[ $? -eq 0 && $dry == "convert-many: dry run, nothing made or submitted: 3 input(s) in 2 task(s) of up to 2; run directory $tmp/run-dry
task 0: in2/f1.fld -> out-dry/f1.col
task 0: in2/f2.fld -> out-dry/f2.col
task 1: in2/f3.fld -> out-dry/f3.col
command: sbatch --parsable --array=0-1%1 --job-name=convert-many --chdir=$tmp/run-dry --output=$tmp/run-dry/logs/%A_%a.out $convert_many --slurm-task $tmp/run-dry 1" ]] ||
  fail "a dry run: $dry"
[[ ! -e run-dry && ! -e out-dry ]] || fail "a dry run made $(ls -d run-dry out-dry 2>/dev/null)"

# Under --wait the report ends the run and gives its status. Each pillar waits for a gate here,
# so that the report meanwhile sees two tasks running and two held back by --throttle 2.
mkdir gate in3
printf '#!/bin/sh\nwhile [ ! -e %q/gate/open ]; do sleep 0.1; done\nexec %q "$@"\n' "$tmp" "$build/pillar" >gate/pillar
chmod +x gate/pillar
head -c 600 in2/f1.fld >in3/bad.fld
for k in $(seq 1 15); do cp "in2/f$k.fld" "in3/g$k.fld"; done
(PATH=$tmp/gate:$PATH "$convert_many" --slurm --wait --per-task 4 --throttle 2 --out-dir out3 --run-dir run3 \
  in3/bad.fld in3/g{1..15}.fld >waited.out 2>&1; echo $? >waited.status) &
for _ in $(seq 100); do
  [[ $(squeue -h -t RUNNING -o %i | wc -l) -eq 2 && $(find run3/logs -name "*.log" 2>/dev/null | wc -l) -eq 2 ]] && break
  sleep 0.2
done
job3=$(sed -n 's/^convert-many: submitted job \([0-9]*\):.*/\1/p' waited.out)
live=$("$convert_many" --report run3)
[[ $? -eq 1 && $live == "16 input(s): 0 converted, 0 failed, 16 pending"$'\n'"queued: 8 input(s), job $job3 task(s) 2-3"$'\n'"running: 8 input(s), job $job3 task(s) 0-1" ]] ||
  fail "the report of a running array: $live"
touch gate/open
for _ in $(seq 600); do [[ -s waited.status ]] && break; sleep 0.2; done
[[ $(<waited.status) == 1 && $(<waited.out) == "convert-many: submitted job $job3: 16 input(s) in 4 task(s); run directory $tmp/run3
16 input(s): 15 converted, 1 failed, 0 pending
failed: in3/bad.fld (exit status 134; see $tmp/run3/logs/submission-1.task-0.log)" ]] ||
  fail "--wait: $(<waited.out) (status $(<waited.status))"
chmod -R u+w "$tmp"
echo "Slurm test passed: 40 inputs in 5 tasks, 1 failed and resubmitted alone ($state)"
