#!/bin/sh
# Runs the libusb smoke test inside a umockdev sandbox that fakes the receiver 04b4:1003:
# its sysfs entry and descriptors (receiver.umockdev) and the replies to the decoder command
# and to one bulk read (receiver.ioctl: one transfer in flight at a time).
# The descriptors: device 18 bytes (04b4:1003, one configuration), configuration 9 bytes,
# interface 0 setting 0 with two endpoints: bulk IN 0x86 and bulk OUT 0x02, 512 bytes each.
# Exit 77 (skipped) when umockdev cannot run here.
test_binary=$1
here=$(dirname "$0")
if ! command -v umockdev-run >/dev/null 2>&1; then
  echo "umockdev-run is not installed (Debian package umockdev); skipping"
  exit 77
fi
if ! umockdev-run -- true >/dev/null 2>&1; then
  echo "umockdev-run cannot build its sandbox here; skipping"
  exit 77
fi
exec umockdev-run --device "$here/receiver.umockdev" \
  --ioctl "/dev/bus/usb/001/002=$here/receiver.ioctl" -- "$test_binary"
