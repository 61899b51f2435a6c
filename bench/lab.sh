# A private network for the benchmarks, sourced by bench/run.
#
# Three network namespaces: "host" for TavroCtl, nginx, wrk and the probes;
# "s0" for the socket simulator and the UDP echo; and "lan" holding the
# bridge that joins them through veth pairs. Nothing is created in the
# machine's own namespace, and the addresses (10.214.<n>.0/24) exist only
# inside the lab. The host has a default route on its LAN interface, so that
# 255.255.255.255 sent from the host reaches the socket namespace and no
# further.
#
# Names are "tavrobench-<pid of bench/run>-<role>". lab_remove kills every
# process started through lab_spawn (by PID) and deletes the namespaces;
# bench/run calls it from its EXIT trap, and lab_create first removes labs
# whose creating process is gone.

LAB_PREFIX=tavrobench-
LAB_NAMESPACES=()
LAB_PIDS=()

# Deletes bench labs left by runs that no longer exist (a killed bench/run).
lab_remove_stale() {
  local name pid
  for name in $(ip netns list | awk '{print $1}' | grep "^${LAB_PREFIX}" || true); do
    pid=${name#"$LAB_PREFIX"}
    pid=${pid%%-*}
    if ! kill -0 "$pid" 2>/dev/null; then ip netns del "$name" 2>/dev/null || true; fi
  done
}

lab_add_namespace() {
  LAB_NAMESPACES+=("$1")  # recorded first, so that a failure cannot leave it behind
  ip netns add "$1"
  ip -n "$1" link set lo up
}

# lab_connect NAMESPACE BRIDGE_PORT ADDRESS: a veth pair from the bridge into
# NAMESPACE, whose end "lan0" gets ADDRESS/24.
lab_connect() {
  ip -n "$LAB_LAN" link add "$2" type veth peer name lan0 netns "$1"
  ip -n "$LAB_LAN" link set "$2" master br0 up
  ip -n "$1" addr add "$3/24" brd + dev lan0
  ip -n "$1" link set lan0 up
}

# Sets LAB_HOST, LAB_SOCKET (namespace names), LAB_HOST_ADDRESS and
# LAB_SOCKET_ADDRESS.
lab_create() {
  lab_remove_stale
  local base="${LAB_PREFIX}$$" subnet=$((1 + $$ % 250))
  LAB_LAN="$base-lan"
  LAB_HOST="$base-host"
  LAB_SOCKET="$base-s0"
  LAB_HOST_ADDRESS="10.214.$subnet.1"
  LAB_SOCKET_ADDRESS="10.214.$subnet.10"
  lab_add_namespace "$LAB_LAN"
  lab_add_namespace "$LAB_HOST"
  lab_add_namespace "$LAB_SOCKET"
  ip -n "$LAB_LAN" link add br0 type bridge
  ip -n "$LAB_LAN" link set br0 up
  lab_connect "$LAB_HOST" p0 "$LAB_HOST_ADDRESS"
  lab_connect "$LAB_SOCKET" p1 "$LAB_SOCKET_ADDRESS"
  ip -n "$LAB_HOST" route add default dev lan0
  # Tens of thousands of short connections: a wide port range for the clients.
  ip netns exec "$LAB_HOST" sysctl -q -w net.ipv4.ip_local_port_range="1024 65000"
}

# lab_exec NAMESPACE COMMAND...: runs COMMAND inside NAMESPACE and waits.
lab_exec() {
  local namespace=$1
  shift
  ip netns exec "$namespace" "$@"
}

# lab_spawn NAMESPACE COMMAND...: starts COMMAND inside NAMESPACE in the
# background and sets LAB_LAST_PID to its PID ("ip netns exec" execs the
# command, so the PID is the command's own). Its output goes wherever the
# caller redirects the call: lab_spawn ... >file 2>&1.
lab_spawn() {
  local namespace=$1
  shift
  ip netns exec "$namespace" "$@" &
  LAB_LAST_PID=$!
  LAB_PIDS+=("$LAB_LAST_PID")
}

# lab_stop PID: ends one process started by lab_spawn and reaps it.
lab_stop() {
  kill -TERM "$1" 2>/dev/null || true
  local i
  for i in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

lab_remove() {
  local pid name
  for pid in "${LAB_PIDS[@]}"; do lab_stop "$pid"; done
  LAB_PIDS=()
  for name in "${LAB_NAMESPACES[@]}"; do ip netns del "$name" 2>/dev/null || true; done
  LAB_NAMESPACES=()
}
