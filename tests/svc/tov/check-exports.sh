#!/usr/bin/env bash
# Fails unless the library's dynamic symbol table defines ZEFStartup and
# nothing else of ours (only the ELF markers the linker always adds).
set -euo pipefail
library=$1
defined=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if [[ "$defined" != "ZEFStartup" ]]; then
  echo "defined dynamic symbols of $library:"
  echo "$defined"
  exit 1
fi
echo "only ZEFStartup is exported"
