#!/usr/bin/env bash
# fieldfile export beside nccopy copying the same data: wall time of the whole process, medians
# over interleaved rounds, each output removed before its run.
#
#   bench/export.sh
#
# The inputs, about 200 MB each, made with fieldfile make: 87 sets of 128 x 64 points on 35
# levels, and 20 steps of 4 names of 192 x 96 points on 17 levels, both at density 1. Each is
# exported once as the reference (--classic, and netCDF-4); then in every round export makes the
# file again and nccopy copies the reference (-k classic, -k nc4), in turns that alternate which
# goes first. The exports must be the same bytes in every round. It prints, for each input and
# format, the median seconds of both and the ratio of the medians.
#
# Environment: BUILD_DIR (default build-bench), WORK_DIR (where the scratch directory is made,
# default the build directory), ROUNDS (default 7).
set -euo pipefail

die() { echo "export.sh: $*" >&2; exit 1; }
[[ $# -eq 0 ]] || { echo "usage: bench/export.sh" >&2; exit 2; }
rounds=${ROUNDS:-7}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive whole number"
command -v nccopy >/dev/null || die "nccopy is not installed (netcdf-bin)"

cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j 4 >/dev/null
build=$(cd "$build" && pwd)
fieldfile=$build/fieldfile
"$fieldfile" export --help >/dev/null 2>&1 || die "$fieldfile was built without netCDF"

if [[ -n ${WORK_DIR:-} ]]; then
  mkdir -p "$WORK_DIR"
fi
work=$(mktemp -d "${WORK_DIR:-$build}/export.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

"$fieldfile" make t63.fld --force --kind GRID --dims 128 64 --levels "$(seq -s, 1 35)" \
  --steps 87 --name TEMP --density 1 >/dev/null
"$fieldfile" make four.fld --force --kind GRID --dims 192 96 \
  --levels 1,2,3,5,7,10,20,30,50,70,100,150,200,250,300,400,500 --steps 20 \
  --name TEMP,U,V,PHI --density 1 >/dev/null

python3 - "$fieldfile" "$rounds" <<'EOF'
import hashlib, os, statistics, subprocess, sys, time

fieldfile, rounds = sys.argv[1], int(sys.argv[2])

def timed(args, out):
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

print(f"{'input':<10} {'format':<8} {'export s':>9} {'nccopy s':>9} {'ratio':>6}")
for name in ("t63", "four"):
    for fmt, flags, kind in (("classic", ["--classic"], "classic"), ("netCDF-4", [], "nc4")):
        export = [fieldfile, "export", f"{name}.fld", "out.nc", *flags]
        subprocess.run([fieldfile, "export", f"{name}.fld", "ref.nc", "--force", *flags],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        copy = ["nccopy", "-k", kind, "ref.nc", "copy.nc"]
        want = digest("ref.nc")
        ours, theirs = [], []
        for r in range(rounds + 1):  # the first round warms the caches and is not counted
            pair = [(export, "out.nc", ours), (copy, "copy.nc", theirs)]
            for args, out, times in pair if r % 2 == 0 else reversed(pair):
                t = timed(args, out)
                if r > 0:
                    times.append(t)
            if digest("out.nc") != want:
                sys.exit(f"export.sh: the export of {name}.fld ({fmt}) changed in round {r}")
        a, b = statistics.median(ours), statistics.median(theirs)
        print(f"{name:<10} {fmt:<8} {a:>9.3f} {b:>9.3f} {a / b:>6.2f}")
EOF
