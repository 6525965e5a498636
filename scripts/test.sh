#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the unit tests in a normal build and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build, the Windows platform layer cross-built with
# mingw-w64 and run under Wine with the installer's install, update and uninstall test, then the
# front end's tests and the end-to-end checks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

# The program embeds the front end's build, so it is built before the C++ configure step.
echo "== front-end build"
(cd app/web && npx vite build --logLevel error && node scripts/report-size.mjs)

jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$root/scripts/ubsan.supp}

for preset in asan dev; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs" --timeout 300
done

echo "== windows-cross build (platform layer, mingw-w64)"
# The static Windows libraries (built once into a prefix cached outside the clone; quiet then).
windows_deps=$(bash scripts/windows-deps.sh)
cmake --preset windows-cross -DVYRE_WINDOWS_DEPS="$windows_deps" >/dev/null
cmake --build --preset windows-cross -j "$jobs"
echo "== windows-cross tests (under Wine; the installer's test on an X server of its own)"
# One Wine prefix in the build folder (made on first use by scripts/wine-run.sh), no Wine logging,
# and a server that stays up between the test programs.
export WINEPREFIX="$root/build/windows-cross/wineprefix" WINEDEBUG=-all
ctest --preset windows-cross -j "$jobs"

echo "== front-end unit tests"
(cd app/web && npx vitest run)

echo "== end-to-end checks (vyre-devhost serve in Chromium)"
(cd app/e2e && VYRE_DEVHOST="$root/build/dev/tools/devhost/vyre-devhost" node --test)

echo "== assistant server through the official SDK client"
(cd app/mcp/e2e && VYRE_BUILD="$root/build/dev" node --test)
