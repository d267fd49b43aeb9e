#!/usr/bin/env bash
# check-pe-tables.sh OBJDUMP DLL PROGRAM...
# The DLL exports exactly ZEFStartup, undecorated; the DLL and the programs
# import from Windows' own DLLs only (everything else is linked in).
set -euo pipefail
objdump=$1
dll=$2
shift 2
allowed='^(kernel32|msvcrt|advapi32|user32|ws2_32|mswsock|bcrypt|ntdll)\.dll$'
status=0

exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^\s*\[ *[0-9]*\] //p')
if [[ "$exports" != "ZEFStartup" ]]; then
  echo "FAIL: $dll exports [$exports], expected ZEFStartup alone" >&2
  status=1
fi

for file in "$dll" "$@"; do
  imports=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [[ -n "$imports" ]] || { echo "FAIL: no import table read from $file" >&2; status=1; }
  while read -r name; do
    [[ -z "$name" ]] && continue
    if ! [[ "$name" =~ $allowed ]]; then
      echo "FAIL: $(basename "$file") imports $name" >&2
      status=1
    fi
  done <<<"$imports"
  echo "$(basename "$file"): $(echo $imports)"
done
exit $status
