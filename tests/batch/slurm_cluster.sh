# shellcheck shell=bash
# A one-node Slurm cluster on the loopback address for the tests, its state in a directory of its
# own: munged, slurmctld and slurmd, each started in the foreground (as a child whose process id
# is kept) and stopped by that id. Sourced; start_cluster DIR [MAX_ARRAY_SIZE [CPUS [SCHEDULER_
# PARAMETERS]]] sets SLURM_CONF (CPUS: the node's, default all of this machine's). Returns 77 where
# the programs are missing.

cluster_pids=()

stop_cluster() {
  local pid
  # The steps of the last tasks end on their own first, so no process outlives its daemon.
  [[ ${#cluster_pids[@]} -eq 3 ]] &&
    for _ in $(seq 50); do [[ -z $(ps -o pid= --ppid "${cluster_pids[2]}") ]] && break; sleep 0.1; done
  for pid in "${cluster_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${cluster_pids[@]}"; do wait "$pid" 2>/dev/null; done
  cluster_pids=()
}

# A free TCP port on 127.0.0.1.
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_cluster() {
  local dir=$1 max_array=${2:-1001} cpus=${3:-$(nproc)} scheduler=${4:-} p
  for p in munged slurmctld slurmd sbatch squeue sinfo scontrol; do
    command -v "$p" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin command -v "$p" >/dev/null 2>&1 || {
      echo "Slurm test skipped: $p not found (install slurmctld slurmd slurm-client munge)"
      return 77
    }
  done
  PATH=$PATH:/usr/sbin
  mkdir -p "$dir"/{munge,state,spool,log}
  chmod 700 "$dir/munge"
  dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$dir/munge/munge.key"
  munged --foreground --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/socket" \
    --pid-file="$dir/munge/pid" --seed-file="$dir/munge/seed" --log-file="$dir/log/munged.log" \
    </dev/null >/dev/null 2>&1 &
  cluster_pids+=($!)
  local ctld_port slurmd_port
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  cat >"$dir/slurm.conf" <<END
ClusterName=pillartest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
${scheduler:+SchedulerParameters=$scheduler}
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MaxArraySize=$max_array
NodeName=node1 NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP
END
  export SLURM_CONF=$dir/slurm.conf
  # Wait for munged's socket before the daemons authenticate through it.
  for _ in $(seq 100); do [[ -S $dir/munge/socket ]] && break; sleep 0.1; done
  slurmctld -D -i -f "$SLURM_CONF" </dev/null >"$dir/log/slurmctld.out" 2>&1 &
  cluster_pids+=($!)
  slurmd -D -N node1 -f "$SLURM_CONF" </dev/null >"$dir/log/slurmd.out" 2>&1 &
  cluster_pids+=($!)
  for _ in $(seq 300); do
    [[ $(sinfo -h -n node1 -o %T 2>/dev/null) == idle ]] && return 0
    sleep 0.1
  done
  echo "the cluster did not come up:"
  tail -n 20 "$dir"/log/*
  return 1
}

# Waits until job $1 has left the queue (at most $2 seconds).
wait_job() {
  local job=$1 limit=$2 t0=$SECONDS
  while [[ -n $(squeue -h -j "$job" 2>/dev/null) ]]; do
    ((SECONDS - t0 < limit)) || { echo "job $job still queued after $limit s"; return 1; }
    sleep 0.2
  done
}
