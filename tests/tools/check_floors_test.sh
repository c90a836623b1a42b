#!/bin/sh
# The floors test's two halves (cmake/NorvikLibrary.cmake's manifest and
# tools/check-floors.cmake) on a tree of four small libraries: ground, side
# and other on the ground floor, top above; side links ground PUBLIC, top links
# side PUBLIC and other PRIVATE; and pack, a module above built from its own
# pack.cpp and top's top.cpp, which it reuses. Each case plants one include,
# link or setting in a fresh tree, configures it, and expects the checker's
# verdict.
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

# What a case changes in the tree: set before the case, reset by it.
reset() {
  ground_links="" side_links="PUBLIC t_ground" top_links="PUBLIC t_side PRIVATE t_other" other_links=""
  other_floor=ground pack_floor=above
}
floor() {
  case "$1" in
    top) echo above ;;
    other) echo "$other_floor" ;;
    *) echo ground ;;
  esac
}

# tree DIR: the fixture, every file including only its own header.
tree() {
  for lib in ground side top other; do
    mkdir -p "$1/src/$lib"
    printf '#pragma once\n' >"$1/src/$lib/$lib.h"
    printf '#include "%s/%s.h"\n' "$lib" "$lib" >"$1/src/$lib/$lib.cpp"
    eval "links=\$${lib}_links"
    printf 'norvik_library(t_%s FLOOR %s %s)\n' "$lib" "$(floor "$lib")" "$links" >"$1/src/$lib/CMakeLists.txt"
  done
  mkdir -p "$1/src/pack"
  printf '#include "top/top.h"\n' >"$1/src/pack/pack.cpp"
  printf 'norvik_library(t_pack FLOOR %s MODULE SOURCES pack.cpp ../top/top.cpp REUSES t_top)\n' "$pack_floor" \
    >"$1/src/pack/CMakeLists.txt"
  printf 'foreach(lib ground side top other pack)\n  add_subdirectory(${lib})\nendforeach()\n' >"$1/src/CMakeLists.txt"
  printf "HeaderFilterRegex: '/src/(ground|side|top|other)/.*\\\\.h\$'\n" >"$1/.clang-tidy"
  cat >"$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(floors_fixture LANGUAGES CXX)
include($src/cmake/NorvikLibrary.cmake)
add_subdirectory(src)
norvik_floors_manifest(\${PROJECT_BINARY_DIR}/manifest.cmake)
CMAKE
}

# check NAME WANT FILE TEXT [SAYS]: a tree with TEXT appended to FILE
# (.clang-tidy: replacing it); the checker must pass (WANT=pass) or fail
# (WANT=fail) with SAYS (FILE unless given) in what it prints.
check() {
  name="$1" want="$2" file="$3" text="$4" says="${5:-$3}"
  dir="$out/$name"
  tree "$dir"
  reset
  case "$file" in
    .clang-tidy) printf '%s\n' "$text" >"$dir/$file" ;;
    ?*) printf '%s\n' "$text" >>"$dir/$file" ;;
  esac
  "$cmake" -S "$dir" -B "$dir/build" >"$dir/configure.log" 2>&1 || fail "$name: the fixture does not configure: $(cat "$dir/configure.log")"
  if "$cmake" -DMANIFEST="$dir/build/manifest.cmake" -P "$src/tools/check-floors.cmake" >"$dir/check.log" 2>&1; then
    got=pass
  else
    got=fail
  fi
  [ "$got" = "$want" ] || fail "$name: the checker says $got, not $want: $(cat "$dir/check.log")"
  if [ "$want" = fail ]; then
    grep -qF "$says" "$dir/check.log" || fail "$name: the checker does not say '$says': $(cat "$dir/check.log")"
  fi
}

reset
check clean pass "" ''
check below_through_public_links pass src/top/top.h '#include "ground/ground.h"'
check private_link_in_a_source pass src/top/top.cpp '#include "other/other.h"'
check own_header_by_relative_path pass src/top/top.cpp '#include "../top/top.h"'
check above fail src/ground/ground.cpp '#include "top/top.h"'
check beside_not_linked fail src/other/other.cpp '#include "ground/ground.h"'
check private_link_in_a_header fail src/top/top.h '#include "other/other.h"'
side_links="PRIVATE t_ground"
check private_link_of_a_link fail src/top/top.cpp '#include "ground/ground.h"'
ground_links="PUBLIC t_top"
check ground_links_above fail "" '' "t_ground (ground) links t_top (above)"
other_floor=above
check above_links_beside fail "" '' "t_top (above) links t_other (above)"
check library_not_made_by_the_helper fail src/CMakeLists.txt 'add_library(t_plain INTERFACE ground/ground.h)' \
  "t_plain is not made with norvik_library"
check module_not_made_by_the_helper fail src/CMakeLists.txt 'add_library(t_loose MODULE ground/ground.cpp)' \
  "t_loose is not made with norvik_library"
# A file the module reuses is judged by the library that owns it; the
# module's own files may include what that library may through its PUBLIC
# links, and nothing it links PRIVATE.
check reused_file_judged_by_its_owner pass src/top/top.cpp '#include "other/other.h"'
check reuser_includes_through_the_reused pass src/pack/pack.cpp '#include "ground/ground.h"'
check reuser_includes_a_private_link_of_the_reused fail src/pack/pack.cpp '#include "other/other.h"'
pack_floor=ground
check ground_reuses_above fail "" '' "t_pack (ground) reuses t_top (above)"
check header_filter_leaves_one_out fail .clang-tidy "HeaderFilterRegex: '/src/(ground|side|top)/.*\\.h\$'" \
  "leaves out $out/header_filter_leaves_one_out/src/other/other.h"
echo "check-floors: every case as expected"
