#!/usr/bin/env bash
# convert-many against Slurm's answers where the one-node test cluster cannot give them: an
# association's MaxSubmitJobs (from sacctmgr, or from slurmctld's copy of it), MaxArraySize and
# max_array_tasks, the partition's CPUs, and sacct's states of ended tasks. Small stand-ins for
# sbatch, scontrol, sinfo, squeue, sacct and sacctmgr print what files in $fake hold, and sbatch
# records its arguments. Tasks are run by hand, as Slurm would run them. Usage:
# slurm_limits_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
convert_many=$source/tools/batch/convert-many

fail() { echo "Slurm limits test failed: $*"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fake=$tmp/fake
mkdir fake bin
export FAKE=$fake PATH=$tmp/bin:$build:$PATH USER=alice

# Each stand-in answers from $FAKE/NAME when that file exists, and fails as Slurm does without it.
cat >bin/scontrol <<'EOF'
#!/bin/bash
case "$*" in
  "show config") cat "$FAKE/config" ;;
  "show assoc_mgr"*) [[ -f $FAKE/assoc_mgr ]] && cat "$FAKE/assoc_mgr" ;;
  "-o show job"*) [[ -f $FAKE/job ]] && cat "$FAKE/job" ;;
  *) exit 1 ;;
esac
EOF
cat >bin/sinfo <<'EOF'
#!/bin/bash
cat "$FAKE/sinfo"
EOF
cat >bin/sacctmgr <<'EOF'
#!/bin/bash
[[ -f $FAKE/assoc ]] || { echo "sacctmgr: error: Problem talking to the database: Connection refused" >&2; exit 1; }
case "$*" in
  *"show assoc where user=alice format=Account,Partition,MaxSubmit") cat "$FAKE/assoc" ;;
  *"show user alice format=DefaultAccount") cat "$FAKE/default_account" ;;
  *) exit 1 ;;
esac
EOF
cat >bin/squeue <<'EOF'
#!/bin/bash
case "$*" in
  *"-u alice"*) cat "$FAKE/queue" ;;
  *"-r -j"*) [[ -f $FAKE/squeue ]] && cat "$FAKE/squeue" ;;
  "-h -j 77 -o %i") [[ -f $FAKE/live ]] && echo 77 ;;
esac
exit 0
EOF
cat >bin/sacct <<'EOF'
#!/bin/bash
[[ -f $FAKE/sacct ]] || { echo "Slurm accounting storage is disabled" >&2; exit 1; }
cat "$FAKE/sacct"
EOF
cat >bin/sbatch <<'EOF'
#!/bin/bash
printf '%s\n' "$@" >"$FAKE/sbatch.args"
[[ -f $FAKE/refuse ]] && { cat "$FAKE/refuse" >&2; exit 1; }
echo 77
EOF
chmod +x bin/*

mkdir in
for k in $(seq 1 35); do cp "$source/examples/sample.fld" "in/f$(printf %02d "$k").fld"; done
printf '%s\0' in/*.fld >inputs

reset_fake() {
  rm -f fake/*
  printf 'MaxArraySize            = 1001\nSchedulerParameters     = bf_interval=30\n' >fake/config
  printf 'debug* 0/6/0/6\nbig 0/64/0/64\n' >fake/sinfo
  : >fake/queue
}

# Plans over a limit: status 2, the limit and what fits named, nothing made.
refused() {  # EXPECTED_LINE ARGS...
  local want=$1 got rc
  shift
  got=$("$convert_many" --slurm --out-dir out --run-dir run --inputs-from inputs "$@" 2>&1)
  rc=$?
  [[ $rc -eq 2 && $got == "$want" ]] || fail "convert-many $*: $got (status $rc)"
  [[ ! -e run && ! -e out && ! -e fake/sbatch.args ]] || fail "convert-many $*: made or submitted something"
}
reset_fake
printf 'MaxArraySize = 10\n' >fake/config
refused "convert-many: 18 tasks do not fit MaxArraySize 10: give --per-task 4 or more, or --tasks 10 or fewer" --per-task 2
reset_fake
printf 'MaxArraySize = 1001\nSchedulerParameters = bf_interval=30,max_array_tasks=5,bf_max_job_test=100\n' >fake/config
refused "convert-many: 18 tasks do not fit max_array_tasks 5: give --per-task 7 or more, or --tasks 5 or fewer" --per-task 2
reset_fake
printf 'acct1||20\nacct2||100\nacct1|big|3\n' >fake/assoc
echo acct1 >fake/default_account
seq 1 15 >fake/queue
refused "convert-many: 18 tasks do not fit MaxSubmitJobs 20 of account acct1 with 15 job(s) queued: give --per-task 7 or more, or --tasks 5 or fewer" \
  --per-task 2
refused "convert-many: alice has 15 job(s) in the queue of MaxSubmitJobs 3 (account acct1): wait for some to end" \
  --per-task 2 --sbatch-arg -p --sbatch-arg big
# Slurm's own copy of the associations, where there is no database to ask.
rm fake/assoc
cat >fake/assoc_mgr <<'EOF'
Current Association Manager state

Association Records

ClusterName=c Account=acct1 UserName= Partition= Priority=0 ID=2
    MaxJobs=N(0) MaxSubmitJobs=4(0) MaxWallPJ=
ClusterName=c Account=acct1 UserName=alice(1000) Partition= Priority=0 ID=3
    ParentAccount= Lft=2 DefAssoc=Yes
    MaxJobs=N(15) MaxSubmitJobs=18(15) MaxWallPJ=
ClusterName=c Account=acct2 UserName=alice(1000) Partition= Priority=0 ID=4
    ParentAccount= Lft=4 DefAssoc=No
    MaxJobs=N(0) MaxSubmitJobs=1000(0) MaxWallPJ=
EOF
refused "convert-many: 18 tasks do not fit MaxSubmitJobs 18 with 15 job(s) queued: give --per-task 12 or more, or --tasks 3 or fewer" \
  --per-task 2

# Without --per-task, a task for each CPU of the partition, within the limits.
submitted() {  # EXPECTED_TASKS ARGS...
  local want=$1 got
  shift
  rm -rf run out fake/sbatch.args
  got=$("$convert_many" --slurm --out-dir out --run-dir run --inputs-from inputs "$@")
  [[ $? -eq 0 && $got == "convert-many: submitted job 77: 35 input(s) in $want task(s); run directory $tmp/run"$'\n'"convert-many: when it has ended: convert-many --report $tmp/run" ]] ||
    fail "convert-many $*: $got"
}
reset_fake
submitted 6
grep -x -- --array=0-5 fake/sbatch.args >/dev/null || fail "the array: $(cat fake/sbatch.args)"
submitted 35 --sbatch-arg --partition=big
submitted 35 --sbatch-arg -pbig
printf 'acct1||20\nacct2||100\n' >fake/assoc
echo acct1 >fake/default_account
seq 1 15 >fake/queue
submitted 5
submitted 6 --sbatch-arg --account=acct2

# The report of a run some of whose tasks ended early: task 0 converted its inputs, run by hand;
# sacct tells of the ended tasks, squeue of the live ones, and task 6 it knows nothing of.
reset_fake
submitted 7 --per-task 5
SLURM_ARRAY_TASK_ID=0 "$convert_many" --slurm-task "$tmp/run" 1 || fail "task 0 by hand"
printf '77_0|COMPLETED\n77_1|TIMEOUT\n77_2|CANCELLED by 1000\n77_3|OUT_OF_MEMORY\n77_[4-5]|PENDING\n' >fake/sacct
printf '4 PENDING\n5 RUNNING\n' >fake/squeue
want="35 input(s): 5 converted, 0 failed, 30 pending
queued: 5 input(s), job 77 task(s) 4
running: 5 input(s), job 77 task(s) 5
cancelled: 5 input(s), job 77 task(s) 2
timed out: 5 input(s), job 77 task(s) 1
ended out of memory: 5 input(s), job 77 task(s) 3
not known to Slurm now: 5 input(s), job 77 task(s) 6"
got=$("$convert_many" --report run)
[[ $? -eq 1 && $got == "$want" ]] || fail "the report of ended tasks: $got"
# Where sacct does not answer, slurmctld's memory of the tasks does.
rm fake/sacct
printf 'JobId=80 ArrayJobId=77 ArrayTaskId=1 JobState=TIMEOUT Reason=TimeLimit\nJobId=77 ArrayJobId=77 ArrayTaskId=2-3,6%%2 JobState=CANCELLED Reason=None\n' >fake/job
got=$("$convert_many" --report run)
[[ $got == "35 input(s): 5 converted, 0 failed, 30 pending
queued: 5 input(s), job 77 task(s) 4
running: 5 input(s), job 77 task(s) 5
cancelled: 15 input(s), job 77 task(s) 2-3,6
timed out: 5 input(s), job 77 task(s) 1" ]] || fail "the report from scontrol: $got"

# A task run again skips what it converted, so a requeue redoes nothing.
before=$(stat -c %Y out/f01.col)
SLURM_ARRAY_TASK_ID=0 "$convert_many" --slurm-task "$tmp/run" 1 || fail "task 0 again"
[[ $(grep -c -x '== in/f0[1-5].fld: converted already into out/f0[1-5].col' run/logs/submission-1.task-0.log) -eq 5 &&
   $(stat -c %Y out/f01.col) == "$before" ]] || fail "a task run again converted again"

# A resubmission sbatch refuses leaves the run directory as it was.
rm -f fake/squeue fake/job
echo "sbatch: error: QOSMaxSubmitJobPerUserLimit" >fake/refuse
before=$(find run -printf '%p %s\n' | sort)
got=$("$convert_many" --resubmit-failed run --slurm 2>&1)
[[ $? -eq 1 && $got == "sbatch: error: QOSMaxSubmitJobPerUserLimit
convert-many: sbatch refused the array of 6 task(s) (its message is above); $tmp/run is as it was. A limit such as a QOS's MaxSubmitJobsPerUser takes fewer tasks: a larger --per-task, or --tasks" ]] ||
  fail "a refused resubmission: $got"
[[ $(find run -printf '%p %s\n' | sort) == "$before" ]] || fail "a refused resubmission changed the run directory"
rm fake/refuse
got=$("$convert_many" --resubmit-failed run --slurm --per-task 10)
[[ $got == "convert-many: submitted job 77: 30 input(s) in 3 task(s); run directory $tmp/run"* ]] || fail "resubmission: $got"
[[ $(cat run/jobs) == "77 1"$'\n'"77 2" && $(<run/current) == 2 ]] || fail "the jobs: $(cat run/jobs)"

# Stopped while it waits, --wait says that the job goes on and how to follow it.
rm -rf run out
touch fake/live
"$convert_many" --slurm --wait --out-dir out --run-dir run --inputs-from inputs >waited.out 2>waited.err &
waiter=$!
for _ in $(seq 100); do [[ -s waited.out ]] && break; sleep 0.1; done
kill -TERM "$waiter" || fail "--wait ended while the job was live"
wait "$waiter"
status=$?
[[ $status -eq 143 && $(<waited.err) == "convert-many: stopped waiting; job 77 goes on (convert-many --report $tmp/run tells of it, scancel 77 stops it)" ]] ||
  fail "a stopped --wait: $(<waited.err) (status $status)"
echo "Slurm limits test passed"
