#!/bin/sh
# Runs a command in a network of its own: the loopback link, up, and no route out. The
# command may then add and remove routes without touching the machine's; it finds the
# network it was started from in OUTER_NETWORK, to check that it left it. The display and
# the session bus are reached through their socket files.
OUTER_NETWORK=$(readlink /proc/self/ns/net) || exit 1
export OUTER_NETWORK
# Root makes the network itself. Anyone else needs a user namespace for it, which the kernel
# refuses inside a chroot, so root never asks for one.
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec unshare --net --map-root-user sh -c 'ip link set lo up && exec "$@"' own_network "$@"
