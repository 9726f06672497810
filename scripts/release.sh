#!/usr/bin/env bash
# Builds the release from scratch into dist/: one archive per platform
# (64- and 32-bit Windows, x86-64 Linux), each holding in one folder
# mirb-VERSION/ the released programs (MIRB_RELEASE_PROGRAMS in
# CMakeLists.txt: mirb.exe and mirb-judge.exe, or the static Linux ones), README.md,
# LICENSE, CHANGELOG.md and BUILD, and SHA256SUMS over them.
#
# A release records the commit it is built from (in BUILD, in the text of
# each program and in the Windows version resource), so it refuses a
# working tree with uncommitted changes. MIRB_RELEASE_DIRTY=1 builds one
# anyway: its version, folder and archives then read VERSION-dirty.
#
# The builds are those of the tested presets (win64, win32, native-release)
# with the tests left out, so the executables get the flags the tested ones
# get. Two runs from the same commit give the same bytes, wherever they run:
# every time comes from the last commit (SOURCE_DATE_EPOCH, which strip also
# writes into the Windows header), and the archives fix the order, times,
# owners and modes of their entries.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if ! commit=$(git rev-parse --verify HEAD 2>/dev/null); then
  echo "release.sh: not in a git clone with a commit; a release records" \
       "the commit it is built from" >&2
  exit 1
fi
changes=$(git status --porcelain)
dirty=OFF
if [ -n "$changes" ]; then
  if [ "${MIRB_RELEASE_DIRTY:-}" != 1 ]; then
    {
      echo "release.sh: refused: the working tree has uncommitted changes:"
      printf '%s\n' "$changes" | sed 's/^/  /'
      echo "release.sh: a release records the commit it is built from;" \
           "commit the changes, or set MIRB_RELEASE_DIRTY=1 to build one" \
           "named VERSION-dirty"
    } >&2
    exit 1
  fi
  dirty=ON
  echo "release.sh: MIRB_RELEASE_DIRTY=1: building from uncommitted" \
       "changes on $commit; the archives are named VERSION-dirty" >&2
fi

bash scripts/setup.sh

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export TZ=UTC LC_ALL=C
umask 022

work=build/release
rm -rf "$work" dist
mkdir -p "$work" dist

# Configures and builds one preset without its tests and installs the
# stripped programs with the documents into a folder of its own.
stage() {
  local preset=$1 build=$work/$1
  cmake --preset "$preset" -B "$build" -DMIRB_TESTS=OFF \
        -DMIRB_COMMIT="$commit" -DMIRB_DIRTY="$dirty" >/dev/null
  version=$(cat "$build/mirb-version.txt")
  # target, file name
  local -a targets=() files=()
  local target file
  while read -r target file; do
    targets+=("$target")
    files+=("$file")
  done < "$build/mirb-programs.txt"
  cmake --build "$build" --target "${targets[@]}" -j2
  folder=$work/stage-$preset/mirb-$version
  cmake --install "$build" --strip --prefix "$folder" >/dev/null
  chmod 755 "$folder"
  for file in "${files[@]}"; do chmod 755 "$folder/$file"; done
  chmod 644 "$folder"/README.md "$folder"/LICENSE "$folder"/CHANGELOG.md \
            "$folder"/BUILD
  find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# Zip: entries in sorted order, no directory entries, no extra fields
# (owners, Unix times), times in UTC.
pack_zip() {
  local preset=$1 name=$2
  stage "$preset"
  (cd "$(dirname "$folder")" &&
   find "mirb-$version" -type f | sort |
     zip -X -D -q -@ "$root/dist/mirb-$version-$name.zip")
}

# Tar: sorted, numeric owner 0, the commit's time, fixed modes; gzip without
# a name or time of its own.
pack_tar() {
  local preset=$1 name=$2
  stage "$preset"
  tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
      --mtime="@$SOURCE_DATE_EPOCH" --mode=u=rwX,go=rX \
      -C "$(dirname "$folder")" -cf - "mirb-$version" |
    gzip -9 -n > "dist/mirb-$version-$name.tar.gz"
}

pack_zip win64 windows-x86_64
pack_zip win32 windows-x86
pack_tar native-release linux-x86_64

(cd dist && find . -maxdepth 1 -type f -printf '%f\n' | sort |
   xargs sha256sum) > "$work/SHA256SUMS"
mv "$work/SHA256SUMS" dist/SHA256SUMS
echo "== BUILD: $(tr '\n' ' ' < "$work/stage-native-release/mirb-$version/BUILD")"
echo "== dist/SHA256SUMS"
cat dist/SHA256SUMS
