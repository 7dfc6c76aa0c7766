#!/usr/bin/env bash
# What a reviewer would otherwise repeat by hand, before a change goes to review:
#
#   format  clang-format over every C and C++ source of the tree (scripts/format.sh --check; a
#           few seconds)
#   tidy    clang-tidy over the sources that changed: with the host build's compile database,
#           and the firmware (Core/, Platform/, tests/target/) also with the target build's, so
#           that code built only for the chip is analysed with the chip's defines and C library
#           (a changed header through the sources that include it)
#   clang   the second compiler: the host tree and its tests built by clang, with the sanitizers
#           (cmake --preset host-clang, cmake --build --preset host-clang, ctest --preset host-clang)
#
# "Changed" means changed since the branch left main (git merge-base HEAD main), committed or
# not, plus new files not yet added. tidy judges only the changed lines of those files (a finding
# in an older line is not the change's); --all judges every line of every
# source. Every step runs even when an earlier one fails; the exit status is non-zero when any
# failed.
#
#   scripts/presubmit.sh                  the changed files
#   scripts/presubmit.sh --all            format and tidy over every line of every source
#   scripts/presubmit.sh --base REF       changed since REF instead of main
#   scripts/presubmit.sh --only STEP,...  only these steps (format, tidy, clang)
#
# PRESUBMIT_JOBS sets the parallel jobs (default: the number of processors).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit "${1:-2}"
}

all=0
base=main
steps=(format tidy clang)
while (($# > 0)); do
  case "$1" in
    --all) all=1 ;;
    --base)
      (($# >= 2)) || { echo "presubmit: --base needs a git revision" >&2; exit 2; }
      base=$2
      shift
      ;;
    --only)
      (($# >= 2)) || { echo "presubmit: --only needs a list of steps (format,tidy,clang)" >&2; exit 2; }
      IFS=, read -r -a steps <<<"$2"
      for step in "${steps[@]}"; do
        if [[ ! "$step" =~ ^(format|tidy|clang)$ ]]; then
          echo "presubmit: --only: unknown step '$step' (format, tidy, clang)" >&2
          exit 2
        fi
      done
      shift
      ;;
    -h | --help) usage 0 ;;
    *) echo "presubmit: unknown argument '$1'" >&2; usage ;;
  esac
  shift
done
jobs=${PRESUBMIT_JOBS:-$(nproc)}

missing=()
for tool in git git-clang-format cmake ctest ninja python3 clang clang++ clang-format clang-tidy arm-none-eabi-g++; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]} > 0)); then
  echo "presubmit: missing ${missing[*]}: run scripts/setup.sh" >&2
  exit 2
fi

# The files that changed since the branch left $base (or every file with --all).
if ((all == 0)); then
  if ! fork=$(git merge-base HEAD "$base" 2>/dev/null); then
    echo "presubmit: no common ancestor of HEAD and '$base': name one with --base REF, or check everything with --all" >&2
    exit 2
  fi
  mapfile -t changed < <({ git diff --name-only --diff-filter=ACMR "$fork" --; git ls-files --others --exclude-standard; } | sort -u)
  scope="changed since $(git rev-parse --short "$fork") ($base)"
else
  mapfile -t changed < <(git ls-files --cached --others --exclude-standard | sort -u)
  scope="all files"
fi
sources=()
for f in "${changed[@]}"; do
  [[ -f "$f" && "$f" =~ ^(Core|Platform|Sim|Tools|tests)/.*\.(c|cc|cpp|h|hpp)$ ]] && sources+=("$f")
done

names=()
results=()
times=()
failed=0
step_begin() {
  echo
  echo "=== presubmit: $1 ($2)"
  step_start=${EPOCHREALTIME/./}
}
step_end() {  # name, status (0 passed)
  local us=$((${EPOCHREALTIME/./} - step_start)) t
  t="$((us / 1000000)).$((us / 100000 % 10))"
  names+=("$1")
  times+=("$t")
  if (($2 == 0)); then
    results+=(passed)
    echo "=== presubmit: $1 passed in $t s"
  else
    results+=(FAILED)
    failed=1
    echo "=== presubmit: $1 FAILED in $t s"
  fi
}

run_format() {
  step_begin format "clang-format, every source of the tree"
  scripts/format.sh --check
  step_end format $?
}

# Compile databases for clang-tidy: one entry per source (a source built into two targets is
# analysed once), no generated files. The target's commands are rewritten for clang: the arm
# target, the GCC cross compiler's C and C++ library include directories (clang brings its
# own compiler headers) and none of GCC's report flags.
tidy_databases() {
  python3 - "$root" <<'EOF'
import json, os, shlex, subprocess, sys

root = sys.argv[1]

def entries(build):
    seen = set()
    for e in json.load(open(os.path.join(root, build, 'compile_commands.json'))):
        f = os.path.relpath(e['file'], root)
        if f in seen or f.startswith('build' + os.sep):
            continue
        seen.add(f)
        args = e['arguments'] if 'arguments' in e else shlex.split(e['command'])
        yield f, e, args

def library_dirs(cc, cpu_flags):
    err = subprocess.run([cc, *cpu_flags, '-xc++', '-E', '-v', '-'], input='', capture_output=True,
                         text=True, check=True).stderr.splitlines()
    dirs = err[err.index('#include <...> search starts here:') + 1:err.index('End of search list.')]
    dirs = [os.path.normpath(d.strip()) for d in dirs]
    return [d for d in dirs if '/lib/gcc/' not in d]

def write(name, db):
    os.makedirs(os.path.join(root, 'build', name), exist_ok=True)
    with open(os.path.join(root, 'build', name, 'compile_commands.json'), 'w') as out:
        json.dump(db, out, indent=1)
    with open(os.path.join(root, 'build', name, 'files.txt'), 'w') as out:
        out.writelines(e['file'] + '\n' for e in db)

# GCC's precompiled headers mean nothing to clang, but it would try to load one found beside a
# forced include: include a copy of the header, alone in its folder, instead.
def without_pch(args):
    out, i = [], 0
    while i < len(args):
        a = args[i]
        if a == '-include' and i + 1 < len(args) and args[i + 1].endswith('cmake_pch.hxx'):
            header = args[i + 1]
            copy = os.path.join(root, 'build', 'tidy-host', 'pch',
                                os.path.relpath(header, os.path.join(root, 'build')).replace(os.sep, '_'))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(header) as src, open(copy, 'w') as dst:
                dst.write(src.read())
            out += ['-include', copy]
            i += 2
            continue
        if a != '-Winvalid-pch':
            out.append(a)
        i += 1
    return out

write('tidy-host', [{'directory': e['directory'], 'file': f, 'arguments': without_pch(args)}
                    for f, e, args in entries('build/host')])

cache, db = {}, []
for f, e, args in entries('build/target'):
    if not f.startswith(('Core/', 'Platform/', 'tests/target/')):
        continue
    cc, rest = args[0], args[1:]
    cpu = tuple(a for a in rest if a.startswith(('-mcpu=', '-mthumb', '-mfpu=', '-mfloat-abi=')))
    if (cc, cpu) not in cache:
        cache[(cc, cpu)] = library_dirs(cc, list(cpu))
    keep = [a for a in rest if not a.startswith(('-fcallgraph-info', '-fstack-usage'))]
    inc = [x for d in cache[(cc, cpu)] for x in ('-isystem', d)]
    db.append({'directory': e['directory'], 'file': f,
               'arguments': ['clang++', '--target=arm-none-eabi', '-nostdlibinc', *inc, *keep]})
write('tidy-target', db)
EOF
}

# Whether source $1 includes a header named like $2 (by its file name; enough to find the
# sources through which a changed header is analysed).
includes() {
  local name
  name=$(basename "$2" | sed 's/[.]/[.]/g')
  grep -Eq "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?$name[\">]" "$1"
}

# clang-tidy's line filter for the lines of the given files that differ from revision $1
# (every line of a file git does not track yet). A file whose change only deletes lines is left
# out; an empty filter would let everything through, so it always names one file that no path
# ends with.
changed_lines() {
  local fork=$1
  shift
  python3 - "$fork" "$@" <<'EOF'
import json, re, subprocess, sys

fork, files = sys.argv[1], sys.argv[2:]
tracked = set(subprocess.run(['git', 'ls-files', '--', *files], capture_output=True, text=True,
                             check=True).stdout.split())
out = []
for f in files:
    if f not in tracked:
        out.append({'name': f})
        continue
    diff = subprocess.run(['git', 'diff', '-U0', '--no-color', fork, '--', f], capture_output=True,
                          text=True, check=True).stdout
    ranges = []
    for m in re.finditer(r'^@@ -[0-9,]+ \+([0-9]+)(?:,([0-9]+))? @@', diff, re.M):
        start, count = int(m.group(1)), int(m.group(2) or 1)
        if count > 0:
            ranges.append([start, start + count - 1])
    if ranges:
        out.append({'name': f, 'lines': ranges})
out.append({'name': '/no changed lines/', 'lines': [[1, 1]]})
print(json.dumps(out))
EOF
}

run_tidy() {
  step_begin tidy "clang-tidy, host and target configurations, $scope"
  local log status=0
  log=$(mktemp -d)
  if ! cmake --preset host >"$log/configure-host.txt" 2>&1 ||
     ! cmake --preset target >"$log/configure-target.txt" 2>&1; then
    cat "$log"/configure-*.txt
    echo "configuring the host and target builds (for their compile databases) failed"
    rm -rf "$log"
    step_end tidy 1
    return
  fi
  if ! tidy_databases; then
    echo "making the compile databases for clang-tidy failed"
    rm -rf "$log"
    step_end tidy 1
    return
  fi

  # What to analyse: the changed sources of each database, and the sources that include a
  # changed header (the header's findings show through them: the header filter covers ours).
  local -a work=() dbfiles=()
  local db f h hit
  for db in tidy-host tidy-target; do
    mapfile -t dbfiles <"build/$db/files.txt"
    for f in "${dbfiles[@]}"; do
      hit=$all
      for h in "${sources[@]}"; do
        ((hit == 0)) || break
        if [[ "$h" == "$f" ]] || { [[ "$h" =~ \.(h|hpp)$ ]] && includes "$f" "$h"; }; then hit=1; fi
      done
      ((hit == 1)) && work+=("$db $f")
    done
  done
  if ((${#work[@]} == 0)); then
    echo "no sources to analyse"
    rm -rf "$log"
    step_end tidy 0
    return
  fi
  local n_host n_target
  n_host=$(printf '%s\n' "${work[@]}" | grep -c '^tidy-host ')
  n_target=$(printf '%s\n' "${work[@]}" | grep -c '^tidy-target ')
  echo "analysing $n_host sources in the host configuration and $n_target in the target's, $jobs jobs"

  # Findings in our own headers count too; the filter is anchored at this checkout. Without
  # --all, only findings on the changed lines count (clang-tidy's line filter).
  local filter lines='[]'
  filter="^$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')/(Core|Platform|Sim|Tools|tests)/"
  if ((all == 0)); then
    lines=$(changed_lines "$fork" "${sources[@]}")
    echo "findings count on the changed lines only (--all: everywhere)"
  fi
  export log filter lines
  printf '%s\n' "${work[@]}" | xargs -P "$jobs" -L 1 bash -c '
    out="$log/$(printf %s "$0:$1" | tr / _).txt"
    echo "--- $1, ${0#tidy-} configuration" >"$out"
    if ! clang-tidy --quiet -p "build/$0" --header-filter="$filter" --line-filter="$lines" --warnings-as-errors="*" \
        "$1" >>"$out" 2>&1; then
      mv "$out" "$out.failed"
    fi
  '
  local -a failures=()
  for f in "$log"/*.failed; do
    [[ -e "$f" ]] && failures+=("$f")
  done
  if ((${#failures[@]} > 0)); then
    for f in "${failures[@]}"; do
      grep -v -E '^[0-9]+ (warnings?|errors?) (generated|treated as errors)|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' "$f" |
        sed "s|$root/||g"
    done
    # Each finding once (a header's finding shows in every source that includes it).
    grep -h -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' "${failures[@]}" | sed "s|^$root/||" | sort -u >"$log/findings"
    echo
    echo "clang-tidy: $(wc -l <"$log/findings") findings (path:line check):"
    sed -E 's/,-warnings-as-errors\]$/]/; s/^([^:]+:[0-9]+):[0-9]+: (warning|error): .*\[([^]]+)\]$/  \1 \3/' "$log/findings"
    echo "mend them, or suppress one at its line with // NOLINT(check): reason"
    status=1
  else
    echo "no findings"
  fi
  rm -rf "$log"
  step_end tidy $status
}

run_clang() {
  step_begin clang "clang build and tests, preset host-clang"
  local log status=1
  log=$(mktemp)
  echo "+ cmake --preset host-clang"
  if ! cmake --preset host-clang >"$log" 2>&1; then
    cat "$log"
    echo "configuring the host-clang preset failed"
  else
    echo "+ cmake --build --preset host-clang -j $jobs"
    if ! cmake --build --preset host-clang -j "$jobs" >"$log" 2>&1; then
      grep -v -E '^\[[0-9]+/[0-9]+\] ' "$log"
      echo "clang's build of the host tree failed (its warnings are errors)"
    else
      tail -n 1 "$log"
      echo "+ ctest --preset host-clang -j $jobs"
      if ! ctest --preset host-clang -j "$jobs" >"$log" 2>&1; then
        grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed )' "$log"
        echo "the host tests built by clang failed"
      else
        grep -E '^[0-9]+% tests passed|^Total Test time' "$log"
        status=0
      fi
    fi
  fi
  rm -f "$log"
  step_end clang $status
}

for step in "${steps[@]}"; do
  "run_$step"
done

echo
echo "=== presubmit summary ($scope)"
for i in "${!names[@]}"; do
  printf 'presubmit: %-7s %-7s %7s s\n' "${names[$i]}" "${results[$i]}" "${times[$i]}"
done
if ((failed)); then
  echo "presubmit: FAILED"
  exit 1
fi
echo "presubmit: passed"
