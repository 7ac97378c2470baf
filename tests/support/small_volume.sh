#!/bin/sh
# A small volume for the tests of free space and of a full disk: an 8 MiB
# tmpfs mounted on a folder of the build (mount FOLDER SIZE), unmounted after
# them (umount FOLDER). Without the right to mount, the folder stays an
# ordinary one and the tests that need the volume say so and skip.
set -u
case "$1" in
  mount)
    mkdir -p "$2"
    if ! mountpoint -q "$2"; then
      mount -t tmpfs -o "size=$3" morvane-small-volume "$2" 2>/dev/null ||
        echo "small volume: cannot mount a tmpfs on $2; its tests skip"
    fi
    ;;
  umount)
    if mountpoint -q "$2"; then umount "$2"; fi
    ;;
esac
exit 0
