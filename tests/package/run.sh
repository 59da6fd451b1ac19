#!/usr/bin/env bash
# tests/package/run.sh BUILD_DIR: builds the Debian package from an already
# built BUILD_DIR, checks it with lintian where that is installed, installs it
# with dpkg, checks that the packaged configuration is conf/app.conf with only
# the package's values changed (127.0.0.1, AllowedHosts = localhost, ...),
# starts the installed vgate as the unit would (its user, working directory
# and command), checks that it answers on 127.0.0.1 and nowhere else, verifies
# the unit with systemd-analyze where that works, then removes and purges the
# package and checks that nothing it made is left.
#
# Needs root (dpkg). Safe in CI: it refuses to run over an installed vgate
# package or an existing vgate user, runs the service in a network namespace
# of its own (so port 8080 of the machine is never touched), and purges the
# package whatever happens.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: dpkg -i needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' vgate 2>/dev/null | grep -q "ok installed\|config-files"; then
  fail "a vgate package is already on this machine; not touching it"
fi
getent passwd vgate >/dev/null && fail "a user vgate exists already; not touching it"

work=$(mktemp -d /tmp/vgate-package-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg -P vgate >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== package: build"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/vgate_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vgate ./usr/bin/devnode ./etc/vgate/conf/app.conf ./lib/systemd/system/vgate.service \
  ./usr/share/doc/vgate/copyright ./usr/share/doc/vgate/changelog.gz \
  ./usr/share/man/man8/vgate.8.gz ./usr/share/man/man1/devnode.1.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done
dpkg-deb -f "$deb" Depends | grep -q "adduser" || fail "Depends lacks adduser"
dpkg-deb -I "$deb" conffiles | grep -qx "/etc/vgate/conf/app.conf" || fail "app.conf is not a conffile"
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
doc="$work/root/usr/share/doc/vgate"
# The machine-readable copyright format: its header, then a Files paragraph.
head -1 "$doc/copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright: not in the machine-readable format"
for field in "Upstream-Name: vgate" "Files: \*" "Copyright: [0-9].*" "License: .*"; do
  grep -qx "$field" "$doc/copyright" || fail "copyright lacks \"$field\""
done
version=$(dpkg-deb -f "$deb" Version)
zcat "$doc/changelog.gz" | head -1 | grep -q "^vgate ($version) " || fail "changelog's last entry is not version $version"

if command -v lintian >/dev/null 2>&1; then
  echo "=== package: lintian"
  lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
  if grep "^[EW]:" "$work/lintian.log"; then fail "lintian reports on the package"; fi
else
  echo "lintian is not installed: its check is skipped"
fi

echo "=== package: install"
installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ -x /usr/bin/vgate ] && [ -x /usr/bin/devnode ] || fail "binaries not installed"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd vgate) || fail "no user vgate after install"
[ "$uid" -lt 1000 ] || fail "vgate is not a system user (uid $uid)"
[ "$shell" = /usr/sbin/nologin ] || fail "vgate has the login shell $shell"
[ "$(stat -c %U:%G:%a /etc/vgate/conf/app.conf)" = root:vgate:640 ] || fail "app.conf owner or mode"
[ "$(stat -c %U:%G:%a /var/lib/vgate)" = vgate:vgate:750 ] || fail "/var/lib/vgate is not vgate's, mode 750"
[ -z "$(ls -A /var/lib/vgate)" ] || fail "/var/lib/vgate is not empty: $(ls -A /var/lib/vgate)"
[ "$(stat -c %U:%G:%a /etc/vgate/conf/known_hosts)" = root:vgate:640 ] || fail "known_hosts owner or mode"
if grep -i "warn" "$work/dpkg.log"; then fail "dpkg -i warned"; fi

# The packaged configuration is conf/app.conf, every comment and key kept,
# with a header and only these values changed.
conf=/etc/vgate/conf/app.conf
changed="HTTPAddr|AllowedHosts|RunMode|LocalFilePath|KnownHostsFile|LogLevel|AccessLogs|AdminAddr"
others() { grep -Eiv "^#?[[:space:]]*($changed)[[:space:]]*="; }
diff <(others <conf/app.conf) <(sed '1,/^$/d' "$conf" | others) >"$work/conf.diff" ||
  { cat "$work/conf.diff"; fail "the packaged configuration differs from conf/app.conf beyond the package's values"; }
for want in "HTTPAddr = 127.0.0.1" "AllowedHosts = localhost" "RunMode = prod" \
  "LocalFilePath = /var/lib/vgate/vantrel.tgz" "KnownHostsFile = /etc/vgate/conf/known_hosts" \
  "LogLevel = info" "AccessLogs = off" "# AdminAddr = 127.0.0.1:9090"; do
  k=${want#\# }
  k=${k%% *}
  [ "$(grep -Eic "^#?[[:space:]]*${k}[[:space:]]*=" "$conf")" = 1 ] || fail "$k is not once in $conf"
  grep -qx "$want" "$conf" || fail "$conf lacks \"$want\""
done
grep -Eiq "^#?[[:space:]]*ApiToken[[:space:]]*=" "$conf" || fail "$conf lost the key ApiToken"

unit=/lib/systemd/system/vgate.service
key() { sed -n "s/^$1=//p" "$unit" | head -1; }
[ "$(key User)" = vgate ] || fail "unit user"
[ "$(key Restart)" = on-failure ] || fail "unit Restart"
for k in NoNewPrivileges ProtectSystem ProtectHome PrivateTmp; do
  [ -n "$(key $k)" ] || fail "unit lacks $k"
done
if command -v systemd-analyze >/dev/null 2>&1; then
  echo "=== package: systemd-analyze verify"
  # Without a running systemd the unit's own file is checked offline.
  systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
  if grep -i "vgate.service" "$work/verify.log"; then fail "systemd-analyze reports on the unit"; fi
fi

echo "=== package: start the installed service"
# As the unit does it: its user, its working directory (where conf/app.conf is
# found), its environment and its command; in a network namespace with only a
# loopback.
wd=$(key WorkingDirectory)
exe=$(key ExecStart)
unit_env=$(key Environment)
port=$(sed -n 's/^HTTPPort *= *//p' /etc/vgate/conf/app.conf)
cat >"$work/start.sh" <<SCRIPT
set -eu
ip link set lo up
cd "$wd"
setpriv --reuid="$(key User)" --regid="$(key Group)" --init-groups --no-new-privs env $unit_env $exe >"$work/vgate.log" 2>&1 &
pid=\$!
trap 'kill \$pid 2>/dev/null || true; wait \$pid 2>/dev/null || true' EXIT
for _ in \$(seq 100); do
  code=\$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/no/such/route" || true)
  [ "\$code" = 404 ] && break
  kill -0 \$pid 2>/dev/null || { echo "vgate ended"; exit 1; }
  sleep 0.1
done
[ "\$code" = 404 ] || { echo "no answer on port $port (last: \$code)"; exit 1; }
# Another loopback address reaches a listener on every interface, not one on 127.0.0.1.
other=\$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.2:$port/no/such/route" || true)
[ "\$other" = 000 ] || { echo "answered \$other on 127.0.0.2: it listens beyond 127.0.0.1"; exit 1; }
# Only localhost and IP literals are answered (AllowedHosts): a rebound name gets 421.
foreign=\$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: attacker.example' "http://127.0.0.1:$port/no/such/route" || true)
[ "\$foreign" = 421 ] || { echo "answered \$foreign to a foreign Host"; exit 1; }
named=\$(curl -s -o /dev/null -w '%{http_code}' -H "Host: localhost:$port" "http://127.0.0.1:$port/no/such/route" || true)
[ "\$named" = 404 ] || { echo "answered \$named to Host localhost"; exit 1; }
user=\$(ps -o user= -p \$pid | tr -d ' ')
[ "\$user" = vgate ] || { echo "vgate runs as \$user"; exit 1; }
echo "answered 404 on port $port as user \$user"
SCRIPT
unshare --net bash "$work/start.sh" || { cat "$work/vgate.log"; fail "the installed vgate did not serve"; }
grep -q "lvl=info msg=\"http server Running" "$work/vgate.log" || { cat "$work/vgate.log"; fail "no start-up line"; }
grep -q "runmode=prod" "$work/vgate.log" || { cat "$work/vgate.log"; fail "the packaged configuration was not read"; }

echo "=== package: install again (an upgrade keeps what the operator put in place)"
hostkey="[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOperatorsKey"
echo "$hostkey" >>/etc/vgate/conf/known_hosts
echo archive >/var/lib/vgate/vantrel.tgz
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i over the installed package"; }
grep -qxF "$hostkey" /etc/vgate/conf/known_hosts || fail "installing again emptied known_hosts"
[ "$(cat /var/lib/vgate/vantrel.tgz)" = archive ] || fail "installing again lost /var/lib/vgate/vantrel.tgz"
[ "$(stat -c %U:%G:%a /var/lib/vgate)" = vgate:vgate:750 ] || fail "/var/lib/vgate owner or mode after installing again"

echo "=== package: remove and purge"
dpkg -r vgate >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
[ ! -e /usr/bin/vgate ] || fail "dpkg -r left /usr/bin/vgate"
[ -f /etc/vgate/conf/app.conf ] || fail "dpkg -r removed the configuration (a conffile stays until purge)"
[ -f /var/lib/vgate/vantrel.tgz ] || fail "dpkg -r removed the deployment archive (it stays until purge)"
# What the operator added there (host keys, the archive) goes with the purge.
dpkg -P vgate >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -P"; }
installed=0
[ ! -e /etc/vgate ] || fail "dpkg -P left /etc/vgate: $(find /etc/vgate)"
[ ! -e /var/lib/vgate ] || fail "dpkg -P left /var/lib/vgate"
left=$(find /etc/systemd /var/lib/systemd -name '*vgate*' 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg -P left the unit's state: $left"
! getent passwd vgate >/dev/null || fail "dpkg -P left the user vgate"
! getent group vgate >/dev/null || fail "dpkg -P left the group vgate"
echo "=== package: passed"
