#!/usr/bin/env bash
# tov-host-end-to-end.sh BUILD SOURCE
# tov-host.exe under Wine, on a free port, asked by curl and Python from the
# Linux side: "/crossdomain.xml", a socket-policy request and "/kvd/shm" get
# the same bytes as from the Linux build's tov-host (ZEF_LINUX_BUILD, default
# SOURCE/build), seeded with the same settings, except the process id and
# the time fields; both stop on their quit line with exit code 0.
# Runs inside scripts/test-windows (Wine prefix and server set up).
set -euo pipefail
build=$1
source_dir=$2
linux_build=${ZEF_LINUX_BUILD:-$source_dir/build}
if [[ ! -x "$linux_build/bin/tov-host" ]]; then
  echo "SKIP: no Linux build at $linux_build to compare with (make build first)"
  exit 77
fi
work=$(mktemp -d)
export ZEF_PEER_BLOCK="tov-end-to-end-$$"
host=
cleanup() {
  [[ -n "$host" ]] && kill "$host" 2>/dev/null
  rm -rf "$work" "/dev/shm/$ZEF_PEER_BLOCK-$(id -u)"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*/host.err; do echo "--- $f"; cat "$f"; done
  exit 1
}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The same settings for both: a file for Linux, the registry for Windows.
cat >"$work/settings.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Marlo\ZefAcc]
"KvdPath"="zo.exe"
"sdl-pac-hint"=dword:00000005
"sdl-tf-hint"=dword:00000003
"sdl-start-stub-hint"=dword:00000028
"sdl-start-stub-timeval"=dword:00002328
REG
key='HKCU\Software\Marlo\ZefAcc'
wine reg delete "$key" /f </dev/null >/dev/null 2>&1 || true
wine reg add "$key" /v KvdPath /t REG_SZ /d zo.exe /f </dev/null >/dev/null 2>&1
for pair in sdl-pac-hint:5 sdl-tf-hint:3 sdl-start-stub-hint:40 sdl-start-stub-timeval:9000; do
  wine reg add "$key" /v "${pair%%:*}" /t REG_DWORD /d "${pair##*:}" /f </dev/null >/dev/null 2>&1
done

# ask NAME COMMAND...: runs one host, asks it, sends quit, records its exit.
ask() {
  local name=$1
  shift
  local dir=$work/$name
  mkdir -p "$dir"
  mkfifo "$dir/in"
  "$@" --port "$port" <"$dir/in" >"$dir/host.out" 2>"$dir/host.err" &
  host=$!
  exec 9>"$dir/in"
  for _ in $(seq 600); do grep -q "tov-host: running" "$dir/host.err" && break; sleep 0.05; done
  grep -q "tov-host: running" "$dir/host.err" || fail "$name did not start"
  curl -s -m 10 -o "$dir/crossdomain" "http://127.0.0.1:$port/crossdomain.xml"
  python3 - "$port" "$dir/policy" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"<policy-file-request/>\0")
data = b""
while not data.endswith(b"\0"):
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
open(sys.argv[2], "wb").write(data)
PY
  curl -s -m 10 "http://127.0.0.1:$port/kvd/shm" |
    sed -E 's/^(cpid:|kvd-timestamp:).*/\1(varies)/' >"$dir/shm"
  echo quit >&9
  exec 9>&-
  local status=0
  wait "$host" || status=$?
  host=
  [[ $status == 0 ]] || fail "$name exited with $status"
}

ZEF_SETTINGS_FILE="$work/settings.reg" ask linux "$linux_build/bin/tov-host"
ask windows wine "$build/bin/tov-host.exe"

for answer in crossdomain policy shm; do
  [[ -s "$work/windows/$answer" ]] || fail "no $answer answer from tov-host.exe"
  cmp "$work/linux/$answer" "$work/windows/$answer" ||
    { diff <(od -c "$work/linux/$answer") <(od -c "$work/windows/$answer") | head -20
      fail "$answer differs"; }
done
grep -q '^kvd-path:zo.exe' "$work/windows/shm" || fail "settings not seeded from the registry"
grep -q '^proxy-pac-hint:5' "$work/windows/shm" || fail "pac hint not seeded"
echo "tov-host.exe answers as tov-host does"
