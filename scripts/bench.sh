#!/bin/sh
# Times QOR beside Octave, R and NumPy and writes bench/RESULTS.md.
# Installs the peers and the timing tools from Debian when missing (as
# root), builds QOR (scripts/setup.sh), then runs every workload of every
# language (bench/run.py). Arguments go to bench/run.py, e.g. a workload
# name or --runs 3. It measures and does not judge: it exits 0 whatever the
# ratios are.
set -eu
cd "$(dirname "$0")/.."

. scripts/packages.sh
missing="$(missing_packages octave r-base-core r-cran-robustbase r-cran-mass r-cran-data.table r-cran-minpack.lm r-cran-dfoptim r-cran-nloptr r-cran-quadprog r-cran-ucminf python3-numpy python3-scipy hyperfine valgrind)"
if [ -n "$missing" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench: missing packages:$missing (run as root to install them); their columns show as absent" >&2
  else
    echo "bench: installing$missing" >&2
    install_packages $missing
  fi
fi

./scripts/setup.sh default
exec python3 bench/run.py --qor build/bin/qor --results bench/RESULTS.md "$@"
