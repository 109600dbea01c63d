#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds examples/consumer against it, through the
# CMake package and through pkg-config, and compares what it prints for examples/sample.fld.
# Then the same for the library of the other kind (shared when the build is static, and the
# reverse), from a second build of the library alone. Usage: install_test.sh BUILD_DIR
# Exits 77 (skipped) where the build installs no library, where it is a sanitizer build (whose
# library needs the sanitizer run time in every program) and where pkg-config is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)

skip() { echo "install test skipped: $*"; exit 77; }
fail() { echo "install test failed: $*"; exit 1; }
setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# Runs a command quietly, showing its output when it fails.
quiet() { "$@" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "$*"; }; }

[[ $(setting PILLAR_SANITIZE) == ON ]] && skip "a sanitizer build installs no usable library"
command -v pkg-config >/dev/null 2>&1 || skip "pkg-config not found (install pkg-config)"
compiler=$(setting CMAKE_CXX_COMPILER)
build_type=$(setting CMAKE_BUILD_TYPE)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

quiet cmake --install "$build" --prefix "$tmp/prefix"
for f in share/man/man1/pillar.1 share/man/man1/fieldfile.1 share/bash-completion/completions/pillar \
         share/bash-completion/completions/fieldfile; do
  [[ -f $tmp/prefix/$f ]] || fail "$f is not installed"
done
[[ -n $(find "$tmp/prefix" -name pillarConfig.cmake) ]] || skip "the build installs no library"

cat >"$tmp/expected" <<'END'
1 GRID TEMP 1000 32
2 GRID TEMP 850 32
3 GRID TEMP 500 32
4 GRID TEMP 250 32
5 GRID U 1000 32
6 GRID U 850 32
7 GRID U 500 32
8 GRID U 250 32
9 GRID TEMP 1000 32
10 GRID TEMP 850 32
11 GRID TEMP 500 32
12 GRID TEMP 250 32
13 GRID U 1000 32
14 GRID U 850 32
15 GRID U 500 32
16 GRID U 250 32
16 pairs
END

# The consumer's listing of the sample, and status 1 with nothing listed for a missing file.
run_consumer() {
  local out=$tmp/out status=0
  "$@" "$source/examples/sample.fld" >"$out" || fail "$* exited with status $?"
  diff -u "$tmp/expected" "$out" || fail "$* listed the sample otherwise"
  "$@" "$tmp/missing.fld" >"$out" 2>/dev/null || status=$?
  [[ $status -eq 1 && ! -s $out ]] || fail "$* on a missing file: status $status, or output"
}

# check NAME PREFIX SHARED: what PREFIX holds, and the consumer built against it both ways.
check() {
  local name=$1 prefix=$2 shared=$3 pc libdir version so
  diff -u <(cd "$source/api" && ls pillar/*.h) <(cd "$prefix/include" && find pillar | sort |
    grep -v '^pillar$') || fail "$name: the installed headers are not the public ones"
  pc=$(find "$prefix" -name pillar.pc)
  libdir=$(dirname "$(dirname "$pc")")
  version=$(pkg-config --modversion "$pc")
  if [[ $shared == ON ]]; then
    so=${version%.*}
    [[ $version == 0.* ]] || so=${version%%.*}
    diff -u <(printf '%s\n' libpillar.so "libpillar.so.$so" "libpillar.so.$version") \
      <(cd "$libdir" && ls -d libpillar*) || fail "$name: the installed library files"
    # The API alone: pillar::Reader and pillar::Writer (and type information of pillar's types),
    # none of the layers' routines and state, nor the API's own helpers.
    local exported leaked
    exported=$(nm -DC --defined-only "$libdir/libpillar.so" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
    leaked=$(grep -Ev '^((typeinfo|typeinfo name|vtable) for )?pillar::' <<<"$exported"
      grep -E '^pillar::(detail::|.*::Impl\b)' <<<"$exported") || true
    [[ -z $leaked ]] || fail "$name: libpillar.so exports more than the API:"$'\n'"$leaked"
    grep -q '^pillar::Reader::open(' <<<"$exported" || fail "$name: libpillar.so exports no pillar::Reader"
  else
    diff -u <(echo libpillar.a) <(cd "$libdir" && ls -d libpillar*) ||
      fail "$name: the installed library files"
  fi

  quiet cmake -S "$source/examples/consumer" -B "$tmp/$name-cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler"
  quiet cmake --build "$tmp/$name-cmake"
  run_consumer "$tmp/$name-cmake/consumer"

  # With the compiler's own default standard: pillar.pc says what the header needs.
  local flags
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs pillar)
  # shellcheck disable=SC2086  # the flags are words
  quiet "$compiler" -Wall -Wextra -Werror "$source/examples/consumer/main.cpp" $flags \
    -o "$tmp/$name-pkgconfig"
  LD_LIBRARY_PATH=$libdir run_consumer "$tmp/$name-pkgconfig"
}

shared=$(setting BUILD_SHARED_LIBS)
[[ $shared == ON ]] || shared=OFF
check build "$tmp/prefix" "$shared"
diff -u <(printf '%s\n' convert-many dirprobe fieldfile pillar) <(ls "$tmp/prefix/bin") ||
  fail "the installed programs"
# The installed convert-many runs the pillar installed beside it, with no pillar on PATH.
cp "$source/examples/sample.fld" "$tmp/sample.fld"
(cd "$tmp" && PATH=/usr/bin:/bin "$tmp/prefix/bin/convert-many" --run-dir run sample.fld >/dev/null) ||
  fail "the installed convert-many"
[[ $(<"$tmp/run/pillar") == "$tmp/prefix/bin/pillar" ]] || fail "convert-many ran $(<"$tmp/run/pillar")"
"$tmp/prefix/bin/pillar" "$tmp/sample.fld" "$tmp/by-hand.col" >/dev/null && cmp -s "$tmp/by-hand.col" "$tmp/sample.col" ||
  fail "the installed convert-many's output"

# The other kind, from a build of the library alone, installed without the programs.
other=ON
[[ $shared == OFF ]] || other=OFF
quiet cmake -S "$source" -B "$tmp/other" -DBUILD_SHARED_LIBS=$other -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER="$compiler"
quiet cmake --build "$tmp/other" --target pillar_library -j "$(nproc)"
quiet cmake --install "$tmp/other" --prefix "$tmp/other-prefix" --component library
[[ ! -e $tmp/other-prefix/bin ]] || fail "the library component installs programs"
check other "$tmp/other-prefix" "$other"
