#!/bin/sh
# Compiler launcher of clang builds that use ccache and precompiled headers.
#   clang-pch-launcher.sh <source dir> <ccache> <compiler> <arguments...>
# Clang's precompiled header names its headers by absolute path, so one restored by ccache in another checkout would
# point into the checkout that made it: precompiled headers are made here by the compiler itself, never by ccache.
# Beside each one goes <pch>.sum, which ccache (pch_external_checksum) hashes for the files that use it instead of
# the .pch, whose bytes differ per checkout: a digest of the compiler, the command line and the content of every file
# the compile read (its depfile), with the source folder's path replaced, so it is the same in every checkout of the
# same commit and changes whenever the header would. When anything of it cannot be worked out, no .sum is written and
# ccache hashes the .pch itself: the files that use it then miss in other checkouts, but are never stale.
set -u
src=$1
ccache=$2
shift 2

emit=false
out=
dep=
prev=
for arg in "$@"; do
  case $prev in
    -Xclang) [ "$arg" = -emit-pch ] && emit=true ;;
    -o) out=$arg ;;
    -MF) dep=$arg ;;
  esac
  prev=$arg
done
if [ $emit = false ]; then
  # Users name the header as `-Xclang -include -Xclang <absolute path>`, which ccache does not rewrite relative to
  # the source folder (it does `-Xclang -include-pch`): the header is named from the folder the compiler runs in (the
  # build folder, where the compiler looks first), so that the command line is the same in every checkout.
  here=${PWD:-$(pwd)}
  prev=
  prev2=
  prev3=
  for arg in "$@"; do
    shift
    if [ "$prev3" = -Xclang ] && [ "$prev2" = -include ] && [ "$prev" = -Xclang ]; then
      case $arg in
        "$here"/*) arg=${arg#"$here"/} ;;
      esac
    fi
    set -- "$@" "$arg"
    prev3=$prev2
    prev2=$prev
    prev=$arg
  done
  exec "$ccache" "$@"
fi
if [ -z "$out" ]; then
  exec "$@"
fi

# An old digest must never outlive the header it describes, not even when this compile fails.
rm -f "$out.sum"
"$@" || exit $?
if [ -z "$dep" ] || [ ! -f "$dep" ]; then
  exit 0
fi

# Paths below the source folder, written from its root, the same in every checkout.
relative() {
  LF_SRC=$src awk 'BEGIN { s = ENVIRON["LF_SRC"] }
    { line = ""; while ((i = index($0, s)) > 0) { line = line substr($0, 1, i - 1) "@SRC@"; $0 = substr($0, i + length(s)) }
      print line $0 }'
}

work=$out.sum.$$
trap 'rm -f "$work".*' EXIT
compiler=$1
# The depfile's names, after the target. Escaped characters (spaces, $, #) are not parsed: no digest then.
if grep -q -e '\\.' -e '[$#%]' "$dep"; then
  exit 0
fi
sed -e '1s/^[^:]*://' -e 's/\\$//' "$dep" | tr -s ' \t' '\n\n' | sed '/^$/d' > "$work.files" || exit 0
[ -s "$work.files" ] || exit 0
while IFS= read -r file; do
  [ -f "$file" ] && [ -r "$file" ] || exit 0
done < "$work.files"
(
  echo "clang precompiled header digest 1"
  "$compiler" --version || exit 1
  pwd || exit 1
  for arg in "$@"; do printf '%s\n' "$arg"; done
  env | grep -E '^(CPATH|C_INCLUDE_PATH|CPLUS_INCLUDE_PATH|SOURCE_DATE_EPOCH)=' || true
) > "$work.head" || exit 0
tr '\n' '\0' < "$work.files" | xargs -0 sha256sum -- > "$work.sums" || exit 0
[ "$(wc -l < "$work.sums")" -eq "$(wc -l < "$work.files")" ] || exit 0
cat "$work.head" "$work.sums" | relative | sha256sum | cut -d ' ' -f 1 > "$work.digest" || exit 0
[ -s "$work.digest" ] || exit 0
mv -f "$work.digest" "$out.sum"
