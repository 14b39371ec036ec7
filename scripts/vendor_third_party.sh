#!/usr/bin/env bash
# Refreshes cmake/third_party/{zlib,cjson} from Debian's source packages of
# the versions the host uses (zlib1g-dev, libcjson-dev). apt-get source needs
# deb-src lines; they go into a private list under a temporary folder, so
# the machine's apt configuration is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
zlib_version=$(dpkg-query -W -f='${Version}' zlib1g-dev)
cjson_version=$(dpkg-query -W -f='${Version}' libcjson-dev)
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
echo "vendored zlib $zlib_version and cjson $cjson_version"
