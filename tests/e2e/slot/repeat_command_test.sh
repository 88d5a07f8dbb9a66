#!/usr/bin/env bash
# The line vorna_slot --interrupt prints to repeat a failed trial, pasted into bash as a user
# under Wine pastes it: it runs as printed (paths with backslashes and blanks included) and
# fails the same way; the repeat of a repeat goes into the same folder.
#   repeat_command_test.sh BIN_DIR
set -u
bin=$1
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

mkdir -p "$work/template" "$work/trial runs"
cp "$bin/resume_app.exe" "$work/template/"
# A job whose task repeats its header on every start: any stop during it is a fault.
cat >"$work/template/job.xml" <<'XML'
<job_desc>
  <task>
    <application>resume_app.exe</application>
    <command_line>header-on-start --output out.txt --checkpoint state.chk --steps 8 --step-seconds 0.8</command_line>
    <checkpoint_filename>state.chk</checkpoint_filename>
  </task>
</job_desc>
XML
win() { winepath -w "$1" 2>/dev/null; }
first=$(cd "$work" && wine "$bin/vorna_slot.exe" --interrupt 4 --template "$(win "$work/template")" \
  --slot "$(win "$work/trial runs")" --kinds quit,abort --parallel 4 --seed 1 \
  -- "$(win "$bin/vorna_wrapper.exe")" 2>&1)
# Standard output is text mode, CR LF: a terminal shows no CR, and one pasted does not carry it.
first=${first//$'\r'/}
line=$(grep ' alone: ' <<<"$first" | head -1)
[ -n "$line" ] || fail "no repeat line in: $first"
command=${line#* alone: }
case $command in wine\ \'*) ;; *) fail "not a line for bash under Wine: $command" ;; esac
seed=$(grep -o -- '--seed [0-9]*' <<<"$command" | head -1 | cut -d' ' -f2)

# It repeats the schedule, not the machine's speed: a stop drawn for the task's first moments
# may land before it has started, so the repeat is given three runs to show the fault.
for attempt in 1 2 3; do
  again=$(cd "$work" && bash -c "$command" 2>&1)
  status=$?
  again=${again//$'\r'/}
  grep -q "trial 1  seed $seed  " <<<"$again" || fail "the repeat did not run trial seed $seed: $again"
  grep -q '1 trial: 1 passed, 0 failed' <<<"$again" && continue
  [ $status -eq 1 ] || fail "the repeat exited with $status: $again"
  grep -q 'FAILED: out.txt: line 2 differs' <<<"$again" || fail "another fault: $again"
  repeat_of_repeat=$(grep ' alone: ' <<<"$again" | head -1)
  slot="'$(win "$work/trial runs")\\repeat'"
  grep -qF -- "--slot $slot " <<<"$repeat_of_repeat" || fail "the repeat of a repeat nests: $repeat_of_repeat"
  echo "the repeat line ran as printed and failed the same way"
  exit 0
done
fail "three repeats passed: $again"
