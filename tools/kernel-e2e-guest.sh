#!/bin/sh
# The checks of tools/kernel-e2e.sh, run by the guest's init (busybox sh) once the USB, SCSI, sg
# and sd drivers are loaded. The emulated enclosure answers on the USB bus; its control lines (see
# sim/enclosure_control.h) go through the guest's second serial port. Every check prints one line
# "e2e: PASS <transport>: <step>" or "e2e: FAIL <transport>: <step>: <why>"; the last line counts
# them.
#
# The same checks run on each transport (TRANSPORT_CHECKS): in a USB 2 port the enclosure is a
# high-speed Bulk-Only device (usb-storage, paths "usbstor:"), in a USB 3 port a SuperSpeed one
# that the kernel drives with USB Attached SCSI (uas, paths "uas-scsi:"). A check is a function
# that prints its own PASS or FAIL lines; it starts with `fresh SCENARIO` when it needs an
# enclosure of its own (a fresh one in the current port), and otherwise takes the KTB716 that the
# check before it left. Add one to TRANSPORT_CHECKS, or to UAS_CHECKS for one of USB Attached SCSI
# alone. udev runs throughout, as on a desktop; the hot-plug checks come last.

passed=0
failed=0
out=/tmp/out
# Where corvane-fw keeps the copies of configuration blocks.
export XDG_STATE_HOME=/tmp/state
transport=setup

pass() { passed=$((passed + 1)); echo "e2e: PASS $transport: $1"; }
fail() { failed=$((failed + 1)); echo "e2e: FAIL $transport: $1: $2"; sed 's/^/e2e:   | /' "$out"; }

# One control line to the enclosure; its answer on stdout.
stty -F /dev/ttyS1 raw -echo 115200
exec 3<>/dev/ttyS1
control() {
  echo "$*" >&3
  answer=
  read -r -t 20 answer <&3
  echo "$answer"
}
# The value after "name=" in the enclosure's status line.
status_field() { control status | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# Microseconds since boot: the kernel's clock as /proc/timer_list shows it, or /proc/uptime.
now_us() {
  ns=$(sed -n 's/^now at \([0-9]*\) nsecs$/\1/p' /proc/timer_list 2>/dev/null | head -n 1)
  if [ -n "$ns" ]; then echo $((ns / 1000)); return; fi
  read -r up _ </proc/uptime
  echo $(( ${up%.*}${up#*.} * 10000 ))
}

# Each phase's wall time, for the script's time budget.
phase_name=
phase() {
  now=$(now_us)
  [ -n "$phase_name" ] && echo "e2e: phase $phase_name took $(( (now - phase_start) / 1000 )) ms"
  phase_name=$1
  phase_start=$now
}

sg_node() { for n in /sys/class/scsi_generic/sg*; do [ -e "$n" ] && echo "/dev/${n##*/}"; done; }
disk_name() { for d in /sys/block/sd*; do [ -e "$d/device" ] && echo "${d##*/}"; done; }
disk_present() { [ -n "$(disk_name)" ]; }
# The disk's node as discovery names it: the sg node, or the block node when there is no sg.
disk_node() {
  node=$(sg_node)
  [ -n "$node" ] || node=/dev/$(disk_name)
  echo "$node"
}
sg_loaded() { [ -d /sys/module/sg ]; }

# Waits (up to 20 s) until the enclosure's disk (and its sg node, with sg loaded) is there, or gone.
wait_for_disk() {
  i=0
  while [ $i -lt 200 ]; do
    if disk_present && { ! sg_loaded || [ -n "$(sg_node)" ]; }; then return 0; fi
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
wait_for_no_disk() {
  i=0
  while [ $i -lt 200 ]; do
    if ! disk_present && [ -z "$(sg_node)" ]; then return 0; fi
    sleep 0.1; i=$((i + 1))
  done
  return 1
}

# Runs corvane-fw with its output in $out and its exit code in $code.
fw() { corvane-fw "$@" >"$out" 2>&1; code=$?; }

# After a plug, udev's own requests (blkid, the partition scan) go on for a while: the checks
# count the enclosure's commands, so they start once udev has handled every event.
settle() { udevadm settle --timeout=30; }

replug() {
  control replug >/dev/null
  wait_for_no_disk || true
  wait_for_disk && settle
}

plug_in() {  # a fresh enclosure of a corvane-fw scenario
  control "enclosure $1" >/dev/null
  wait_for_no_disk || true
  wait_for_disk && settle
}

# The start of a check that needs an enclosure of its own.
fresh() {
  plug_in "$1" && return 0
  fail "a fresh $1 enclosure" "no disk"
  return 1
}

# The USB driver that has the enclosure's interface (not a root hub's).
usb_driver() {
  for i in /sys/bus/usb/devices/*-*:1.0; do
    case $i in *-0:1.0) continue ;; esac
    [ -e "$i/driver" ] && basename "$(readlink "$i/driver")"
  done
}

# --- Checks on every transport ----------------------------------------------------------------

# check: exit 3, offered on <transport>:<node>.
check_offers_update() {  # step, offer text
  fw check
  node=$(disk_node)
  if [ "$code" = 3 ] && grep -q "$2" "$out" && grep -q "$transport:$node" "$out"; then
    pass "$1"
  else
    fail "$1" "exit $code, expected 3 with \"$2\" on $transport:$node"
  fi
}

# update --yes ends in "Update complete"; after a replug check finds the new firmware.
update_completes() {  # step, new version as list prints it
  commands_before=$(status_field commands)
  start=$(now_us)
  fw update --yes
  update_us=$(( $(now_us) - start ))
  update_commands=$(( $(status_field commands) - commands_before ))
  if [ "$code" = 0 ] && grep -q "^Update complete" "$out"; then
    pass "$1: update --yes ends in Update complete ($((update_us / 1000)) ms, $update_commands commands)"
  else
    fail "$1: update --yes ends in Update complete" "exit $code"
  fi
  replug || { fail "$1: replug" "no disk after the replug"; return; }
  fw check
  check_code=$code
  fw list
  if [ "$check_code" = 0 ] && grep -q "firmware: $2\$" "$out"; then
    pass "$1: after a replug check is up to date and list shows firmware $2"
  else
    fail "$1: after a replug check finds firmware $2" "check exit $check_code"
  fi
}

check_nvme_update() {
  fresh nvme-outdated || return
  check_offers_update "nvme: check offers the update (exit 3)" \
    "Click here to update your NVMe bridge to firmware version 0212"
  update_completes "nvme" "0.2.1.2"
}

check_no_rights() {
  before=$(status_field commands)
  su -s /bin/sh nobody -c "corvane-fw check" >"$out" 2>&1
  code=$?
  after=$(status_field commands)
  if [ "$code" = 6 ] && grep -q "cannot send commands to the device $transport:$(disk_node)" "$out" &&
    [ -n "$before" ] && [ "$before" = "$after" ]; then
    pass "nvme: a user without rights to the sg node gets exit 6 and the rights message; the enclosure saw no command ($before before, $after after)"
  else
    fail "nvme: no rights" "exit $code, enclosure commands $before before and $after after"
  fi
}

# The peer: sg_write_buffer sends the same program in 1 KiB pieces with mode 0x0E.
peer() {
  pieces_before=$(status_field pieces)
  commands_before=$(status_field commands)
  start=$(now_us)
  sg_write_buffer --mode=0x0e --bpw=1024 --in=/e2e/KTB716_program.bin "$(sg_node)" >"$out" 2>&1
  code=$?
  peer_us=$(( $(now_us) - start ))
  peer_pieces=$(( $(status_field pieces) - pieces_before ))
  peer_commands=$(( $(status_field commands) - commands_before ))
}

check_peer() {
  peer
  if [ "$code" = 0 ] && [ "$peer_pieces" = 65 ]; then
    pass "nvme: sg_write_buffer sends the same program in 65 pieces"
  else
    fail "nvme: sg_write_buffer" "exit $code, $peer_pieces pieces"
  fi
}

# The peer comparison: rounds of our whole update of a fresh outdated enclosure and of
# sg_write_buffer's download alone, each its wall time and its commands.
measure_rounds() {
  # What starting each program costs under TCG, before it sends anything.
  start=$(now_us); corvane-fw --version >/dev/null 2>&1; fw_start_us=$(( $(now_us) - start ))
  start=$(now_us); sg_write_buffer -V >/dev/null 2>&1; peer_start_us=$(( $(now_us) - start ))
  echo "e2e: measure $transport start-up: corvane-fw $fw_start_us us, sg_write_buffer $peer_start_us us"
  for round in 1 2 3 4 5; do
    fresh nvme-outdated || break
    commands_before=$(status_field commands)
    start=$(now_us)
    fw update --yes
    update_us=$(( $(now_us) - start ))
    update_commands=$(( $(status_field commands) - commands_before ))
    [ "$code" = 0 ] || fail "measure: update round $round" "exit $code"
    echo "e2e: measure $transport corvane-fw: $update_us us, $update_commands commands"
    peer
    [ "$code" = 0 ] || fail "measure: sg_write_buffer round $round" "exit $code"
    echo "e2e: measure $transport sg_write_buffer: $peer_us us, $peer_commands commands"
  done
}

# Unplugged after 20 pieces of the download; then loader mode, and the recovery from it.
check_unplug_mid_download() {
  fresh nvme-outdated || return
  control "unplug-after-pieces 20" >/dev/null
  fw update --yes
  if [ "$code" = 1 ] && grep -q "^Update Fail" "$out"; then
    pass "nvme: unplugged after 20 pieces, update ends in Update Fail (exit 1)"
  else
    fail "nvme: unplugged during the download" "exit $code"
  fi
  control plug >/dev/null
  if wait_for_disk && settle && [ "$(status_field runs)" = loader ] && fw list &&
    grep -q "firmware: 0.0.0.0" "$out"; then
    pass "nvme: after the replug the bridge is in loader mode"
  else
    fail "nvme: loader mode after the replug" "runs=$(status_field runs)"
  fi
  update_completes "nvme: update from loader mode" "0.2.1.2"
}

# The USB serial number that the enclosure reports: the one its configuration block holds.
usb_serial() {
  for d in /sys/bus/usb/devices/*-*; do
    case $d in *:*) continue ;; esac
    [ -e "$d/serial" ] && cat "$d/serial"
  done
}
own_serial=CV716SIM00000001      # the enclosure's own block (sim/firmware_presets.cpp)
default_serial=SAMPLE0000000001  # the new image's default block

# An update cut off by pulling the cable as a command arrives, as the power-cut sweep does on the
# simulated bridge (docs/power-cuts.md): the enclosure is plugged in again and updated again, which
# ends in "Update complete"; plugged in once more it runs the new firmware with its own block. Where
# the cut left the block erased, the second update writes the image's default block and names the
# kept copy, and restore-config with that copy gives the own block back. A cut in the read-back
# leaves the new firmware and the own block: there is nothing left to update.
check_cut() {  # step, what the cable is pulled at (unplug-at WHAT N), afterwards: own, default or current
  step=$1
  expect=$3
  fresh nvme-outdated || return
  control "unplug-at $2" >/dev/null
  fw update --yes
  if [ "$code" = 1 ] && grep -q "^Update Fail" "$out"; then
    pass "cut $step: update ends in Update Fail (exit 1)"
  else
    fail "cut $step: update ends in Update Fail" "exit $code"
  fi
  control plug >/dev/null
  if ! wait_for_disk || ! settle; then
    fail "cut $step: plugged in again" "no disk"
    return
  fi
  runs=$(status_field runs)
  if [ "$expect" != current ]; then
    fw update --yes
    if [ "$code" = 0 ] && grep -q "^Update complete" "$out"; then
      pass "cut $step: plugged in again (the bridge runs its $runs), the next update ends in Update complete"
    else
      fail "cut $step: the next update ends in Update complete" "exit $code, the bridge ran its $runs"
      return
    fi
    named=$(grep '\.json$' "$out" | head -n 1 | sed 's/.*  //')
    replug || { fail "cut $step: replug" "no disk"; return; }
  fi
  fw check
  check_code=$code
  fw list
  serial=$(usb_serial)
  if [ "$check_code" = 0 ] && grep -q "firmware: 0.2.1.2\$" "$out"; then
    pass "cut $step: the enclosure runs firmware 0.2.1.2 (check exit 0), serial number $serial"
  else
    fail "cut $step: the enclosure runs firmware 0.2.1.2" "check exit $check_code, serial number $serial"
  fi
  if [ "$expect" = default ]; then
    if [ "$serial" != "$default_serial" ] || [ ! -f "$named" ]; then
      fail "cut $step: the default block and a kept copy named" "serial number $serial, copy named: '$named'"
      return
    fi
    fw restore-config --yes "$named"
    restore_code=$code
    replug || { fail "cut $step: replug after the restore" "no disk"; return; }
    serial=$(usb_serial)
    if [ "$restore_code" = 0 ] && [ "$serial" = "$own_serial" ]; then
      pass "cut $step: the default block came back, and restore-config with the copy named ($named) gives the own block back (serial number $serial)"
    else
      fail "cut $step: restore-config with the copy named gives the own block back" \
        "restore exit $restore_code, serial number $serial"
    fi
  elif [ "$serial" = "$own_serial" ]; then
    pass "cut $step: the enclosure has its own block"
  else
    fail "cut $step: the enclosure has its own block" "serial number $serial"
  fi
}

check_cuts() {
  check_cut "after the first piece" "firmware-piece 1" own
  check_cut "in the middle of the download" "firmware-piece 32" own
  check_cut "after the last piece, before the block's write-back" "write-flash 0" default
  check_cut "during the read-back" "read-back-piece 30" current
}

check_sata() {
  fresh sata-outdated || return
  check_offers_update "sata: check offers the update (exit 3)" \
    "Click here to download and update the Corvane SATA Bridge 02.14"
  update_completes "sata" "0.2.1.4"
}

TRANSPORT_CHECKS="check_no_rights check_nvme_update check_peer measure_rounds
  check_unplug_mid_download check_cuts check_sata"

# --- Checks of USB Attached SCSI alone ------------------------------------------------------------

# The bridge never answers a command: the enclosure takes the update's read of the configuration
# block (the second flash read: the check reads it first) and drops it. The kernel's time-out
# handling (the uas driver gives the command up and resets the device) must end the tool's
# request, which fails after its 10 s time-out; the update stops before it writes anything, says
# so (exit 10: nothing written), and the next scan finds the enclosure.
check_stalled_command() {
  fresh nvme-outdated || return
  read_timeout_ms=10000
  resets_before=$(status_field resets)
  dmesg -c >/dev/null
  control "drop-command read-flash 1" >/dev/null
  start=$(now_us)
  fw update --yes
  took_ms=$(( ($(now_us) - start) / 1000 ))
  dropped=$(status_field dropped)
  pieces=$(status_field pieces)
  resets_after=$(status_field resets)
  task_management=$(status_field task-management)
  dmesg | grep -E "uas_eh|reset SuperSpeed" | sed 's/^/e2e: kernel: /'
  if [ "$code" = 10 ] && grep -q "^Update Fail" "$out" &&
    grep -q "configuration block (.*) could not be read whole before the update" "$out" &&
    grep -q "Nothing was written to the enclosure" "$out" &&
    [ "$dropped" = 1 ] && [ "$pieces" = 0 ] &&
    [ "$took_ms" -ge "$read_timeout_ms" ] && [ "$took_ms" -le $((read_timeout_ms + 20000)) ]; then
    pass "stalled command: update ends in Update Fail after $took_ms ms (the read time-out is $((read_timeout_ms / 1000)) s) and says that nothing was written"
  else
    fail "stalled command: update ends in a clear failure after the time-out" \
      "exit $code after $took_ms ms, dropped=$dropped pieces=$pieces"
  fi
  if [ "$resets_after" -gt "$resets_before" ] && dmesg | grep -q "uas_eh_device_reset_handler success"; then
    pass "stalled command: the kernel gave the command up and reset the device (enclosure resets $resets_before, then $resets_after; task management IUs: $task_management)"
  else
    fail "stalled command: the kernel's abort and reset" "resets $resets_before, then $resets_after"
  fi
  wait_for_disk && settle
  check_offers_update "stalled command: the next scan finds the enclosure again (exit 3)" \
    "Click here to update your NVMe bridge to firmware version 0212"
}

UAS_CHECKS="check_stalled_command"

# --- The window's hot-plug handling under udev --------------------------------------------------

# corvane-hotplug-check runs the window's event rules with its udev monitor; its log has a line
# for every event, and for the start and the end of every scan.
hotplug_log=/tmp/hotplug.log
log_lines() { wc -l <"$hotplug_log"; }
# What the log holds past line `1`.
log_after() { tail -n +$(($1 + 1)) "$hotplug_log"; }
rescans_after() { log_after "$1" | grep -c "^[0-9]* scan [0-9]*$"; }
# The ends of the scans past line `1`: what each listed, and its status text.
results_after() { log_after "$1" | sed -n 's/^[0-9]* scan [0-9]* done, //p'; }
# Change events past line `1`: a device node that was opened for writing and closed again
# (udev's watch), which is what a scan's own requests would cause.
changes_after() { log_after "$1" | grep -c " event change .*: nodes-changed"; }
# The bursts of notices past line `1`, as the rescan timer's 500 ms quiet period cuts them: the
# fewest and the most there may be, a pause within 50 ms of the period counting either way (the
# timer and the log are on one clock, but not in one instant).
bursts_after() {
  log_after "$1" | awk '/ event .*: (nodes-changed|remove-complete)$/ {
      if (n++ > 0) { gap = $1 - last; if (gap >= 550) fewest++; if (gap >= 450) most++ }
      last = $1 }
    END { if (n == 0) print "0 0"; else print fewest + 1, most + 1 }'
}
# Milliseconds from the first notice past line `1` to its last.
events_span_after() {
  log_after "$1" | awk '/ event .*: (nodes-changed|remove-complete)$/ { if (!n++) first = $1; last = $1 }
    END { print n ? last - first : 0 }'
}
# Waits (up to 30 s) until a scan has ended after the last notice past line `1`, then 2.5 s
# more: a rescan caused by a scan's own requests would start within them (the quiet period after
# the change events that follow its last request).
settle_scans() {
  i=0
  while [ $i -lt 300 ]; do
    last_notice=$(log_after "$1" | grep -n " event .*: \(nodes-changed\|remove-complete\)$" |
      tail -n 1 | cut -d: -f1)
    last_done=$(log_after "$1" | grep -n " scan [0-9]* done" | tail -n 1 | cut -d: -f1)
    [ -n "$last_done" ] && [ "${last_notice:-0}" -lt "$last_done" ] && break
    sleep 0.1; i=$((i + 1))
  done
  sleep 2.5
}

# One rescan for each burst of the events that plugging or unplugging raises, the last of them
# finding what is there; no change event after the mark (none caused by a scan's own requests).
check_rescans() {  # mark, what happened, what the last scan lists ("nothing", or the path)
  mark=$1
  rescans=$(rescans_after "$mark")
  set -- "$mark" "$2" "$3" $(bursts_after "$mark")
  changes=$(changes_after "$mark")
  last=$(results_after "$mark" | tail -n 1)
  span=$(events_span_after "$mark")
  if [ "$rescans" -ge "$4" ] && [ "$rescans" -le "$5" ] && [ "$changes" = 0 ] &&
    echo "$last" | grep -q "^listed $3"; then
    pass "udev, $kind: $2: $rescans rescan(s) for its events ($span ms from the first to the last; one rescan per burst, cut by the 500 ms quiet period), the last lists $3, and no change event from a scan's own requests"
  else
    fail "udev, $kind: $2: one rescan per burst of its events, the last listing $3, and none caused by a scan's own requests" \
      "$rescans rescans for $4 to $5 bursts, $changes change events; $(results_after "$mark" | tr '\n' ';')"
  fi
}

check_hotplug() {  # node kind: "sg node" or "block node"
  kind=$1
  : >"$hotplug_log"
  corvane-hotplug-check >"$hotplug_log" 2>&1 &
  pid=$!
  settle_scans 0
  node=$(disk_node)
  if [ "$(rescans_after 0)" = 1 ] && [ "$(changes_after 0)" = 0 ] &&
    results_after 0 | grep -q "^listed $transport:$node: Click here"; then
    pass "udev, $kind: the first scan lists $transport:$node and causes no rescan"
  else
    fail "udev, $kind: the first scan lists $transport:$node and causes no rescan" \
      "$(rescans_after 0) scans, $(changes_after 0) change events; $(results_after 0 | head -n 1)"
  fi

  mark=$(log_lines)
  control unplug >/dev/null
  wait_for_no_disk
  settle_scans "$mark"
  check_rescans "$mark" "an unplug" "nothing"

  # A plug raises the USB device's event, then the disk's once the kernel has probed it and udev
  # has run its rules: one burst when that takes less than the quiet period, else two.
  mark=$(log_lines)
  control plug >/dev/null
  wait_for_disk
  i=0
  while [ $i -lt 300 ] && ! log_after "$mark" | grep -q " event add block disk"; do
    sleep 0.1; i=$((i + 1))
  done
  settle_scans "$mark"
  check_rescans "$mark" "a plug" "$transport:$(disk_node): Click here"
  kill "$pid"
  wait "$pid" 2>/dev/null
  sed 's/^/e2e:   hotplug | /' "$hotplug_log" | grep -E "scan|event"
}

# --- The run ----------------------------------------------------------------------------------
phase "start-up"
echo "e2e: guest up, kernel $(uname -r)"
/lib/systemd/systemd-udevd --daemon --resolve-names=never
udevadm trigger --action=add --subsystem-match=usb --subsystem-match=scsi \
  --subsystem-match=scsi_generic --subsystem-match=block
udevadm settle --timeout=60
echo "e2e: udev $(udevadm --version) running"

run_transport() {  # port, transport
  transport=$2
  phase "$2"
  # The enclosure the guest booted with, or the one the port change plugged in again: the first
  # check takes any, and each check that needs its own makes it fresh.
  if [ "$1" != usb2 ]; then
    control "port $1" >/dev/null
    wait_for_no_disk || true
  fi
  if ! wait_for_disk || ! settle; then
    fail "the enclosure in a $1 port" "no disk"
    return
  fi
  echo "e2e: $transport: enclosure on $(disk_node) ($(cat /sys/block/sd*/device/model 2>/dev/null)), driver $(usb_driver), $(control status)"
  for check in $TRANSPORT_CHECKS; do $check; done
}

run_transport usb2 usbstor
run_transport usb3 uas-scsi
for check in $UAS_CHECKS; do $check; done

phase "udev"
plug_in nvme-outdated
check_hotplug "sg node"
rmmod sg
check_hotplug "block node"
phase "end"

echo "e2e: $passed passed, $failed failed"
