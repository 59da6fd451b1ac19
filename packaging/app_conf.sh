#!/bin/sh
# packaging/app_conf.sh IN OUT: writes the Debian package's configuration. It is
# the repository's conf/app.conf (IN) with every comment and key kept and only
# the values below changed, so that the two never drift apart. A key listed
# here must appear exactly once in IN (set or commented out), else this fails.
set -eu
trap 'rm -f "$2.tmp"' EXIT
in=$1
out=$2

cat >"$out.tmp" <<'HEADER'
# Vantrel Gateway, as installed by the Debian package. The unit runs vgate in
# /etc/vgate, so it reads this file as conf/app.conf; it may read /etc/vgate
# and write only /var/lib/vgate. This is the repository's conf/app.conf with a
# few values changed: it listens on 127.0.0.1 only and answers only to the Host
# "localhost" (or an IP address). Before opening it to a network, read "Debian
# package" in /usr/share/doc/vgate/README.md: set ApiToken, put a TLS front
# before it or listen on a private address, and list DeployAllowedHosts.

HEADER

awk '
BEGIN {
  n = split("HTTPAddr = 127.0.0.1|AllowedHosts = localhost|RunMode = prod|" \
            "LocalFilePath = /var/lib/vgate/vantrel.tgz|" \
            "KnownHostsFile = /etc/vgate/conf/known_hosts|LogLevel = info|" \
            "AccessLogs = off|# AdminAddr = 127.0.0.1:9090", change, "|")
  for (i = 1; i <= n; i++) {
    k = change[i]; sub(/^# /, "", k); sub(/ *=.*/, "", k)
    name[i] = k; line[tolower(k)] = change[i]; seen[tolower(k)] = 0
  }
}
{
  k = $0
  if (match(k, /^#?[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*=/)) {
    k = substr(k, 1, RLENGTH); sub(/^#?[ \t]*/, "", k); sub(/[ \t]*=$/, "", k)
    k = tolower(k)
    if (k in line) { print line[k]; seen[k]++; next }
  }
  print
}
END {
  bad = 0
  for (i = 1; i <= n; i++) {
    if (seen[tolower(name[i])] != 1) {
      printf "%s: the key %s appears %d times, not once\n", FILENAME, name[i], seen[tolower(name[i])] > "/dev/stderr"
      bad = 1
    }
  }
  exit bad
}' "$in" >>"$out.tmp"
mv "$out.tmp" "$out"
