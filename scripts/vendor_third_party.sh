#!/usr/bin/env bash
# Refreshes cmake/third_party/{zlib,cjson,qrencode} from Debian's source
# packages of the versions the host uses (zlib1g-dev, libcjson-dev,
# libqrencode-dev). apt-get source needs deb-src lines; they go into a
# private list under a temporary folder, so the machine's apt configuration
# is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
zlib_version=$(dpkg-query -W -f='${Version}' zlib1g-dev)
cjson_version=$(dpkg-query -W -f='${Version}' libcjson-dev)
qrencode_version=$(dpkg-query -W -f='${Version}' libqrencode-dev)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
cat > "$work/sources.list" <<LIST
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
LIST
mkdir -p "$work/lists/partial"
apt_opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
          -o Dir::State::Lists="$work/lists")
apt-get "${apt_opts[@]}" update -qq
cd "$work"
apt-get "${apt_opts[@]}" source -qq "zlib=$zlib_version" "cjson=$cjson_version"
z=$(find . -maxdepth 1 -type d -name 'zlib-*' | head -1)
c=$(find . -maxdepth 1 -type d -name 'cjson-*' | head -1)
for f in LICENSE zlib.h zconf.h zutil.h zutil.c inflate.c inflate.h inftrees.c inftrees.h inffast.c inffast.h \
         inffixed.h adler32.c crc32.c crc32.h; do
  cp "$z/$f" "$root/cmake/third_party/zlib/"
done
for f in cJSON.c cJSON.h LICENSE; do cp "$c/$f" "$root/cmake/third_party/cjson/"; done
# qrencode: when the mirror lacks the packaging tarball, the upstream tarball
# of the same source package is taken, checked against the package's .dsc.
if apt-get "${apt_opts[@]}" source -qq "qrencode=$qrencode_version"; then
  q=$(find . -maxdepth 1 -type d -name 'qrencode-*' | head -1)
  qrencode_note="qrencode $qrencode_version"
else
  orig=$(ls qrencode_*.orig.tar.*)
  want=$(awk '/^Checksums-Sha256:/ { on = 1; next } on && /^ / && $3 == "'"$orig"'" { print $1 } /^[A-Z]/ { on = 0 }' \
         qrencode_*.dsc)
  echo "$want  $orig" | sha256sum -c -
  tar xf "$orig"
  q=$(find . -maxdepth 1 -type d -name 'qrencode-*' | head -1)
  qrencode_note="qrencode $qrencode_version (upstream tarball only: no packaging tarball on the mirror)"
fi
mkdir -p "$root/cmake/third_party/qrencode"
for f in COPYING qrencode.h qrencode_inner.h qrencode.c qrinput.c qrinput.h bitstream.c bitstream.h qrspec.c qrspec.h \
         rsecc.c rsecc.h split.c split.h mask.c mask.h mqrspec.c mqrspec.h mmask.c mmask.h; do
  cp "$q/$f" "$root/cmake/third_party/qrencode/"
done
echo "vendored zlib $zlib_version, cjson $cjson_version and $qrencode_note"
