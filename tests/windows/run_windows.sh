# run_windows ARGS...: runs $windows_tool with ARGS, through $emulator (wine) when it is set;
# sourced by the cross-platform tests.
#
# Wine itself now and then fails to start a program when the machine is busy ("Application
# could not be started, or no application associated with the specified file", then
# "ShellExecuteEx failed"), before any of the program runs.  Such a start is tried again, up to
# three times in all; a program that ran and failed is never run again.  Its standard output
# and error and its exit status pass through as they are.
run_windows() {
  if [ -z "$emulator" ]; then "$windows_tool" "$@"; return; fi
  local out status try err
  err=$(mktemp) || return 1
  for try in 1 2 3; do
    out=$("$emulator" "$windows_tool" "$@" 2>"$err")
    status=$?
    [ "$status" -ne 0 ] && [ "$try" -lt 3 ] || break
    { printf '%s\n' "$out"; cat "$err"; } | grep -q -e 'could not be started' -e 'ShellExecuteEx failed' || break
    echo "run_windows: wine could not start $windows_tool (try $try); trying again" >&2
    sleep 1
  done
  [ -n "$out" ] && printf '%s\n' "$out"
  cat "$err" >&2
  rm -f "$err"
  return "$status"
}
