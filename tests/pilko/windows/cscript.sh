#!/usr/bin/env bash
# Runs a VBScript with cscript in the Wine prefix of the environment.
#
#   cscript.sh <script.vbs> [texts.txt]
#
# Wine's VBScript reads its source in the ANSI code page and has no working
# ChrW, so Chinese texts a script compares with come from `texts.txt`
# (UTF-8, one per line), handed to the script as a UTF-16 file (its first
# argument) that it reads with the FileSystemObject.
#
# Wine's cscript does not pass WScript.Quit's code on, so the script's last
# line says how it went: "<script name>: ok" passes, anything else fails.
set -euo pipefail
script=$1
# Debian's `wine` starts Wine's own programs 32-bit; a 64-bit prefix needs
# the 64-bit cscript to reach a 64-bit server.
loader=wine
if [[ "${WINEARCH:-}" == win64 ]]; then
  loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
fi
args=()
if (($# > 1)); then
  texts=$(mktemp --suffix=.txt)
  trap 'rm -f "$texts"' EXIT
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$2"; } >"$texts"
  args+=("$(winepath -w "$texts" 2>/dev/null)")
fi
output=$("$loader" cscript //nologo "$(winepath -w "$script" 2>/dev/null)" "${args[@]}" </dev/null |
  tr -d '\r' || true)
printf '%s\n' "$output"
[[ "$(printf '%s\n' "$output" | tail -n 1)" == "$(basename "$script"): ok" ]]
