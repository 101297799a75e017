#!/bin/sh
# The checks of tools/kernel-e2e.sh, run by the guest's init (busybox sh) once the USB, SCSI and sg
# drivers are loaded. The emulated enclosure answers on the USB bus; its control lines (see
# sim/enclosure_control.h) go through the guest's second serial port. Every check prints one line
# "e2e: PASS <step>" or "e2e: FAIL <step>: <why>"; the last line counts them.

passed=0
failed=0
out=/tmp/out

pass() { passed=$((passed + 1)); echo "e2e: PASS $1"; }
fail() { failed=$((failed + 1)); echo "e2e: FAIL $1: $2"; sed 's/^/e2e:   | /' "$out"; }

# One control line to the enclosure; its answer on stdout.
stty -F /dev/ttyS1 raw -echo 115200
exec 3<>/dev/ttyS1
control() {
  echo "$*" >&3
  answer=
  read -r -t 20 answer <&3
  echo "$answer"
}
# The number after "name=" in the enclosure's status line.
status_field() { control status | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# Microseconds since boot: the kernel's clock as /proc/timer_list shows it, or /proc/uptime.
now_us() {
  ns=$(sed -n 's/^now at \([0-9]*\) nsecs$/\1/p' /proc/timer_list 2>/dev/null | head -n 1)
  if [ -n "$ns" ]; then echo $((ns / 1000)); return; fi
  read -r up _ </proc/uptime
  echo $(( ${up%.*}${up#*.} * 10000 ))
}

sg_node() { for n in /sys/class/scsi_generic/sg*; do [ -e "$n" ] && echo "/dev/${n##*/}"; done; }
disk_present() { for d in /sys/block/sd*; do [ -e "$d/device" ] && return 0; done; return 1; }

# Waits (up to 20 s) until the enclosure's disk and its sg node are there, or gone.
wait_for_disk() {
  i=0
  while [ $i -lt 200 ]; do
    if disk_present && [ -n "$(sg_node)" ]; then return 0; fi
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

replug() {
  control replug >/dev/null
  wait_for_no_disk || true
  wait_for_disk
}

plug_in() {  # a fresh enclosure of a corvane-fw scenario
  control "enclosure $1" >/dev/null
  wait_for_no_disk || true
  wait_for_disk
}

# check: exit 3, offered on usbstor:/dev/sgN.
check_offers_update() {  # step, offer text
  fw check
  node=$(sg_node)
  if [ "$code" = 3 ] && grep -q "$2" "$out" && grep -q "usbstor:$node" "$out"; then
    pass "$1"
  else
    fail "$1" "exit $code, expected 3 with \"$2\" on usbstor:$node"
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

echo "e2e: guest up, kernel $(uname -r)"
wait_for_disk || { echo "e2e: FAIL no disk from the enclosure"; echo "e2e: 0 passed, 1 failed"; exit 1; }
echo "e2e: enclosure on $(sg_node) ($(cat /sys/block/sd*/device/model 2>/dev/null))"

# --- KTB716 ---------------------------------------------------------------------------------
check_offers_update "nvme: check offers the update (exit 3)" \
  "Click here to update your NVMe bridge to firmware version 0212"

before=$(status_field commands)
su -s /bin/sh nobody -c "corvane-fw check" >"$out" 2>&1
code=$?
after=$(status_field commands)
if [ "$code" = 6 ] && grep -q "cannot send commands to the device usbstor:$(sg_node)" "$out" &&
  [ -n "$before" ] && [ "$before" = "$after" ]; then
  pass "nvme: a user without rights to the sg node gets exit 6 and the rights message; the enclosure saw no command ($before before, $after after)"
else
  fail "nvme: no rights" "exit $code, enclosure commands $before before and $after after"
fi

update_completes "nvme" "0.2.1.2"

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
peer
if [ "$code" = 0 ] && [ "$peer_pieces" = 65 ]; then
  pass "nvme: sg_write_buffer sends the same program in 65 pieces"
else
  fail "nvme: sg_write_buffer" "exit $code, $peer_pieces pieces"
fi

# What starting each program costs under TCG, before it sends anything.
start=$(now_us); corvane-fw --version >/dev/null 2>&1; fw_start_us=$(( $(now_us) - start ))
start=$(now_us); sg_write_buffer -V >/dev/null 2>&1; peer_start_us=$(( $(now_us) - start ))
echo "e2e: measure start-up: corvane-fw $fw_start_us us, sg_write_buffer $peer_start_us us"

# The peer comparison: five rounds of our whole update of a fresh outdated enclosure and of
# sg_write_buffer's download alone, each its wall time and its commands.
for round in 1 2 3 4 5; do
  plug_in nvme-outdated || { fail "measure: a fresh outdated enclosure" "no disk"; break; }
  commands_before=$(status_field commands)
  start=$(now_us)
  fw update --yes
  update_us=$(( $(now_us) - start ))
  update_commands=$(( $(status_field commands) - commands_before ))
  [ "$code" = 0 ] || fail "measure: update round $round" "exit $code"
  echo "e2e: measure corvane-fw: $update_us us, $update_commands commands"
  peer
  [ "$code" = 0 ] || fail "measure: sg_write_buffer round $round" "exit $code"
  echo "e2e: measure sg_write_buffer: $peer_us us, $peer_commands commands"
done

# Unplugged after 20 pieces of the download.
plug_in nvme-outdated || fail "nvme: a fresh outdated enclosure" "no disk"
control "unplug-after-pieces 20" >/dev/null
fw update --yes
if [ "$code" = 1 ] && grep -q "^Update Fail" "$out"; then
  pass "nvme: unplugged after 20 pieces, update ends in Update Fail (exit 1)"
else
  fail "nvme: unplugged during the download" "exit $code"
fi
control plug >/dev/null
if wait_for_disk && [ "$(status_field runs)" = loader ] && fw list && grep -q "firmware: 0.0.0.0" "$out"; then
  pass "nvme: after the replug the bridge is in loader mode"
else
  fail "nvme: loader mode after the replug" "runs=$(status_field runs)"
fi
update_completes "nvme: update from loader mode" "0.2.1.2"

# --- KTB704 ---------------------------------------------------------------------------------
plug_in sata-outdated || fail "sata: an outdated enclosure" "no disk"
check_offers_update "sata: check offers the update (exit 3)" \
  "Click here to download and update the Corvane SATA Bridge 02.14"
update_completes "sata" "0.2.1.4"

echo "e2e: $passed passed, $failed failed"
