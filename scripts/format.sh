#!/usr/bin/env bash
# Formats our C and C++ sources (Core/, Platform/, Sim/, Tools/, tests/) with clang-format and the
# repository's .clang-format.
#
#   scripts/format.sh                   formats every source in place
#   scripts/format.sh FILE...           formats these files (files outside those rooms are skipped)
#   scripts/format.sh --since REF       formats only the lines that differ from the revision REF
#                                       (committed or not; a new, untracked file as a whole)
#   --check                             with any of the above: changes nothing, prints the diff
#                                       that formatting would make and exits 1 if there is one
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit "${1:-2}"
}

check=0
since=
args=()
while (($# > 0)); do
  case "$1" in
    --check) check=1 ;;
    --since)
      (($# >= 2)) || { echo "format.sh: --since needs a git revision" >&2; exit 2; }
      since=$2
      shift
      ;;
    -h | --help) usage 0 ;;
    -*) echo "format.sh: unknown option '$1'" >&2; usage ;;
    *) args+=("${1#./}") ;;
  esac
  shift
done

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "format.sh: $clang_format not found (scripts/setup.sh installs it)" >&2
  exit 2
fi
# Another major version lays some constructs out differently; the tree is formatted with 14.
version=$("$clang_format" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [[ "$version" != 14 ]]; then
  echo "format.sh: warning: $clang_format is version $version, the tree is formatted with 14" >&2
fi
if [[ -n "$since" ]] && ! git rev-parse --verify --quiet "$since^{commit}" >/dev/null; then
  echo "format.sh: --since: '$since' is not a revision of this repository" >&2
  exit 2
fi

rooms=(Core Platform Sim Tools tests)
extensions=c,cc,cpp,h,hpp
is_ours() { [[ "$1" =~ ^(Core|Platform|Sim|Tools|tests)/.*\.(c|cc|cpp|h|hpp)$ ]]; }
for f in "${args[@]}"; do
  if [[ ! -e "$f" ]]; then
    echo "format.sh: no such file: $f" >&2
    exit 2
  fi
done
where=("${args[@]}")
((${#where[@]} > 0)) || where=("${rooms[@]}")

# The files formatted as a whole: the named ones (or the whole tree); with --since only the new,
# untracked ones, since every line of them is new.
whole=()
if [[ -n "$since" ]]; then
  list=$(git ls-files --others --exclude-standard -- "${where[@]}")
elif ((${#args[@]} > 0)); then
  list=$(printf '%s\n' "${args[@]}")
else
  list=$(git ls-files --cached --others --exclude-standard -- "${rooms[@]}")
fi
while IFS= read -r f; do
  [[ -n "$f" && -f "$f" ]] && is_ours "$f" && whole+=("$f")
done < <(sort -u <<<"$list")

# The changed lines of tracked files, through git clang-format.
lines_diff=
if [[ -n "$since" ]]; then
  paths=()
  for f in "${where[@]}"; do
    if [[ -d "$f" ]] || is_ours "$f"; then paths+=("$f"); fi
  done
  if ((${#paths[@]} > 0)); then
    if ((check == 1)); then
      lines_diff=$(git clang-format --binary "$(command -v "$clang_format")" --extensions "$extensions" --diff \
        "$since" -- "${paths[@]}")
      [[ "$lines_diff" == *"diff --git"* ]] || lines_diff=
    else
      git clang-format --binary "$(command -v "$clang_format")" --extensions "$extensions" --force --quiet \
        "$since" -- "${paths[@]}"
    fi
  fi
fi

if ((check == 0)); then
  if ((${#whole[@]} > 0)); then
    printf '%s\0' "${whole[@]}" | xargs -0 -n 16 -P "$(nproc)" "$clang_format" -i --style=file
  fi
  if [[ -n "$since" ]]; then
    new=""
    ((${#whole[@]} == 0)) || new=" and ${#whole[@]} new files"
    echo "format.sh: formatted the lines changed since $since$new"
  else
    echo "format.sh: formatted ${#whole[@]} files"
  fi
  exit 0
fi

# Each whole file's diff against its formatted self, in parallel; a non-empty diff is a file to fix.
bad=()
if ((${#whole[@]} > 0)); then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export clang_format tmp
  printf '%s\0' "${whole[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c '
    out="$tmp/$(printf %s "$1" | tr / :).diff"
    diff -u --label "$1" --label "$1 (formatted)" "$1" <("$clang_format" --style=file "$1") >"$out" || true
  ' _
  for f in "${whole[@]}"; do
    d="$tmp/$(printf %s "$f" | tr / :).diff"
    if [[ -s "$d" ]]; then
      bad+=("$f")
      cat "$d"
    fi
  done
fi
if [[ -n "$lines_diff" ]]; then
  printf '%s\n' "$lines_diff"
  mapfile -t -O "${#bad[@]}" bad < <(sed -n 's|^diff --git a/\(.*\) b/.*|\1|p' <<<"$lines_diff")
fi

what="${#whole[@]} files"
if [[ -n "$since" ]]; then
  what="the lines changed since $since"
  ((${#whole[@]} == 0)) || what+=" and ${#whole[@]} new files"
fi
if ((${#bad[@]} > 0)); then
  echo
  if [[ -n "$since" ]]; then
    echo "format.sh: not formatted in the lines changed since $since:"
  else
    echo "format.sh: ${#bad[@]} of ${#whole[@]} files are not formatted:"
  fi
  printf '  %s\n' "${bad[@]}"
  if [[ -n "$since" ]]; then
    echo "fix with: scripts/format.sh --since $since ${bad[*]}"
  else
    echo "fix with: scripts/format.sh ${bad[*]}"
  fi
  exit 1
fi
echo "format.sh: formatted as .clang-format says (${what})"
