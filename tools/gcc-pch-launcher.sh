#!/bin/sh
# Compiler launcher of GCC builds that use ccache and precompiled headers.
#   gcc-pch-launcher.sh <ccache> <compiler> <arguments...>
# CMake makes a precompiled header <header>.gch by compiling with `-include <header>`, and the .gch of the last build
# still lies beside that header: ccache takes it for a precompiled header in use and keys the new one by the old one's
# bytes instead of by the headers it reads. Another build tree whose old .gch is the same (any tree of the same earlier
# commit), or this one after going back and forth, then gets back a header made from other sources. Removed first,
# the old one is not seen, and the new one is keyed by what it reads.
prev=
for arg in "$@"; do
  if [ "$prev" = -o ]; then
    case $arg in
      *.gch) rm -f -- "$arg" ;;
    esac
  fi
  prev=$arg
done
exec "$@"
