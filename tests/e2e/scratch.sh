# Sourced by the end-to-end scripts that start a program of their own (here and in
# tests/windows/), so that each leaves nothing behind however it ends:
#   scratch_folder VAR...
# sets `work` to a new empty folder and, when the script exits, ends the processes whose
# ids the named variables hold at that moment (the program under test is started and
# restarted, so its id is read then, not now) and removes the folder. A script that has
# more to undo at exit calls scratch_cleanup from its own trap.
scratch_folder() {
  work=$(mktemp -d)
  scratch_pid_vars=("$@")
  trap scratch_cleanup EXIT
}

scratch_cleanup() {
  local var
  for var in "${scratch_pid_vars[@]}"; do
    if [[ -n ${!var:-} ]]; then kill "${!var}" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
