# Sourced by the benchmarks of the tool: builds tavo (Release, in build/),
# sets $tavo to it and $repo to the source tree, and goes into a fresh
# scratch directory, removed on exit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup --bench
dir=build
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tavo >/dev/null
tavo=$PWD/$dir/tavo
repo=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
