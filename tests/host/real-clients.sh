#!/usr/bin/env bash
# The service through tov-host, asked by real HTTP clients: curl and Python's
# http.client.
set -euo pipefail
build=$1
work=$(mktemp -d)
export ZEF_PEER_BLOCK="tov-real-clients-$$"
export ZEF_SETTINGS_FILE=/nonexistent/settings.reg
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/bin/tov-host" --port "$port" < /dev/null > "$work/host.out" 2> "$work/host.err" &
host=$!
cleanup() {
  kill -TERM $host 2>/dev/null || true
  wait $host 2>/dev/null || true
  rm -rf "$work" "/dev/shm/$ZEF_PEER_BLOCK-$(id -u)"
}
trap cleanup EXIT
for _ in $(seq 400); do grep -q "tov-host: running" "$work/host.err" && break; sleep 0.05; done
fail() { echo "FAIL: $*"; cat "$work/host.out"; exit 1; }
# Message lines reach standard output a few milliseconds after the call (the
# host gathers them): wait for one up to 2 s.
host_said() {
  for _ in $(seq 40); do grep -q "$1" "$work/host.out" && return 0; sleep 0.05; done
  return 1
}

# curl: status, header order, a body one byte longer than the document, ending in a zero byte.
curl -s -D "$work/headers" -o "$work/body" "http://127.0.0.1:$port/crossdomain.xml"
head -1 "$work/headers" | grep -q "^HTTP/1.1 200 OK" || fail "status: $(head -1 "$work/headers")"
order=$(sed -n '2,6p' "$work/headers" | cut -d: -f1 | tr '\n' ' ')
[[ "$order" == "Content-Type Cache-Control Expires Server Content-Length " ]] || fail "order: $order"
[[ $(stat -c %s "$work/body") == 130 ]] || fail "body length $(stat -c %s "$work/body")"
[[ $(tail -c1 "$work/body" | od -An -tx1 | tr -d ' ') == 00 ]] || fail "no zero byte at the end"

# The status report, a command answered by the host, an unknown path redirected.
curl -s "http://127.0.0.1:$port/kvd/shm" | grep -q "^<shm>timestaps: " || fail "/kvd/shm"
[[ $(curl -s "http://127.0.0.1:$port/kvd/sm/command?op=echo&context=hi") == hi ]] || fail "echo"
location=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$port/kvd/shm?x")
[[ "$location" == "302 http://kvd/shm?x" ]] || fail "redirect: $location"
host_said "host: service-name.mediaserver.url-request" || fail "url request not forwarded"
# /upnp/ is forwarded and never answered.
code=$(curl -s -o /dev/null -m 1 -w '%{http_code}' "http://127.0.0.1:$port/upnp/x" || true)
[[ "$code" == 000 ]] || fail "/upnp/ answered with $code"
host_said "host: service-name.hci.message" || fail "/upnp/ not forwarded"

# Python's http.client: keep-alive requests on one connection.
python3 - "$port" <<'PY' || fail "http.client"
import http.client, sys
connection = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
for _ in range(3):
    connection.request("GET", "/crossdomain.xml")
    response = connection.getresponse()
    body = response.read()
    assert response.status == 200, response.status
    assert response.getheader("Content-Type") == "text/xml"
    assert len(body) == 130 and body.endswith(b"</cross-domain-policy>\n\x00"), body
    assert response.getheader("Connection") is None
PY
echo "real clients ok"
