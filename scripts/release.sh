#!/usr/bin/env bash
# Builds the release from scratch into dist/: one archive per platform
# (mirb.exe for 64- and 32-bit Windows, the static runner for Linux), each
# holding the executable, README.md, LICENSE and CHANGELOG.md in one folder
# mirb-VERSION/, and SHA256SUMS over them.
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
bash scripts/setup.sh

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null); then
    echo "release.sh: not in a git clone; set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C
umask 022

work=build/release
rm -rf "$work" dist
mkdir -p "$work" dist

# Configures and builds one preset without its tests and installs the
# stripped runner with its documents into a folder of its own.
stage() {
  local preset=$1 build=$work/$1
  cmake --preset "$preset" -B "$build" -DMIRB_TESTS=OFF >/dev/null
  cmake --build "$build" --target mirb -j2
  version=$(cat "$build/mirb-version.txt")
  folder=$work/stage-$preset/mirb-$version
  cmake --install "$build" --strip --prefix "$folder" >/dev/null
  chmod 755 "$folder" "$folder"/mirb*
  chmod 644 "$folder"/README.md "$folder"/LICENSE "$folder"/CHANGELOG.md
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
echo "== dist/SHA256SUMS"
cat dist/SHA256SUMS
