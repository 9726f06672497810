#!/usr/bin/env bash
# Checks that the release can be rebuilt to the byte: clones HEAD into two
# temporary folders at different paths, runs scripts/release.sh in each, one
# after the other, and compares their dist/ folders file by file (with
# diffoscope on a file that differs, where it is installed). Then, when the
# working tree is HEAD, it builds mirb in this checkout's own build folders
# of the tested presets, which scripts/test.sh goes on to test, and checks
# that each, stripped as a release strips it, is the archived executable.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
first=$scratch/one
second=$scratch/elsewhere/a-longer-folder-name/two

for clone in "$first" "$second"; do
  git clone -q --no-checkout "$root" "$clone"
  git -C "$clone" checkout -q --detach "$commit"
  echo "== release.sh in $clone"
  if ! (cd "$clone" && bash scripts/release.sh) > "$clone.log" 2>&1; then
    cat "$clone.log"
    echo "check-reproducible: release.sh failed in $clone" >&2
    exit 1
  fi
done

failed=0
if ! diff <(cd "$first/dist" && ls) <(cd "$second/dist" && ls); then
  echo "check-reproducible: the two dist/ folders hold different files"
  failed=1
fi
for file in "$first"/dist/*; do
  name=$(basename "$file")
  [ -f "$second/dist/$name" ] || continue
  if cmp -s "$file" "$second/dist/$name"; then
    echo "same: $name"
  else
    echo "DIFFERS: $name"
    failed=1
    if command -v diffoscope >/dev/null; then
      diffoscope "$file" "$second/dist/$name" || true
    fi
  fi
done
echo "== SHA256SUMS"
cat "$first/dist/SHA256SUMS"

if [ -n "$(git status --porcelain)" ]; then
  echo "tested executables not compared: the working tree is not HEAD"
else
  version=$(cat "$first/build/release/native-release/mirb-version.txt")
  # preset, tested executable, how the archive gives it back
  while read -r preset program archive; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target mirb -j2 >/dev/null
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "build/$preset/CMakeCache.txt")
    cp "build/$preset/bin/$program" "$scratch/tested"
    "$strip" "$scratch/tested"
    case $archive in
      *.zip) unzip -p "$first/dist/$archive" "mirb-$version/$program" ;;
      *) tar -xzOf "$first/dist/$archive" "mirb-$version/$program" ;;
    esac > "$scratch/archived"
    if cmp -s "$scratch/tested" "$scratch/archived"; then
      echo "same: build/$preset/bin/$program, stripped, and $archive"
    else
      echo "DIFFERS: build/$preset/bin/$program, stripped, and $archive"
      failed=1
    fi
  done <<LIST
win64 mirb.exe mirb-$version-windows-x86_64.zip
win32 mirb.exe mirb-$version-windows-x86.zip
native-release mirb mirb-$version-linux-x86_64.tar.gz
LIST
fi

if [ "$failed" -ne 0 ]; then
  echo "check-reproducible: FAILED"
  exit 1
fi
echo "check-reproducible: two builds of $commit give the same release"
