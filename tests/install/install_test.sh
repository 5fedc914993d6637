#!/usr/bin/env bash
# The installed tree and the Debian package of a build: both programs, manual
# pages that render without warnings in the usual sections, the completion,
# and a package that holds them with its dependencies and description.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/usr" >/dev/null
for program in korvath korvath-convert; do
  [ -x "$tmp/usr/bin/$program" ] || fail "bin/$program is not installed"
done
# Whole outputs into files first: grep -q may end before the writer, which
# pipefail would count as a failure.
"$tmp/usr/bin/korvath-convert" --help >"$tmp/convert-help" || fail "the installed korvath-convert does not run"
grep -q '^Usage: korvath-convert' "$tmp/convert-help" || fail "the installed korvath-convert does not run"

export MAN_DISABLE_SECCOMP=1 MANWIDTH=80 LC_ALL=C.UTF-8
expected='NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS FILES EXAMPLES SEE_ALSO'
for page in korvath korvath-convert; do
  file="$tmp/usr/share/man/man1/$page.1.gz"
  [ -f "$file" ] || fail "the manual page $page.1.gz is not installed"
  man --warnings -l "$file" >"$tmp/$page.txt" 2>"$tmp/$page.warnings" || fail "man -l $page.1.gz failed"
  [ ! -s "$tmp/$page.warnings" ] || fail "$page.1 renders with warnings: $(cat "$tmp/$page.warnings")"
  sections=$(grep -E '^[A-Z][A-Z ]+$' "$tmp/$page.txt" | tr ' ' '_' | tr '\n' ' ' | sed 's/ $//')
  [ "$sections" = "$expected" ] || fail "$page.1 has the sections '$sections'"
  grep -q "korvath $version" "$tmp/$page.txt" || fail "$page.1 does not name version $version"
done
grep -q -- '--ppdev' "$tmp/korvath.txt" || fail "korvath.1 does not describe --ppdev"

completion="$tmp/usr/share/bash-completion/completions/korvath"
[ -f "$completion" ] || fail "the bash completion is not installed"
# shellcheck disable=SC2016
bash -c 'source "$1"; COMP_WORDS=("$2" --pp); COMP_CWORD=1; _korvath; [[ " ${COMPREPLY[*]} " == *" --ppdev= "* ]]' \
  _ "$completion" "$tmp/usr/bin/korvath" || fail "the completion does not offer --ppdev="

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/package" >/dev/null) || fail "cpack failed"
deb=$(ls "$tmp"/package/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents"
for path in ./usr/bin/korvath ./usr/bin/korvath-convert ./usr/share/man/man1/korvath.1.gz \
  ./usr/share/man/man1/korvath-convert.1.gz ./usr/share/bash-completion/completions/korvath \
  ./usr/share/doc/korvath/hardware.md; do
  grep -qx -- "$path" "$tmp/contents" || fail "the package lacks $path"
done
[ "$(dpkg-deb -f "$deb" Package)" = korvath ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libgcc-s1; do
  [[ $depends == *"$library "* ]] || fail "the package does not depend on $library: $depends"
done
dpkg-deb -f "$deb" Description >"$tmp/description"
grep -q 'Commodore 1541' "$tmp/description" || fail "the package has no description"
echo "installed tree and package $(basename "$deb") are complete"
