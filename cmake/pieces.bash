# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
#
# The probes of the pieces of cmake/debian-packages.txt, in one place: each
# says whether this machine has what a piece brings, as the build would find
# it. Sourced by scripts/test-all, which skips a leg whose toolchain is
# missing, and by every command of scripts/ that needs more than the base
# tools (CMake, Ninja, g++, GoogleTest), which checks the pieces that
# cmake/commands.txt lists for it before it configures or builds anything.
#
# DEMOS_MISSING_PIECES="PIECE..." makes those pieces look missing, to test
# what a command says on a machine without them.

# The pieces whose absence skips a leg of scripts/test-all; the build leaves
# out each other piece by itself (cmake/left-out.cmake).
DEMOS_TOOLCHAIN_PIECES="build m32 libcxx sanitize valgrind windows packaging"

# Exit status of a command that cannot run here for want of a piece
# (sysexits' EX_UNAVAILABLE): not a usage error (2), not a failure (1).
DEMOS_UNAVAILABLE=69

# Prints why COMMAND is missing; nothing when it is on the PATH.
demos_lacks_command() {
  command -v "$1" >/dev/null 2>&1 || echo "$1 not found"
}

# Prints why the C++ compiler cannot include HEADER; nothing when it can.
demos_lacks_header() {
  command -v g++ >/dev/null 2>&1 || { echo "g++ not found"; return; }
  printf '#include <%s>\n' "$1" | g++ -std=c++17 -x c++ -fsyntax-only - >/dev/null 2>&1 || echo "$1 not found"
}

# Prints why COMPILER with FLAGS cannot build and run a program that uses
# the standard library; nothing when it can. A Windows program is only built.
demos_lacks_toolchain() {
  local compiler=$1 dir why
  shift
  command -v "$compiler" >/dev/null 2>&1 || { echo "$compiler not found"; return; }
  dir=$(mktemp -d)
  printf '#include <iostream>\nint main() { std::cout << ""; }\n' >"$dir/p.cpp"
  if ! "$compiler" "$@" "$dir/p.cpp" -o "$dir/p" 2>"$dir/why"; then
    why="$compiler $* cannot build a program: $(head -1 "$dir/why")"
  elif [[ ! -e $dir/p.exe ]] && ! "$dir/p" 2>"$dir/why"; then
    why="a program from $compiler $* cannot run: $(head -1 "$dir/why")"
  fi
  rm -rf "$dir"
  [[ -z ${why:-} ]] || echo "$why"
}

# Prints why this machine lacks what the piece PIECE brings; nothing when it has it.
piece_missing() {
  local tool reason
  case " ${DEMOS_MISSING_PIECES:-} " in
    *" $1 "*) echo "made to look missing (DEMOS_MISSING_PIECES)"; return ;;
  esac
  case $1 in
    build)
      for tool in cmake ninja g++; do
        reason=$(demos_lacks_command "$tool")
        [[ -z $reason ]] || { echo "$reason"; return; }
      done
      ;;
    compiler)
      reason=$(demos_lacks_command cmake)
      [[ -n $reason ]] && { echo "$reason"; return; }
      demos_lacks_toolchain g++ -std=c++17
      ;;
    googletest) demos_lacks_header gtest/gtest.h ;;
    boost-graph) demos_lacks_header boost/graph/adjacency_list.hpp ;;
    benchmarks)
      reason=$(demos_lacks_header benchmark/benchmark.h)
      [[ -n $reason ]] && { echo "$reason"; return; }
      demos_lacks_header boost/graph/adjacency_list.hpp
      ;;
    clang-format | clang-tidy | cppcheck | reuse | valgrind | gdb) demos_lacks_command "$1" ;;
    diffoscope) demos_lacks_command diffoscope ;;
    pictures) demos_lacks_command dot ;;
    png) demos_lacks_command rsvg-convert ;;
    browser)
      for tool in chromium chromedriver; do
        reason=$(demos_lacks_command "$tool")
        [[ -z $reason ]] || { echo "$reason"; return; }
      done
      /usr/bin/python3 -c 'import selenium' >/dev/null 2>&1 || echo "Selenium not found for /usr/bin/python3"
      ;;
    m32) demos_lacks_toolchain g++ -m32 -static ;;
    libcxx) demos_lacks_toolchain clang++ -stdlib=libc++ -static ;;
    sanitize) demos_lacks_toolchain clang++ -fsanitize=address,undefined ;;
    windows)
      reason=$(demos_lacks_toolchain i686-w64-mingw32-g++-posix -static)
      [[ -n $reason ]] && { echo "$reason"; return; }
      reason=$(demos_lacks_command wine)
      [[ -n $reason ]] && { echo "$reason"; return; }
      [[ -x /usr/lib/wine/wine ]] || echo "wine cannot run 32-bit programs (wine32, for the i386 architecture)"
      ;;
    packaging)
      command -v git >/dev/null 2>&1 && git rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout"; return; }
      demos_lacks_command python3
      ;;
    variations)
      for tool in faketime disorderfs fusermount3; do
        reason=$(demos_lacks_command "$tool")
        [[ -z $reason ]] || { echo "$reason"; return; }
      done
      ;;
    bench-report) demos_lacks_command gnuplot ;;
    studio)
      /usr/bin/python3 -c 'import tornado' >/dev/null 2>&1 || { echo "Tornado not found for /usr/bin/python3"; return; }
      [[ -f /usr/share/javascript/codemirror/lib/codemirror.js ]] || echo "CodeMirror not found in /usr/share/javascript"
      ;;
    sandbox) demos_lacks_command bwrap ;;
  esac
}

# Prints the Debian packages of the PIECEs for a message, the architecture in words.
demos_debian() {
  local packages
  packages=$(scripts/install-packages --packages "$@")
  if [[ " $packages " == *" arch:i386 "* ]]; then
    packages="${packages/arch:i386 /} after dpkg --add-architecture i386"
  fi
  printf '(Debian: %s)' "$packages"
}

# Checks the pieces that cmake/commands.txt lists for each ROW (a command, or
# COMMAND:VARIANT); for each that is missing prints a line with what is
# missing and its Debian packages, then how to install them, and exits with
# DEMOS_UNAVAILABLE. A piece marked "?" is optional: the command runs without
# it, and this prints what it leaves out instead.
demos_require() {
  local row piece optional reason missing=()
  for row in "$@"; do
    for piece in $(scripts/install-packages --command-pieces "$row"); do
      optional=false
      [[ $piece == *\? ]] && { optional=true; piece=${piece%\?}; }
      reason=$(piece_missing "$piece")
      [[ -z $reason ]] && continue
      if [[ $optional == true ]]; then
        echo "${0##*/}: left out ${piece}: ${reason} $(demos_debian "$piece")" >&2
      elif [[ " ${missing[*]} " != *" $piece "* ]]; then
        echo "${0##*/}: missing ${piece}: ${reason} $(demos_debian "$piece")" >&2
        missing+=("$piece")
      fi
    done
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "to install them:" >&2
  echo "  scripts/install-packages --command $*" >&2
  exit "$DEMOS_UNAVAILABLE"
}
