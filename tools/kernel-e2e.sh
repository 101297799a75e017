#!/usr/bin/env bash
# End-to-end test through a real Linux kernel: the simulated bridge, served as a USB mass storage
# device by corvane-enclosure-emulator over usbredir, is attached to a QEMU guest (TCG, qemu-xhci,
# usb-redir) that boots Debian's kernel from a small busybox initramfs with Debian's udev running;
# inside it corvane-fw finds, checks and updates the enclosure through sd and sg, first in a USB 2
# port (Bulk-Only Transport, usb-storage), then in a USB 3 port (USB Attached SCSI, uas), and the
# window's hot-plug handling (corvane-hotplug-check) meets real udev events
# (tools/kernel-e2e-guest.sh holds the checks). The guest's corvane-fw carries the generated sample
# images as if they were the bridge maker's, which lets it write firmware to an ordinary device
# path.
#
# Usage: tools/kernel-e2e.sh     (as root on Debian 12; exit 0 when every check passed)
# Downloaded packages are kept in $CORVANE_E2E_CACHE (default /var/cache/corvane-kernel-e2e).
# CORVANE_E2E_VERBOSE=1 makes the emulator log every USB request and command
# (build/kernel-e2e/emulator.log).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cache=${CORVANE_E2E_CACHE:-/var/cache/corvane-kernel-e2e}
work=$root/build/kernel-e2e
started=$(date +%s)

log() { echo "kernel-e2e: $*"; }
phase_started=$started
# Ends a phase: its time on the log.
phase_done() {
  log "$1 took $(($(date +%s) - phase_started)) s"
  phase_started=$(date +%s)
}

tools/install-deps.sh kernel-e2e

# --- Builds: the emulator, the image generator and the hot-plug check (default preset), the -------
# --- guest's corvane-fw ---------------------------------------------------------------------------
cmake --preset default >/dev/null
cmake --build --preset default --target corvane-enclosure-emulator make_sample_firmware \
  corvane-hotplug-check
rm -rf "$work/firmware" "$work/initramfs"
mkdir -p "$work/firmware" "$work/initramfs"
build/default/update/make_sample_firmware "$work/firmware" >/dev/null

guest_build=$work/guest-build
# Static: Debian has no static libsystemd, and the guest has no system bus for logind's locks;
# zlib from its static library (zlib1g-dev has both).
cmake -S . -B "$guest_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF \
  -DCORVANE_FIRMWARE_DIR="$work/firmware" -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCORVANE_LOGIND=OFF -DZLIB_USE_STATIC_LIBS=ON >/dev/null
phase_done "the emulator's build"
# The guest's corvane-fw builds while the rest of the initramfs is made. glibc's warnings about
# user lookups in a static program go to the log: the guest has no NSS modules, and the rights
# message then names owners by number.
cmake --build "$guest_build" --target corvane-fw >"$work/guest-build.log" 2>&1 &
guest_build_pid=$!
trap 'kill $guest_build_pid 2>/dev/null || true' EXIT

# --- Debian packages for the guest, kept in the cache --------------------------------------------
# The kernel, busybox, and udev (its daemon, its rules and their helpers; the libraries come from
# this machine, which is Debian 12 as well).
mkdir -p "$cache"
missing=()
ls "$cache"/linux-image-*-amd64_*.deb >/dev/null 2>&1 || missing+=(kernel)
ls "$cache"/busybox-static_*.deb >/dev/null 2>&1 || missing+=(busybox-static)
ls "$cache"/udev_*.deb >/dev/null 2>&1 || missing+=(udev)
if ((${#missing[@]})); then
  kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
  if [ -z "$kernel_package" ] || ! apt-cache show udev >/dev/null 2>&1; then
    apt-get update -qq
    kernel_package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
  fi
  packages=("${missing[@]/kernel/$kernel_package}")
  (cd "$cache" && apt-get download -q "${packages[@]}" 2>&1 | grep -v "^W: Download is performed unsandboxed" || true)
fi
kernel_deb=$(ls "$cache"/linux-image-*-amd64_*.deb | sort -V | tail -n 1)
busybox_deb=$(ls "$cache"/busybox-static_*.deb | sort -V | tail -n 1)
udev_deb=$(ls "$cache"/udev_*.deb | sort -V | tail -n 1)

# --- The initramfs --------------------------------------------------------------------------------
unpacked=$work/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
dpkg-deb -x "$kernel_deb" "$unpacked"
dpkg-deb -x "$busybox_deb" "$unpacked"
dpkg-deb -x "$udev_deb" "$unpacked/udev"
kernel=$(ls "$unpacked"/boot/vmlinuz-* | head -n 1)
modules=$(ls -d "$unpacked"/lib/modules/*)

rootfs=$work/initramfs
# As on Debian, /usr/lib is /lib.
mkdir -p "$rootfs"/{bin,sbin,usr/bin,lib/modules,lib/systemd,lib64,etc/udev,proc,sys,dev,run,tmp,e2e}
ln -s ../lib "$rootfs/usr/lib"
cp "$unpacked/bin/busybox" "$rootfs/bin/busybox"
# udev: udevadm, which is also systemd-udevd, the rules and their helpers (not the hardware
# database's sources: without its compiled form udev just finds no entries).
cp "$unpacked/udev/bin/udevadm" "$rootfs/bin/"
ln -s /bin/udevadm "$rootfs/lib/systemd/systemd-udevd"
cp -a "$unpacked/udev/lib/udev" "$rootfs/lib/"
rm -rf "$rootfs/lib/udev/hwdb.d"
cp "$unpacked/udev/etc/udev/udev.conf" "$rootfs/etc/udev/"
# In the order they depend on each other: USB host, SCSI, usb-storage (and uas, which must not
# take a Bulk-Only device), sg, and sd with its integrity checksum chain (discovery lists
# /sys/block).
module_order="usb-common usbcore xhci-hcd xhci-pci scsi_common scsi_mod usb-storage uas sg
  crc64 crc64_rocksoft_generic crc64-rocksoft crct10dif_common crct10dif_generic crc-t10dif t10-pi
  sd_mod"
for name in $module_order; do
  file=$(find "$modules" -name "$name.ko*" | head -n 1)
  [ -n "$file" ] || { log "no module $name in $kernel_deb"; exit 1; }
  case "$file" in
    *.xz) xz -dc "$file" >"$rootfs/lib/modules/$name.ko" ;;
    *.zst) zstd -qdc "$file" >"$rootfs/lib/modules/$name.ko" ;;
    *) cp "$file" "$rootfs/lib/modules/$name.ko" ;;
  esac
done
# sg3_utils' sg_write_buffer, the peer, and the window's hot-plug check.
cp "$(command -v sg_write_buffer)" build/default/app/qt/corvane-hotplug-check "$rootfs/usr/bin/"
# The shared libraries of every dynamic program in the guest, from this machine.
for program in "$rootfs/usr/bin/sg_write_buffer" "$rootfs/usr/bin/corvane-hotplug-check" \
  "$rootfs/bin/udevadm" "$rootfs"/lib/udev/*_id; do
  for library in $(ldd "$program" | awk '/=> \// {print $3} /^\t\/lib64/ {print $1}'); do
    [ -e "$rootfs$library" ] && continue
    mkdir -p "$rootfs$(dirname "$library")"
    cp -L "$library" "$rootfs$library"
  done
done
# The program part of the new KTB716 image (without its configuration block): what an update sends.
head -c $((0x10400)) "$work/firmware/KTB716_V234_01_00_01.bin" >"$rootfs/e2e/KTB716_program.bin"
cp tools/kernel-e2e-guest.sh "$rootfs/e2e/guest.sh"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n' >"$rootfs/etc/passwd"
printf 'root:x:0:\ndisk:x:6:\ncdrom:x:24:\ntape:x:26:\nnogroup:x:65534:\n' >"$rootfs/etc/group"
cat >"$rootfs/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
for module in $(echo $module_order); do
  case \$module in
    usb-storage) insmod /lib/modules/\$module.ko delay_use=0 ;;
    *) insmod /lib/modules/\$module.ko ;;
  esac
done
export PATH=/usr/bin:/bin
sh /e2e/guest.sh
poweroff -f
EOF
chmod +x "$rootfs/init"
if ! wait $guest_build_pid; then
  cat "$work/guest-build.log"
  exit 1
fi
trap - EXIT
cp "$guest_build/app/corvane-fw" "$rootfs/usr/bin/"
(cd "$rootfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"
log "initramfs $(du -k "$work/initramfs.gz" | cut -f1) KiB, kernel $(basename "$kernel")"
phase_done "the guest's corvane-fw and the initramfs"

# --- The emulator and the guest -------------------------------------------------------------------
# The emulator's sockets drive the enclosure: they live in a folder of root's alone.
sockets=$work/sockets
mkdir -p "$sockets"
chmod 0700 "$sockets"
redir_socket=$sockets/usbredir.sock
control_socket=$sockets/control.sock
verbose=()
[ "${CORVANE_E2E_VERBOSE:-0}" = 1 ] && verbose=(--verbose)
build/default/sim/emulator/corvane-enclosure-emulator --scenario nvme-outdated "${verbose[@]}" \
  --usbredir "$redir_socket" --control "$control_socket" 2>"$work/emulator.log" &
emulator_pid=$!
trap 'kill $emulator_pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -S "$redir_socket" ] && [ -S "$control_socket" ] && break; sleep 0.1; done

guest_log=$work/guest.log
boot_started=$(date +%s)
timeout 600 qemu-system-x86_64 -accel tcg -m 512 -nodefaults -no-user-config -display none \
  -no-reboot -kernel "$kernel" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1" \
  -serial stdio \
  -chardev socket,id=control,path="$control_socket" -device isa-serial,chardev=control \
  -device qemu-xhci -chardev socket,id=usbredir,path="$redir_socket" \
  -device usb-redir,chardev=usbredir,id=enclosure </dev/null | tr -d '\r' | tee "$guest_log" ||
  log "qemu ended with an error"
wait $emulator_pid 2>/dev/null || true
trap - EXIT
phase_done "the guest"
log "whole test $(($(date +%s) - started)) s"

# The peer comparison on each transport: the median of the rounds, whole runs and per command.
for transport in usbstor uas-scsi; do
  for program in corvane-fw sg_write_buffer; do
    rounds=$(grep -E "^e2e: measure $transport $program: [0-9]+ us, [0-9]+ commands$" "$guest_log" || true)
    [ -n "$rounds" ] || continue
    commands=$(echo "$rounds" | tail -n 1 | awk '{print $7}')
    echo "$rounds" | awk '{print $5}' | sort -n |
      awk -v what="$transport $program" -v commands="$commands" '{us[NR] = $1}
        END {
          median = (NR % 2) ? us[(NR + 1) / 2] : (us[NR / 2] + us[NR / 2 + 1]) / 2
          printf "kernel-e2e: %s: median of %d rounds %.0f ms for %d commands, %.2f ms a command (range %.0f to %.0f ms)\n",
            what, NR, median / 1000, commands, median / 1000 / commands, us[1] / 1000, us[NR] / 1000
        }'
  done
done

summary=$(grep -E '^e2e: [0-9]+ passed, [0-9]+ failed$' "$guest_log" | tail -n 1 || true)
if [ -z "$summary" ]; then
  log "the guest ended without a result; emulator log: $work/emulator.log"
  exit 1
fi
failed=$(echo "$summary" | sed -E 's/.* ([0-9]+) failed$/\1/')
[ "$failed" = 0 ]
