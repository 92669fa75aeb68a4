#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the install tree, then makes the Debian package
# and checks it: the desktop entry, the AppStream file, the manual page and lintian must report no
# error. Usage: check_package.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(realpath "$scratch")
prefix=$scratch/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for tool in desktop-file-validate appstreamcli man lintian cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "check_package: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# ---- The install tree -----------------------------------------------------------------------------
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/zemplo lib/zemplo/zemplo-qt.so share/applications/zemplo.desktop share/icons/hicolor/scalable/apps/zemplo.svg \
  share/icons/hicolor/48x48/apps/zemplo.png share/icons/hicolor/256x256/apps/zemplo.png \
  share/man/man1/zemplo.1 share/doc/zemplo/copyright share/bash-completion/completions/zemplo; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The completion offers the commands, every option of make that the usage names, and option values.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _zemplo; echo "${COMPREPLY[*]}"' \
    _ "$prefix/share/bash-completion/completions/zemplo" "$@"
}
[ "$(complete_words zemplo ma)" = "make" ] || fail "completion of 'zemplo ma': $(complete_words zemplo ma)"
[ "$(complete_words zemplo rotate --angle 2)" = "270" ] || fail "completion of --angle"
make_options=" $(complete_words zemplo make -) "
for option in $("$prefix/bin/zemplo" --help | sed -n '/^make options/,/^COLOR/p' | grep -oE -- '--[a-z-]+' | sort -u); do
  [[ $make_options == *" $option "* ]] || fail "the completion does not offer make $option"
done
metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
[ -e "${metainfo[0]}" ] || fail "no AppStream file in share/metainfo"

for size in 48 256; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/zemplo.png" | grep -q "PNG image data, $size x $size," ||
    fail "the ${size}x${size} icon is not a $size pixel PNG"
done
"$prefix/bin/zemplo" --version | grep -qx "zemplo [0-9.]*" || fail "the installed program does not run"

# An installed program leaves its own folder alone even for a user who may write there.
picture=$(dirname "$0")/../data/bmpsuite/g/rgb24.bmp
XDG_CONFIG_HOME="$scratch/own-config" "$prefix/bin/zemplo" make --caption title -o "$scratch/sheet.png" "$picture" ||
  fail "the installed program cannot make a sheet"
[ "$(ls "$prefix/bin")" = zemplo ] || fail "the installed program wrote beside itself: $(ls "$prefix/bin")"
[ -d "$scratch/own-config/zemplo" ] || fail "the installed program did not take \$XDG_CONFIG_HOME/zemplo"

# Installed where the user cannot write, the program keeps its files in $XDG_CONFIG_HOME/zemplo.
# Root may write anywhere, so as root the program runs as nobody from a copy nobody cannot write.
user_run=(env)
readonly_prefix=""
user_home=""
trap 'chmod -R u+w "$prefix" 2>/dev/null; case "$readonly_prefix" in "$scratch"*) ;; ?*) rm -rf "$readonly_prefix" "$user_home" ;; esac' EXIT
if [ "$(id -u)" -eq 0 ]; then
  readonly_prefix=$(mktemp -d "${TMPDIR:-/tmp}/zemplo-prefix-XXXXXX")
  chmod 755 "$readonly_prefix"
  cmake --install "$build" --prefix "$readonly_prefix" >/dev/null
  user_home=$(mktemp -d "${TMPDIR:-/tmp}/zemplo-home-XXXXXX")
  chown nobody "$user_home"
  user_run=(setpriv --reuid=nobody --regid=nogroup --clear-groups env)
else
  readonly_prefix=$prefix
  chmod a-w "$prefix/bin"
  user_home=$scratch/home
  mkdir -p "$user_home"
fi
cp "$picture" "$user_home/a.bmp"
chmod 644 "$user_home/a.bmp"
"${user_run[@]}" HOME="$user_home" XDG_CONFIG_HOME="$user_home/config" \
  "$readonly_prefix/bin/zemplo" make --caption title -o "$user_home/sheet.png" "$user_home/a.bmp" ||
  fail "the installed program cannot make a sheet"
[ -d "$user_home/config/zemplo" ] || fail "no \$XDG_CONFIG_HOME/zemplo for an install the user cannot write"
[ "$(ls "$readonly_prefix/bin")" = zemplo ] || fail "the program wrote beside itself: $(ls "$readonly_prefix/bin")"
chmod u+w "$prefix/bin"

desktop=$prefix/share/applications/zemplo.desktop
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || echo "$out"
grep -qx "Exec=zemplo" "$desktop" || fail "the desktop entry does not start zemplo"
grep -q "^Categories=.*Graphics;" "$desktop" || fail "the desktop entry is not in the Graphics category"

out=$(appstreamcli validate --no-net "${metainfo[@]}" 2>&1) || fail "appstreamcli validate: $out"
grep -q '<release version="1.6.7.7"' "${metainfo[@]}" || fail "the AppStream file lacks release 1.6.7.7"
grep -q '<screenshot' "${metainfo[@]}" || fail "the AppStream file has no screenshot"

# man prints its formatter's warnings on standard error and still succeeds.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/zemplo.1" 2>&1 >/dev/null) ||
  fail "man failed: $warnings"
[ -z "$warnings" ] || fail "man --warnings: $warnings"
# Every command and option of the usage text is in the manual page.
page=$(LC_ALL=C MANWIDTH=200 man -l "$prefix/share/man/man1/zemplo.1" 2>/dev/null | sed "s/.\x08//g")
for word in $("$prefix/bin/zemplo" --help | grep -oE -- '(--[a-z-]+|^ +zemplo [a-z]+)' | awk '{print $NF}' | sort -u); do
  grep -qF -- "$word" <<<"$page" || fail "the manual page does not mention $word"
done

# ---- The Debian package ---------------------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$scratch"/package/*.deb)
if [ -e "${debs[0]}" ]; then
  deb=${debs[0]}
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # The dependencies come from the libraries the program links, not from a hand-written list (but
  # for libheif, loaded when needed).
  for lib in libqt6widgets6 libjpeg62-turbo libpng16-16 libgif7 libtiff6 libheif1 libc6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
  done
  contents=$(dpkg-deb -c "$deb")
  for f in ./usr/bin/zemplo ./usr/share/applications/zemplo.desktop ./usr/share/man/man1/zemplo.1.gz \
    ./usr/share/doc/zemplo/copyright ./usr/share/doc/zemplo/changelog.gz; do
    grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
  done
  # Lintian notes that it runs as root (as CI does); that note is not a finding about the package.
  lintian_rc=0
  lintian --fail-on error --display-level ">=info" "$deb" >"$scratch/lintian.log" 2>&1 || lintian_rc=$?
  grep -v "^running with root privileges" "$scratch/lintian.log" || true
  [ "$lintian_rc" -eq 0 ] || fail "lintian reports errors"
else
  fail "cpack made no .deb"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree and package check out"
