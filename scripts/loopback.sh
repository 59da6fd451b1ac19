# Shared steps of the scripts that start vgate and its nodes on loopback
# ports; sourced from the repository root.

# free_port: a loopback port where nothing listens now.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# wait_port PORT [TENTHS]: waits at most TENTHS tenths of a second (default
# 100) until something accepts connections on 127.0.0.1:PORT. Otherwise says
# so, shows the *.log files of $work when the caller has one, and returns 1.
wait_port() {
  for _ in $(seq "${2:-100}"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on 127.0.0.1:$1" >&2
  if [ -n "${work:-}" ]; then cat "$work"/*.log >&2 2>/dev/null || true; fi
  return 1
}

# unit_env: the environment that the service unit gives vgate (its
# Environment= lines), as NAME=VALUE words for env(1).
unit_env() { sed -n 's/^Environment=//p' packaging/vgate.service; }
