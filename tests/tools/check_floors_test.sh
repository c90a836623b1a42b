#!/bin/sh
# The floors test's two halves (cmake/NorvikLibrary.cmake's manifest and
# tools/check-floors.cmake) on a tree of three small libraries: ground, side
# (links ground PUBLIC) and top (links side PUBLIC, other PRIVATE). Each case
# plants one include or link, configures, and expects the checker's verdict.
#   check_floors_test.sh SOURCE_DIR [CMAKE]
set -u
src="$1"
cmake="${2:-cmake}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v c++ >/dev/null || command -v g++ >/dev/null || exit 77

# tree DIR: the fixture, every file including only its own header.
tree() {
  mkdir -p "$1/src/ground" "$1/src/side" "$1/src/top" "$1/src/other"
  for lib in ground side top other; do
    printf '#pragma once\n' >"$1/src/$lib/$lib.h"
    printf '#include "%s/%s.h"\n' "$lib" "$lib" >"$1/src/$lib/$lib.cpp"
    printf 'norvik_library(t_%s %s)\n' "$lib" "$(links "$lib")" >"$1/src/$lib/CMakeLists.txt"
  done
  printf "HeaderFilterRegex: '/src/(ground|side|top|other)/.*\\\\.h\$'\n" >"$1/.clang-tidy"
  cat >"$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(floors_fixture LANGUAGES CXX)
include($src/cmake/NorvikLibrary.cmake)
add_subdirectory(src)
norvik_floors_manifest(\${PROJECT_BINARY_DIR}/manifest.cmake)
CMAKE
  printf 'foreach(lib ground side top other)\n  add_subdirectory(${lib})\nendforeach()\n' >"$1/src/CMakeLists.txt"
}
links() {
  case "$1" in
    side) echo "PUBLIC t_ground" ;;
    top) echo "PUBLIC t_side PRIVATE t_other" ;;
  esac
}

# check NAME WANT FILE TEXT: append TEXT to FILE of a fresh tree (.clang-tidy:
# replace it); the checker
# must pass (WANT=pass) or fail naming FILE (WANT=fail).
check() {
  name="$1" want="$2" file="$3" text="$4"
  dir="$out/$name"
  tree "$dir"
  case "$file" in
    .clang-tidy) printf '%s\n' "$text" >"$dir/$file" ;;
    *) printf '%s\n' "$text" >>"$dir/$file" ;;
  esac
  "$cmake" -S "$dir" -B "$dir/build" >"$dir/configure.log" 2>&1 || fail "$name: the fixture does not configure: $(cat "$dir/configure.log")"
  if "$cmake" -DMANIFEST="$dir/build/manifest.cmake" -P "$src/tools/check-floors.cmake" >"$dir/check.log" 2>&1; then
    got=pass
  else
    got=fail
  fi
  [ "$got" = "$want" ] || fail "$name: the checker says $got, not $want: $(cat "$dir/check.log")"
  if [ "$want" = fail ]; then
    case "$file" in
      *.h | *.cpp) grep -q "$file" "$dir/check.log" || fail "$name: the checker does not name $file: $(cat "$dir/check.log")" ;;
      .clang-tidy) grep -q "leaves out $dir/src/other/other.h" "$dir/check.log" || fail "$name: $(cat "$dir/check.log")" ;;
      *) grep -q "not made with norvik_library" "$dir/check.log" || fail "$name: $(cat "$dir/check.log")" ;;
    esac
  fi
}

check clean pass src/top/top.cpp ''
check below_through_public_links pass src/top/top.h '#include "ground/ground.h"'
check private_link_in_a_source pass src/top/top.cpp '#include "other/other.h"'
check beside_relative_path pass src/top/top.cpp '#include "../top/top.h"'
check above fail src/ground/ground.cpp '#include "top/top.h"'
check beside_not_linked fail src/other/other.cpp '#include "ground/ground.h"'
check private_link_in_a_header fail src/top/top.h '#include "other/other.h"'
# The same include when side links ground only PRIVATE.
links() {
  case "$1" in
    side) echo "PRIVATE t_ground" ;;
    top) echo "PUBLIC t_side PRIVATE t_other" ;;
  esac
}
check private_link_of_a_link fail src/top/top.cpp '#include "ground/ground.h"'
check library_not_made_by_the_helper fail src/CMakeLists.txt 'add_library(t_plain INTERFACE ground/ground.h)'
check header_filter_leaves_one_out fail .clang-tidy "HeaderFilterRegex: '/src/(ground|side|top)/.*\\.h\$'"
echo "check-floors: every case as expected"
