#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the benchmark programs, generates the benchmark backups in a scratch folder, measures
# each phase of the library against its floor in the same run (median of several warm runs) and
# prints the figures with their ratios and targets. The scratch folder is deleted at the end.
#
#   bash bench/run.sh [--quick] [--reps N] [--keep]
#
# --quick   a small run (2,000 files / 100 MiB, DPIC 100,000, 10,000 rows) to check the harness
# --reps N  timed runs per figure after one warm-up run (default 5); the median is reported
# --keep    keep the scratch folder
# VELDRANE_BENCH_BUILD (build folder, default build-bench) and VELDRANE_BENCH_DIR (where the
# scratch folder is made, default $TMPDIR or /tmp) can be set in the environment.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VELDRANE_BENCH_BUILD:-$ROOT/build-bench}
REPS=5
KEEP=0
QUICK=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1 ;;
    --reps) REPS=$2; shift ;;
    --keep) KEEP=1 ;;
    *) echo "usage: $0 [--quick] [--reps N] [--keep]" >&2; exit 2 ;;
  esac
  shift
done

GIB=1073741824
if [ "$QUICK" = 1 ]; then
  TREE_FILES=2000; TREE_BYTES=$((100 * 1048576)); DPIC=100000; ITER=10000; TINY_FILES=5000
  LIST_ROWS=10000; LIST_BYTES=$((8 * 1048576)); BIG_BYTES=$((100 * 1048576))
else
  TREE_FILES=20000; TREE_BYTES=$GIB; DPIC=10000000; ITER=10000; TINY_FILES=100000
  LIST_ROWS=100000; LIST_BYTES=$((64 * 1048576)); BIG_BYTES=$GIB
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELDRANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" >/dev/null
MK=$BUILD/bench/mkbackup/veldrane-mkbackup
DRIVER=$BUILD/bench/driver/veldrane-benchdriver
FLOOR_DECRYPT=$BUILD/bench/floor/veldrane-floor-decrypt
FLOOR_PBKDF2=$BUILD/bench/floor/veldrane-floor-pbkdf2
FLOOR_PLIST=$BUILD/bench/floor/veldrane-floor-plist
HOST=$BUILD/tools/veldrane

WORK=$(mktemp -d "${VELDRANE_BENCH_DIR:-${TMPDIR:-/tmp}}/veldrane-bench.XXXXXX")
if [ "$KEEP" = 0 ]; then
  trap 'rm -rf "$WORK"' EXIT
fi
printf 'benchmark password\n' >"$WORK/password"
PW=$WORK/password

echo "# generating backups in $WORK" >&2
"$MK" --layout 30 --files "$TREE_FILES" --total-bytes "$TREE_BYTES" --password-file "$PW" \
  --list-out "$WORK/tree.list" "$WORK/tree" >&2
"$MK" --layout 24 --files 12 --total-bytes 65536 --iter "$ITER" --dpic "$DPIC" --password-file "$PW" "$WORK/unlock" >&2
"$MK" --layout 24 --files "$LIST_ROWS" --total-bytes "$LIST_BYTES" --password-file "$PW" "$WORK/mbdb" >&2
"$MK" --layout 30 --files "$LIST_ROWS" --total-bytes "$LIST_BYTES" --iter 1 --password-file "$PW" \
  --plain-db "$WORK/plain-manifest.db" "$WORK/db" >&2
"$MK" --layout 30 --files 1 --total-bytes "$BIG_BYTES" --password-file "$PW" "$WORK/big" >&2
# Tiny files (2 KB on average) in each layout, for the cost per file on one thread.
for layout in 10 24 30; do
  "$MK" --layout "$layout" --files "$TINY_FILES" --total-bytes $((TINY_FILES * 2000)) --password-file "$PW" \
    --list-out "$WORK/tiny$layout.list" "$WORK/tiny$layout" >&2
done
# The oldest layout's file list is its folder read in name order: the floor follows that order.
LC_ALL=C sort -o "$WORK/tiny10.list" "$WORK/tiny10.list"
CORES=$(nproc)
# The parallel floor: the floor program as one process per core, each on a disjoint set of the
# stored-file folders (by the first two hexadecimal digits of the name), in list order.
hexval='BEGIN { h = "0123456789abcdef" } { v = (index(h, substr($0, 1, 1)) - 1) * 16 + index(h, substr($0, 2, 1)) - 1; print > (prefix (v % n)) }'
awk -v n="$CORES" -v prefix="$WORK/part." "$hexval" "$WORK/tree.list"
PARALLEL_FLOOR=(bash -c 'for part in "$1"/part.*; do "$2" --list "$part" "$3" "$4" >/dev/null & done; wait' pfloor "$WORK" "$FLOOR_DECRYPT")
echo "# measuring, $REPS runs per figure after one warm-up run" >&2

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure KEY PHASE PREP CMD...: runs PREP then CMD once to warm up and REPS times timed; the
# seconds of the line "phase=PHASE" go to $WORK/KEY.s, the largest peak resident size (KiB,
# from /usr/bin/time -v) to $WORK/KEY.rss, and the median is printed.
measure() {
  local key=$1 phase=$2 prep=$3
  shift 3
  : >"$WORK/$key.all"
  local rss=0
  for run in $(seq 0 "$REPS"); do
    eval "$prep"
    /usr/bin/time -v -o "$WORK/$key.time" "$@" >"$WORK/$key.out" 2>"$WORK/$key.err" || {
      echo "failed: $*" >&2; cat "$WORK/$key.err" >&2; exit 1; }
    local line
    line=$(grep -m1 "^phase=$phase " "$WORK/$key.out" || true)
    local s=${line#*seconds=}; s=${s%% *}
    local r
    r=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/$key.time")
    [ "$r" -gt "$rss" ] && rss=$r
    [ "$run" -gt 0 ] && echo "$s" >>"$WORK/$key.all"
  done
  echo "$rss" >"$WORK/$key.rss"
  median <"$WORK/$key.all" >"$WORK/$key.s"
  cp "$WORK/$key.out" "$WORK/$key.last"
}

# cp and the host print no phase line: they are timed from outside, by a shell around them.
TIMED=(bash -c 'start=$EPOCHREALTIME; "$@" >/dev/null; end=$EPOCHREALTIME; awk -v a="$start" -v b="$end" "BEGIN { printf \"phase=external seconds=%.6f\n\", b - a }"' timed)

# Runs that write start from an empty output and with no dirty pages of the run before pending.
fresh='rm -rf "$out"; sync'
out=$WORK/out
measure tree_lib decryptTo "$fresh" "$DRIVER" --password-file "$PW" --decrypt-to "$out" "$WORK/tree"
for threads in 2 4 8 "$CORES"; do
  measure "tree_lib$threads" decryptTo "$fresh" "$DRIVER" --password-file "$PW" --threads "$threads" --decrypt-to "$out" "$WORK/tree"
done
measure tree_pfloor external "$fresh" "${TIMED[@]}" "${PARALLEL_FLOOR[@]}" "$WORK/tree" "$out"
for layout in 10 24 30; do
  measure "tiny_lib$layout" decryptTo "$fresh" "$DRIVER" --password-file "$PW" --decrypt-to "$out" "$WORK/tiny$layout"
  measure "tiny_floor$layout" floor-decrypt "$fresh" "$FLOOR_DECRYPT" --list "$WORK/tiny$layout.list" "$WORK/tiny$layout" "$out"
done
tree_files=$(sed -n 's/.*phase=decryptTo .* files=\([0-9]*\).*/\1/p' "$WORK/tree_lib.last")
tree_records=$(sed -n 's/^phase=load+unlock .*records=\([0-9]*\).*/\1/p' "$WORK/tree_lib.last")
# The floor in the order of the backup's file list, which a decryption has to follow (its
# progress calls and output come in that order), and in directory order, the disk's best case.
measure tree_floor floor-decrypt "$fresh" "$FLOOR_DECRYPT" --list "$WORK/tree.list" "$WORK/tree" "$out"
measure tree_walk floor-decrypt "$fresh" "$FLOOR_DECRYPT" "$WORK/tree" "$out"
measure tree_cp external "$fresh" "${TIMED[@]}" cp -r "$WORK/tree" "$out"
have_host=0
if [ -x "$HOST" ] && "$HOST" --help 2>&1 | grep -q export; then
  have_host=1
  measure tree_host external "$fresh" "${TIMED[@]}" "$HOST" export --password-file "$PW" "$WORK/tree" "$out"
  measure tree_host1 external "$fresh" "${TIMED[@]}" "$HOST" export --threads 1 --password-file "$PW" "$WORK/tree" "$out"
fi
rm -rf "$out"

measure unlock_lib unlock ':' "$DRIVER" --password-file "$PW" "$WORK/unlock"
measure unlock_floor floor-pbkdf2 ':' "$FLOOR_PBKDF2" "$DPIC" "$ITER"
measure unlock_nettle floor-pbkdf2 ':' "$FLOOR_PBKDF2" --nettle "$DPIC" "$ITER"

measure mbdb_lib load ':' "$DRIVER" "$WORK/mbdb"
mbdb_records=$(sed -n 's/^phase=load .*records=\([0-9]*\).*/\1/p' "$WORK/mbdb_lib.last")

measure db_lib load+unlock ':' "$DRIVER" --password-file "$PW" "$WORK/db"
for threads in 2 4 8 "$CORES"; do
  measure "db_lib$threads" load+unlock ':' "$DRIVER" --password-file "$PW" --threads "$threads" "$WORK/db"
done
db_rows=$(sed -n 's/^phase=load+unlock .*records=\([0-9]*\).*/\1/p' "$WORK/db_lib.last")
measure db_floor floor-plist ':' "$FLOOR_PLIST" "$WORK/plain-manifest.db"
db_floor_rows=$(sed -n 's/.*rows=\([0-9]*\).*/\1/p' "$WORK/db_floor.last")

measure big_lib decryptFile "$fresh" "$DRIVER" --password-file "$PW" --decrypt-file largest --file-out "$out" "$WORK/big"
big_stored=$(sed -n 's/.* stored=\(.*\)$/\1/p' "$WORK/big_lib.last")
measure big_cp external "$fresh"'; mkdir -p "$out"' "${TIMED[@]}" cp "$big_stored" "$out/copy"
measure big_floor floor-decrypt "$fresh" "$FLOOR_DECRYPT" "$WORK/big" "$out"
rm -rf "$out"

s() { cat "$WORK/$1.s"; }
rss() { cat "$WORK/$1.rss"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? v <= t : v >= t; print ok ? "met" : "MISSED" }'; }

echo
echo "Veldrane benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), median of $REPS warm runs"
echo
printf '%-44s %14s %14s %9s %9s  %s\n' "figure" "library" "floor" "ratio" "target" "verdict"
row() { printf '%-44s %14s %14s %9s %9s  %s\n' "$@"; }

r=$(ratio "$(s tree_lib)" "$(s tree_floor)")
row "decryptTo, $tree_files files, $((TREE_BYTES / 1048576)) MiB (s)" "$(s tree_lib)" "$(s tree_floor)" "$r" "<= 1.15" "$(verdict "$r" "<=" 1.15)"
row "  against the floor in directory order (s)" "$(s tree_lib)" "$(s tree_walk)" "$(ratio "$(s tree_lib)" "$(s tree_walk)")" "-" "reference"
row "  against cp -r (s)" "$(s tree_lib)" "$(s tree_cp)" "$(ratio "$(s tree_lib)" "$(s tree_cp)")" "-" "reference"
for layout in 10 24 30; do
  r=$(ratio "$(s "tiny_lib$layout")" "$(s "tiny_floor$layout")")
  row "decryptTo, 1 thread, $TINY_FILES tiny files, $layout (s)" "$(s "tiny_lib$layout")" "$(s "tiny_floor$layout")" "$r" "<= 1.15" "$(verdict "$r" "<=" 1.15)"
done
r=$(ratio "$(s "tree_lib$CORES")" "$(s tree_pfloor)")
row "decryptTo, $CORES threads, against the parallel floor (s)" "$(s "tree_lib$CORES")" "$(s tree_pfloor)" "$r" "<= 1.3" "$(verdict "$r" "<=" 1.3)"
r=$(ratio "$(s "tree_lib$CORES")" "$(s tree_cp)")
row "  the same against cp -r (s)" "$(s "tree_lib$CORES")" "$(s tree_cp)" "$r" "<= 0.35" "$(verdict "$r" "<=" 0.35)"
pscale=$(ratio "$(s tree_floor)" "$(s tree_pfloor)")
row "  the parallel floor's own speed-up (x)" "$pscale" "-" "-" "-" "reference"
for threads in 2 4 8; do
  up=$(ratio "$(s tree_lib)" "$(s "tree_lib$threads")")
  want=$(awk -v n="$threads" -v f="$pscale" 'BEGIN { t = 0.8 * n; if (t > f) t = f; printf "%.2f", t }')
  row "  speed-up on $threads threads (x)" "$up" "-" "-" ">= $want" "$(verdict "$up" ">=" "$want")"
done
if [ "$have_host" = 1 ]; then
  r=$(ratio "$(s tree_host)" "$(s tree_pfloor)")
  row "veldrane export, whole run, all cores, against the parallel floor (s)" "$(s tree_host)" "$(s tree_pfloor)" "$r" "<= 2" "$(verdict "$r" "<=" 2)"
  row "  against the one-thread floor (s)" "$(s tree_host)" "$(s tree_floor)" "$(ratio "$(s tree_host)" "$(s tree_floor)")" "-" "reference"
  row "  the same with --threads 1, against the one-thread floor (s)" "$(s tree_host1)" "$(s tree_floor)" "$(ratio "$(s tree_host1)" "$(s tree_floor)")" "-" "reference"
fi
r=$(ratio "$(s unlock_lib)" "$(s unlock_floor)")
row "unlock, DPIC $DPIC ITER $ITER (s)" "$(s unlock_lib)" "$(s unlock_floor)" "$r" "<= 0.55" "$(verdict "$r" "<=" 0.55)"
row "  Nettle's bare PBKDF2 calls (s)" "$(s unlock_nettle)" "$(s unlock_floor)" "$(ratio "$(s unlock_nettle)" "$(s unlock_floor)")" "-" "reference"
row "  the unlock against Nettle's bare calls (s)" "$(s unlock_lib)" "$(s unlock_nettle)" "$(ratio "$(s unlock_lib)" "$(s unlock_nettle)")" "-" "reference"
rate=$(awk -v n="$mbdb_records" -v t="$(s mbdb_lib)" 'BEGIN { printf "%.0f", n / t }')
row "Manifest.mbdb load, $mbdb_records records (records/s)" "$rate" "-" "-" ">= 300000" "$(verdict "$rate" ">=" 300000)"
lib_rate=$(awk -v n="$db_rows" -v t="$(s db_lib)" 'BEGIN { printf "%.0f", n / t }')
floor_rate=$(awk -v n="$db_floor_rows" -v t="$(s db_floor)" 'BEGIN { printf "%.0f", n / t }')
r=$(ratio "$lib_rate" "$floor_rate")
row "Manifest.db load+unlock, $db_rows rows (rows/s)" "$lib_rate" "$floor_rate" "$r" ">= 0.7" "$(verdict "$r" ">=" 0.7)"
for threads in 2 4 8; do
  libn_rate=$(awk -v n="$db_rows" -v t="$(s "db_lib$threads")" 'BEGIN { printf "%.0f", n / t }')
  row "  the same on $threads threads (rows/s)" "$libn_rate" "$floor_rate" "$(ratio "$libn_rate" "$floor_rate")" "-" "reference"
done
libn_rate=$(awk -v n="$db_rows" -v t="$(s "db_lib$CORES")" 'BEGIN { printf "%.0f", n / t }')
r=$(ratio "$libn_rate" "$floor_rate")
row "  the same on $CORES threads, all cores (rows/s)" "$libn_rate" "$floor_rate" "$r" ">= 1.5" "$(verdict "$r" ">=" 1.5)"
r=$(ratio "$(s big_lib)" "$(s big_cp)")
row "decryptFile, $((BIG_BYTES / 1048576)) MiB file, against cp (s)" "$(s big_lib)" "$(s big_cp)" "$r" "<= 1.3" "$(verdict "$r" "<=" 1.3)"
row "  against the read-decrypt-write floor (s)" "$(s big_lib)" "$(s big_floor)" "$(ratio "$(s big_lib)" "$(s big_floor)")" "-" "reference"
row "  the floor itself against cp (s)" "$(s big_floor)" "$(s big_cp)" "$(ratio "$(s big_floor)" "$(s big_cp)")" "-" "reference"
echo
printf '%-44s %14s %14s\n' "peak resident memory (MiB)" "measured" "limit"
mem() {
  local key=$1 label=$2 records=$3
  local limit
  limit=$(awk -v n="$records" 'BEGIN { printf "%.1f", 64 + n * 2 / 1024 }')
  local used
  used=$(awk -v k="$(rss "$key")" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '%-44s %14s %14s  %s\n' "$label" "$used" "$limit" "$(verdict "$used" "<=" "$limit")"
}
mem tree_lib "decryptTo ($tree_records records)" "$tree_records"
for threads in 2 4 8 "$CORES"; do
  mem "tree_lib$threads" "  the same on $threads threads" "$tree_records"
done
mem big_lib "decryptFile of the $((BIG_BYTES / 1048576)) MiB file (1 record)" 1
mem db_lib "Manifest.db load+unlock ($db_rows records)" "$db_rows"
for threads in 2 4 8 "$CORES"; do
  mem "db_lib$threads" "  the same on $threads threads" "$db_rows"
done
mem mbdb_lib "Manifest.mbdb load ($mbdb_records records)" "$mbdb_records"
mem unlock_lib "unlock" 12
printf '%-44s %14s\n' "  floor-decrypt" "$(awk -v k="$(rss tree_floor)" 'BEGIN { printf "%.1f", k / 1024 }')"
