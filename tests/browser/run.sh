#!/usr/bin/env bash
# Browser tests: serves the web application from BUILD_DIR's test server on a free loopback port
# and drives the system chromium through playwright-core with node's own test runner.
# Usage: tests/browser/run.sh BUILD_DIR
set -euo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
servidor="$build/bin/brv_servidor_teste"
[ -x "$servidor" ] || { echo "falta $servidor (compile o alvo brv_servidor_teste)" >&2; exit 1; }
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || { echo "chromium não encontrado no PATH" >&2; exit 1; }

cd "$aqui"
# Installed from the lock file, again whenever the lock file changed since the last install.
if ! cmp -s package-lock.json node_modules/.brv-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.brv-lock
fi

dados=$(mktemp -d)
pid=""
encerrar() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dados"
}
trap encerrar EXIT

BRV_DATA_DIR="$dados/dados" BRV_BASE_INPI="$dados/dados/inpi.sqlite" "$servidor" >"$dados/porta" 2>"$dados/stderr" &
pid=$!
porta=""
for _ in $(seq 1 100); do
  porta=$(head -n1 "$dados/porta" 2>/dev/null || true)
  [ -n "$porta" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$porta" ] || [ "$porta" = 0 ]; then
  echo "o servidor de teste não subiu:" >&2
  cat "$dados/stderr" >&2
  exit 1
fi

mkdir -p "$build/capturas"
BRV_TESTE_URL="http://127.0.0.1:$porta" BRV_TESTE_BASE="$dados/dados/inpi.sqlite" \
  BRV_TESTE_CAPTURAS="$build/capturas" BRV_CHROMIUM="$chromium" \
  node --test --test-reporter=tap "$aqui"/*.test.mjs
