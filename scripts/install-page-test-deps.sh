#!/usr/bin/env bash
# Installs the node-driven tests' npm dev packages (pinned by each package-lock.json) when they
# are missing: the page tests' browser driver and accessibility checker, and the PowerShell
# grammar that checks the install script. The grammar's package would build or fetch a native binding in its install
# step; the check uses the WebAssembly build it ships, so install steps are skipped there.
set -euo pipefail
tests=$(cd "$(dirname "$0")/../tests" && pwd)
cd "$tests/page"
[[ -d node_modules/playwright-core && -d node_modules/axe-core ]] || npm ci --no-audit --no-fund --loglevel=error
cd "$tests/install_script"
[[ -d node_modules/web-tree-sitter && -d node_modules/tree-sitter-powershell ]] ||
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
