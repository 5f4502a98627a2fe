# Runs commands a few at a time, each into a log of its own, for the
# checker scripts (source it):
#     parallel_init JOBS LOG_FOLDER     empties the folder
#     parallel_run NAME COMMAND...      waits while JOBS run, then starts it
#     parallel_wait                     waits for them all
#     parallel_status NAME              the exit status of NAME's command
# The log of NAME is LOG_FOLDER/NAME; commands read nothing.

parallel_init() {
  parallel_jobs=$1
  parallel_logs=$2
  parallel_running=0
  rm -rf "$parallel_logs"
  mkdir -p "$parallel_logs"
}

parallel_run() {
  local name=$1
  shift
  if ((parallel_running >= parallel_jobs)); then
    wait -n || true
    parallel_running=$((parallel_running - 1))
  fi
  (
    status=0
    "$@" >"$parallel_logs/$name" 2>&1 </dev/null || status=$?
    echo "$status" >"$parallel_logs/$name.status"
  ) &
  parallel_running=$((parallel_running + 1))
}

parallel_wait() {
  wait
  parallel_running=0
}

parallel_status() {
  cat "$parallel_logs/$1.status" 2>/dev/null || echo 127
}
