#!/usr/bin/env bash
# Installs the page tests' npm dev packages (pinned by package-lock.json) when they are missing.
set -euo pipefail
cd "$(dirname "$0")/../tests/page"
[[ -d node_modules/playwright-core ]] || npm ci --no-audit --no-fund --loglevel=error
