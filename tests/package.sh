#!/usr/bin/env bash
# Builds the Debian package in its own build tree, checks its contents and
# metadata, runs lintian (any E: line fails), checks that the manual page
# renders without warnings, then installs the package with apt-get, runs the
# installed program from PATH, reads its manual page and removes it again.
#   tests/package.sh               everything (as root: it installs)
#   tests/package.sh --no-install  build and check only
# Needs: cmake, g++, dpkg-dev, file, lintian, mandoc, groff-base, man-db.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
install=1
[ "${1:-}" = "--no-install" ] && install=0

fail() { echo "tests/package.sh: FAILED: $*" >&2; exit 1; }
ok() { echo "  ok: $*"; }

# The version, as CMakeLists.txt keeps it for the banner and the package.
version=$(sed -n 's/^set(KESTAL_VERSION "\(.*\)")$/\1/p' CMakeLists.txt)
revision=$(sed -n 's/^set(KESTAL_PACKAGE_REVISION \(.*\))$/\1/p' CMakeLists.txt)
[ -n "$version" ] && [ -n "$revision" ] || fail "no version in CMakeLists.txt"
debversion="$version-$revision"

echo "== the manual page renders without warnings"
# What mandoc says about the pages the page refers to depends on what this
# machine has installed; everything else it says is a fault of the page.
lint=$(mandoc -Tlint docs/kestal.1 2>&1 |
  grep -v -e 'STYLE: referenced manual not found' -e 'outdated mandoc.db lacks' || true)
[ -z "$lint" ] || fail "mandoc -Tlint docs/kestal.1:"$'\n'"$lint"
ok "mandoc -Tlint"
lint=$(groff -ww -z -mandoc docs/kestal.1 2>&1 || echo "groff failed")
[ -z "$lint" ] || fail "groff -ww -z -mandoc docs/kestal.1:"$'\n'"$lint"
ok "groff -ww"

echo "== build the package $debversion"
build=build-package
cflags="" ldflags=""
if command -v dpkg-buildflags >/dev/null; then
  # Debian's hardening flags, as a Debian build would use them.
  cflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
fi
rm -f "$build"/kestal_*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags -Wl,-z,now" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cpack_out=$(cd "$build" && cpack -G DEB 2>&1) || fail "cpack:"$'\n'"$cpack_out"
deb=$(ls "$top/$build"/kestal_"$debversion"_*.deb)
echo "  $deb"

echo "== metadata (dpkg-deb -I)"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestal ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$debversion" ] || fail "Version: $(field Version), not $debversion"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[[ "$(field Depends)" =~ (^|, )libc6\ \(\>=\ [0-9.]+\) ]] || fail "Depends (computed): $(field Depends)"
# -notify loads libsystemd with dlopen: the package names it.
[ "$(field Recommends)" = libsystemd0 ] || fail "Recommends: $(field Recommends), not libsystemd0"
description=$(field Description)
summary=$(head -n1 <<<"$description")
[ -n "$summary" ] && [ ${#summary} -le 80 ] || fail "short description: '$summary'"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "no extended description"
[[ "$(field Installed-Size)" =~ ^[0-9]+$ ]] || fail "Installed-Size: $(field Installed-Size)"
ok "kestal $debversion, section utils, $(field Depends), maintainer $(field Maintainer)"

echo "== contents (dpkg-deb -c)"
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
expected=$(sort <<'EOF'
./usr/bin/kestal
./usr/share/doc/kestal/GUIDE.md
./usr/share/doc/kestal/README.md
./usr/share/doc/kestal/changelog.Debian.gz
./usr/share/doc/kestal/copyright
./usr/share/doc/kestal/examples/KESTAL.FIL
./usr/share/doc/kestal/examples/bin/DISKFREE.COM
./usr/share/doc/kestal/examples/bin/HELLO.COM
./usr/share/doc/kestal/examples/bin/TIDY.BAT
./usr/share/doc/kestal/examples/kestal-boot.service
./usr/share/doc/kestal/examples/kestal-notify.desktop
./usr/share/doc/kestal/examples/kestal-notify.service
./usr/share/doc/kestal/examples/kestal-notify.timer
./usr/share/lintian/overrides/kestal
./usr/share/man/man1/kestal.1.gz
EOF
)
[ "$files" = "$expected" ] || fail "contents differ:"$'\n'"$(diff <(echo "$expected") <(echo "$files") || true)"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/kestal$' <<<"$listing" || fail "usr/bin/kestal not 0755 root"
! awk '{ print $2 }' <<<"$listing" | grep -qv '^root/root$' || fail "a file not owned by root"
! awk '{ print $6 }' <<<"$listing" | grep -qv '^\./usr/' || fail "a file outside /usr"
ok "$(wc -l <<<"$files") files, as expected"
# Every installed path the documents and the manual name is in the package.
named=$(grep -oh '/usr/share/doc/kestal/[A-Za-z0-9_./-]*[A-Za-z0-9_]' README.md docs/*.md docs/kestal.1 | sort -u)
for path in $named; do
  awk '{ print $6 }' <<<"$listing" | grep -qx "\.$path/\?" || fail "the documents name $path, which the package lacks"
done
ok "the $(wc -w <<<"$named") installed paths the documents name are in it"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestal-package.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
dpkg-deb -x "$deb" "$scratch/root"
r=$scratch/root
sections=$(readelf -S "$r/usr/bin/kestal")
[[ "$sections" == *.text* ]] || fail "readelf cannot read usr/bin/kestal"
[[ "$sections" != *.symtab* ]] || fail "usr/bin/kestal is not stripped"
ok "binary stripped"
zcat "$r/usr/share/man/man1/kestal.1.gz" | cmp -s - docs/kestal.1 || fail "kestal.1.gz is not docs/kestal.1"
changelog=$(zcat "$r/usr/share/doc/kestal/changelog.Debian.gz")
[[ "${changelog%%$'\n'*}" == "kestal ($debversion) "* ]] ||
  fail "changelog.Debian.gz does not start with $debversion"
for f in man/man1/kestal.1.gz doc/kestal/changelog.Debian.gz; do
  gzip -t "$r/usr/share/$f" || fail "$f is no gzip file"
done
head -n1 "$r/usr/share/doc/kestal/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright is not in the machine-readable format"
# The licence text of LICENSE, line by line, indented by one blank.
diff <(sed -n '/^License: Expat$/,$p' "$r/usr/share/doc/kestal/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') LICENSE >/dev/null ||
  fail "copyright does not hold LICENSE"
ok "manual page and changelog compressed, copyright from LICENSE"

echo "== lintian"
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
grep -q '^E:' <<<"$lintian_out" && fail "lintian reports errors"
ok "no E: line ($(grep -c '^W:' <<<"$lintian_out" || true) W: lines)"

if [ "$install" -eq 0 ]; then
  echo "== package built and checked; not installed (--no-install)"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || fail "installing needs root (or run with --no-install)"

echo "== install with apt-get"
export DEBIAN_FRONTEND=noninteractive
removed=0
cleanup() {
  [ "$removed" -eq 1 ] || apt-get remove -y -qq kestal >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
apt-get install -y -qq "$deb" >/dev/null 2>&1 || apt-get install -y "$deb" || fail "apt-get install"
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' kestal)" = "ii " ] || fail "kestal not installed"
[ "$(command -v kestal)" = /usr/bin/kestal ] || fail "kestal on PATH is $(command -v kestal || echo nothing)"
# No controlling terminal: the banner goes to standard error.
setsid -w kestal -v </dev/null >"$scratch/out" 2>"$scratch/err" || fail "kestal -v ended with status $?"
grep -qF "Kestal v$version - Boot-Up Program Scheduler." "$scratch/err" ||
  fail "kestal -v said: $(cat "$scratch/err" "$scratch/out")"
[ ! -s "$scratch/out" ] || fail "kestal -v wrote to standard output"
ok "kestal -v from PATH: $(grep -F Kestal "$scratch/err")"
# --version: the banner's version line on standard output, nothing else.
setsid -w kestal --version </dev/null 2>"$scratch/err2" >"$scratch/out2" || fail "kestal --version ended with status $?"
[ "$(cat "$scratch/out2")" = "Kestal v$version - Boot-Up Program Scheduler." ] && [ ! -s "$scratch/err2" ] ||
  fail "kestal --version wrote: $(cat "$scratch/out2" "$scratch/err2")"
ok "kestal --version writes the version line"
[ "$(man -w kestal)" = /usr/share/man/man1/kestal.1.gz ] || fail "man -w kestal: $(man -w kestal 2>&1)"
page=$(MANWIDTH=80 man -P cat kestal 2>/dev/null || true)
grep -q '^DIAGNOSTICS' <<<"$page" || fail "man kestal shows no page"
ok "man kestal shows /usr/share/man/man1/kestal.1.gz"

echo "== remove with apt-get"
apt-get remove -y -qq kestal >/dev/null 2>&1 || apt-get remove -y kestal || fail "apt-get remove"
removed=1
status=$(dpkg-query -W -f='${db:Status-Abbrev}' kestal 2>/dev/null || true)
[ -z "$status" ] || [ "${status:1:1}" = n ] || fail "kestal still has status '$status'"
for f in /usr/bin/kestal /usr/share/man/man1/kestal.1.gz /usr/share/doc/kestal; do
  [ ! -e "$f" ] || fail "$f is left after the removal"
done
hash -r
! command -v kestal >/dev/null || fail "kestal still on PATH: $(command -v kestal)"
ok "removed cleanly"
echo "== package OK: $deb"
