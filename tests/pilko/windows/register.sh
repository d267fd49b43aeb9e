#!/usr/bin/env bash
# Registers Pilko.dll in the Wine prefix of the environment and checks what
# regsvr32 leaves in the registry: the keys after registering, none after
# unregistering, and that unregistering a server that is not registered
# succeeds. Leaves the server registered for the tests that need it.
#
#   register.sh <Pilko.dll> <32|64>
#
# The second argument is the DLL's registry view: a 64-bit server lands in
# the 64-bit view alone, which reg.exe (a 32-bit program here) reads only
# when asked with /reg:64.
set -euo pipefail
dll=$(winepath -w "$1" 2>/dev/null)
view=/reg:${2:-32}
clsid='{6B1D2F3A-8C4E-4A57-9E21-5D7C3B9A0F12}'
libid='{6B1D2F3D-8C4E-4A57-9E21-5D7C3B9A0F12}'
iid='{6B1D2F3B-8C4E-4A57-9E21-5D7C3B9A0F12}'

fail() {
  echo "register.sh: $*" >&2
  exit 1
}
run() { wine "$@" </dev/null 2>/dev/null; }
query() { run reg query "$@" "$view" | tr -d '\r'; }
registered() { run reg query "HKCR\\CLSID\\$clsid" "$view" >/dev/null; }

# Whatever an earlier run left, and then once more with nothing left.
run regsvr32 /u /s "$dll" || fail "unregistering failed"
registered && fail "CLSID\\$clsid is still there after regsvr32 /u"
run regsvr32 /u /s "$dll" || fail "unregistering a server that is not registered failed"

run regsvr32 /s "$dll" || fail "regsvr32 failed"
query "HKCR\\CLSID\\$clsid\\InprocServer32" /ve | grep -qiF "$dll" ||
  fail "InprocServer32 does not name $dll"
query "HKCR\\CLSID\\$clsid\\InprocServer32" /v ThreadingModel | grep -q 'Apartment' ||
  fail "no apartment threading model"
query "HKCR\\LTov.clsTov\\CLSID" /ve | grep -qF "$clsid" || fail "no ProgID LTov.clsTov"
query "HKCR\\LTov.DxfDrawing\\CLSID" /ve | grep -q '{' || fail "no ProgID LTov.DxfDrawing"
query "HKCR\\TypeLib\\$libid\\1.0\\0" /s | grep -qiF "$dll" || fail "no type library entry"
query "HKCR\\Interface\\$iid\\TypeLib" /ve | grep -qF "$libid" || fail "no interface entry"
if [[ "$view" == /reg:64 ]]; then
  run reg query "HKCR\\CLSID\\$clsid" /reg:32 >/dev/null &&
    fail "the 64-bit server is in the 32-bit view"
fi

run regsvr32 /u /s "$dll" || fail "unregistering failed"
for key in "CLSID\\$clsid" "LTov.clsTov" "LTov.DxfDrawing" "TypeLib\\$libid" "Interface\\$iid"; do
  run reg query "HKCR\\$key" "$view" >/dev/null && fail "HKCR\\$key is still there after regsvr32 /u"
done

run regsvr32 /s "$dll" || fail "registering again failed"
echo "register.sh: $dll registered"
