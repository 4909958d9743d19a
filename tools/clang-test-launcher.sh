#!/bin/sh
# Compiler launcher of the test programs of a GCC build: they compile with clang instead (the libraries stay GCC's;
# both use libstdc++ and the same ABI). Unoptimised, clang compiles the test programs in about three fifths of GCC's
# CPU time, and loads its precompiled header lazily instead of reading all of it per file.
#   clang-test-launcher.sh <source dir> <ccache or -> <clang++> <gcc> <arguments...>
# The arguments are GCC's as CMake writes them: the options only GCC knows are left out, and the precompiled header
# is made and named the way CMake does for clang (in the same file, <header>.gch, which CMake expects), then the
# clang builds' launcher (clang-pch-launcher.sh) runs it, through ccache when there is one.
set -u
src=$1
ccache=$2
clang=$3
shift 4

emit=false
prev=
for arg in "$@"; do
  if [ "$prev" = -o ]; then
    case $arg in
      *.gch) emit=true ;;
    esac
  fi
  prev=$arg
done

pending=
for arg in "$@"; do
  shift
  if [ "$pending" = include ]; then
    pending=
    case $arg in
      */cmake_pch.hxx)
        if [ $emit = true ]; then
          set -- "$@" -fpch-instantiate-templates -Xclang -emit-pch -Xclang -include -Xclang "$arg"
        else
          set -- "$@" -Xclang -include-pch -Xclang "$arg.gch" -Xclang -include -Xclang "$arg"
        fi
        ;;
      *) set -- "$@" -include "$arg" ;;
    esac
    continue
  fi
  case $arg in
    -include) pending=include ;;
    --param=ggc-*|-Wno-subobject-linkage|-Wno-stringop-overread|-Wno-stringop-overflow) ;;
    *) set -- "$@" "$arg" ;;
  esac
done

if [ "$ccache" = - ]; then
  exec "$clang" "$@"
fi
# ccache hashes the digest the clang launcher writes beside the precompiled header, not its bytes (they name this
# checkout's paths).
CCACHE_PCH_EXTSUM=1
export CCACHE_PCH_EXTSUM
exec /bin/sh "$(dirname "$0")/clang-pch-launcher.sh" "$src" "$ccache" "$clang" "$@"
