#!/usr/bin/env bash
# Checks that the release can be rebuilt to the byte: clones HEAD into two
# temporary folders at different paths, runs scripts/release.sh in each, one
# after the other, and compares their dist/ folders file by file (with
# diffoscope on a file that differs, where it is installed). Checks that
# each archive names HEAD in its BUILD file and in each of its programs, and
# that release.sh refuses the clone once a file in it is changed. Then, when
# the working tree is HEAD, it builds the programs in this checkout's own
# build folders of the tested presets (told the commit, as a release is),
# which scripts/test.sh goes on to test, and checks that each, stripped as a
# release strips it, is the archived executable.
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

version=$(cat "$first/build/release/native-release/mirb-version.txt")
# One file of an archive, on standard output.
extract() {
  case $1 in
    *.zip) unzip -p "$first/dist/$1" "mirb-$version/$2" ;;
    *) tar -xzOf "$first/dist/$1" "mirb-$version/$2" ;;
  esac
}
# preset, archive
archives="win64 mirb-$version-windows-x86_64.zip
win32 mirb-$version-windows-x86.zip
native-release mirb-$version-linux-x86_64.tar.gz"

# What each archive says it was built from.
expected_build=$(printf 'mirb %s\nBuilt from commit %s' "$version" "$commit")
while read -r preset archive; do
  if [ "$(extract "$archive" BUILD)" = "$expected_build" ]; then
    echo "names $commit: BUILD of $archive"
  else
    echo "WRONG: BUILD of $archive is not \"$expected_build\""
    failed=1
  fi
  while read -r target program; do
    record="$target $version, built from commit $commit"
    # The whole record, up to the zero that ends it. From a file, since
    # grep stops reading at the first match.
    extract "$archive" "$program" > "$scratch/program"
    if LC_ALL=C grep -qaP "\\Q$record\\E\\x00" "$scratch/program"; then
      echo "names $commit: $program of $archive"
    else
      echo "WRONG: $program of $archive does not carry \"$record\""
      failed=1
    fi
  done < "$first/build/release/$preset/mirb-programs.txt"
done <<< "$archives"

# A changed file makes the tree one that release.sh refuses, leaving dist/.
echo "# changed" >> "$second/README.md"
if (cd "$second" && bash scripts/release.sh) > "$second.dirty.log" 2>&1; then
  echo "WRONG: release.sh built a release from a changed tree"
  failed=1
elif ! grep -q "refused: the working tree has uncommitted changes" \
       "$second.dirty.log" ||
     ! cmp -s "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
  cat "$second.dirty.log"
  echo "WRONG: release.sh did not refuse a changed tree as it should"
  failed=1
else
  echo "refused: release.sh in a clone with a changed README.md"
fi

if [ -n "$(git status --porcelain)" ]; then
  echo "tested executables not compared: the working tree is not HEAD"
else
  while read -r preset archive; do
    # The tested build records the commit too, or it could not be the same.
    cmake --preset "$preset" -DMIRB_COMMIT="$commit" -DMIRB_DIRTY=OFF \
          >/dev/null
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "build/$preset/CMakeCache.txt")
    while read -r target program; do
      cmake --build --preset "$preset" --target "$target" -j2 >/dev/null
      cp "build/$preset/bin/$program" "$scratch/tested"
      "$strip" "$scratch/tested"
      extract "$archive" "$program" > "$scratch/archived"
      if cmp -s "$scratch/tested" "$scratch/archived"; then
        echo "same: build/$preset/bin/$program, stripped, and $archive"
      else
        echo "DIFFERS: build/$preset/bin/$program, stripped, and $archive"
        failed=1
      fi
    done < "build/$preset/mirb-programs.txt"
  done <<< "$archives"
  echo "build/{win64,win32,native-release} now record commit $commit" \
       "(cmake --preset NAME -DMIRB_COMMIT= forgets it)"
fi

if [ "$failed" -ne 0 ]; then
  echo "check-reproducible: FAILED"
  exit 1
fi
echo "check-reproducible: two builds of $commit give the same release"
