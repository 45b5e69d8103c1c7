#!/bin/sh
# Runs a test program in a network namespace of its own where the system allows it
# (as root, where namespaces are not forbidden), with its own loopback: the ports
# it binds, the machine's default 3100 among them, are then its own, so it neither
# collides with a test beside it nor takes a port from a host running on the
# machine. Elsewhere it runs as it is.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -n ip link set lo up 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' own_network "$@"
fi
exec "$@"
