#!/usr/bin/env bash
# Installs the build into a scratch prefix given at install time (not the
# one the build was configured with), builds the example host in C from the
# installed files only (header and module found through the installed
# pkg-config file, as it is), and runs it against the installed module.
set -euo pipefail
build=$1
source_dir=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" > /dev/null
pc_dir=$(dirname "$(find "$stage" -name zef-module.pc | head -1)")
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ "$configured" != "$stage" ]] || { echo "the stage is the configured prefix"; exit 1; }
pc() { PKG_CONFIG_PATH=$pc_dir pkg-config "$@" zef-module; }
flags=$(echo $(pc --cflags))
libs=$(echo $(pc --libs))
moduledir=$(pc --variable=moduledir)
[[ "$flags" == "-I$stage/"* ]] || { echo "pkg-config does not point into the stage: $flags"; exit 1; }
[[ "$moduledir" == "$stage/"* && -f "$moduledir/libtov.so" ]] ||
  { echo "moduledir does not hold the installed module: $moduledir"; exit 1; }
[[ -f "${flags#-I}/zef/zef_module.h" ]] || { echo "no header under $flags"; exit 1; }
cc -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror $flags \
  "$source_dir/examples/minimal-host.c" -o "$stage/minimal-host" $libs
module=$moduledir/libtov.so
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export ZEF_PEER_BLOCK="tov-staged-install-$$"
export ZEF_SETTINGS_FILE=/nonexistent/settings.reg
trap 'rm -rf "$stage"; rm -f "/dev/shm/$ZEF_PEER_BLOCK-$(id -u)"' EXIT
"$stage/minimal-host" "$module" "$port"
# The installed tov-host finds the installed module by itself.
"$stage/bin/tov-host" --port 0 < /dev/null > /dev/null 2> "$stage/host.err" &
host=$!
for _ in $(seq 200); do grep -q "tov-host: running" "$stage/host.err" && break; sleep 0.05; done
kill -TERM $host
wait $host
grep -q "running $stage/bin/../" "$stage/host.err"
echo "staged install ok"
