#!/usr/bin/env bash
# Runs the store benchmark and times python's json.load and cp on the same generated file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVOLIN_BENCH=ON -DTARVOLIN_TESTS=OFF >/dev/null
cmake --build build-bench --target store_bench
export TV3_BENCH_DIR="${TV3_BENCH_DIR:-/tmp/tv3-bench}"
build-bench/store_bench "$@"
F="$TV3_BENCH_DIR/daten.json"
ls -l "$F"
python3 - "$F" <<'PY'
import json, sys, time
t = time.perf_counter(); json.load(open(sys.argv[1])); d = time.perf_counter() - t
print(f"python3 json.load: {d*1000:.0f} ms")
PY
start=$(date +%s%N); cp "$F" /tmp/x; sync /tmp/x; end=$(date +%s%N)
echo "cp F /tmp/x (+sync): $(( (end - start) / 1000000 )) ms"
