#!/usr/bin/env bash
# The Debian package, made by cpack from the binaries of this build: it holds every file it must,
# its control fields are right, lintian finds no error in it, and unpacked into a temporary root
# its programs run from there: quorvane-batch converts a picture, and the window, whose program
# folder is writable, keeps its settings in $XDG_CONFIG_HOME and writes nothing under the root.
#
# package_test.sh BUILD_DIR SOURCE_DIR APP_ID VERSION
set -euo pipefail
build=$1
source=$2
id=$3
version=$4

work=$(mktemp -d)
window_pid=
cleanup() {
  if [ -n "$window_pid" ]; then kill -KILL "$window_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ---- the package --------------------------------------------------------------------------------
# gzip instead of xz: the same package, made quicker.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" \
  -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not make the package"
fi
debs=("$work/package/quorvane_${version}_"*.deb)
[ -f "${debs[0]}" ] || fail "no quorvane_${version}_<arch>.deb: $(ls "$work/package")"
deb=${debs[0]}
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# ---- its files ----------------------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
expected=(
  /usr/bin/quorvane
  /usr/bin/quorvane-batch
  "/usr/share/applications/$id.desktop"
  "/usr/share/metainfo/$id.metainfo.xml"
  "/usr/share/icons/hicolor/scalable/apps/$id.svg"
  "/usr/share/kio/servicemenus/$id.convert.desktop"
  /usr/share/nemo/actions/quorvane.nemo_action
  /usr/share/nautilus-python/extensions/quorvane-convert.py
  /usr/share/man/man1/quorvane.1.gz
  /usr/share/man/man1/quorvane-batch.1.gz
  /usr/share/bash-completion/completions/quorvane-batch
  /usr/share/doc/quorvane/copyright
  /usr/share/doc/quorvane/changelog.gz
  /usr/share/quorvane/Languages/Lug.idx
  /usr/share/quorvane/Languages/English.isl
  /usr/share/quorvane/Languages/Chinese.isl
  /usr/share/quorvane/manual/en/index.html
  /usr/share/quorvane/manual/zh/index.html
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files" || fail "the package lacks $file"
done
if grep -v '^/usr/' "$work/files" | grep -v '^/$' | grep -q .; then
  fail "files outside /usr: $(grep -v '^/usr/' "$work/files" | grep -v '^/$' | tr '\n' ' ')"
fi

# ---- its control fields -------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
for library in libqt6widgets6 libqt6network6 libqt6gui6 libpng16-16 libopenjp2-7; do
  field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done
field Depends | grep -q libraw && fail "LibRaw must not be a dependency: $(field Depends)"
field Recommends | grep -q '^libraw20' || fail "Recommends: $(field Recommends)"
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq 'preinst|postinst|prerm|postrm'; then
  fail "the package has maintainer scripts"
fi

# ---- lintian: no errors (warnings are shown) ----------------------------------------------------
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
  sed 's/^/lintian: /' "$work/lintian"
  if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi
fi

# ---- unpacked into a temporary root -------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
chmod -R u+w "$root/usr/bin"
# The desktop file, the metainfo and the file-manager actions carry every type of the list made
# from the format table.
share="$root/usr/share"
types=$(cat "$build/desktop/mime-types.list")
[ -n "$types" ] || fail "no MIME types were listed"
for type in $types; do
  grep -q "^MimeType=.*$type;" "$share/applications/$id.desktop" || fail "desktop file: $type"
  grep -qF "<mediatype>$type</mediatype>" "$share/metainfo/$id.metainfo.xml" ||
    fail "metainfo: $type"
  grep -q "^MimeType=.*$type;" "$share/kio/servicemenus/$id.convert.desktop" ||
    fail "KDE service menu: $type"
  grep -q "^Mimetypes=.*$type;" "$share/nemo/actions/quorvane.nemo_action" ||
    fail "Nemo action: $type"
  grep -qxF "$type" "$share/nautilus-python/extensions/quorvane-convert.py" ||
    fail "Nautilus extension: $type"
done
if command -v python3 >/dev/null; then
  python3 "$source/tests/packaging/nautilus_extension_check.py" \
    "$share/nautilus-python/extensions/quorvane-convert.py" "$id" image/jpeg ||
    fail "the Nautilus extension"
fi

"$root/usr/bin/quorvane-batch" --version | grep -qxF "quorvane-batch $version" ||
  fail "quorvane-batch --version: $("$root/usr/bin/quorvane-batch" --version)"
"$root/usr/bin/quorvane" --version | grep -qxF "quorvane $version" ||
  fail "quorvane --version: $("$root/usr/bin/quorvane" --version)"

mkdir -p "$work/in" "$work/out" "$work/home" "$work/config" "$work/run"
chmod 700 "$work/run"
cp "$source/tests/data/bmp/good/narrow-masks.bmp" "$work/in/picture.bmp"
(cd "$root" && find . -printf '%p %s %T@\n' | sort) >"$work/root-before"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset QUORVANE_CONFIG_DIR QUORVANE_LANGUAGES_DIR QUORVANE_MANUAL_DIR

"$root/usr/bin/quorvane-batch" -q -o "$work/out" -f png "$work/in/picture.bmp" ||
  fail "quorvane-batch could not convert a picture"
[ "$(head -c 8 "$work/out/picture.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "quorvane-batch wrote no PNG"

# The window: started with a picture, closed by SIGTERM as by its close command.
QT_QPA_PLATFORM=offscreen "$root/usr/bin/quorvane" "$work/in/picture.bmp" \
  >"$work/window.log" 2>&1 &
window_pid=$!
for _ in $(seq 600); do
  [ -S "$work/run/Kelvoro_Quorvane.socket" ] && break
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
[ -S "$work/run/Kelvoro_Quorvane.socket" ] || {
  cat "$work/window.log" >&2
  fail "the window did not start"
}
kill -TERM "$window_pid"
status=0
wait "$window_pid" || status=$?
window_pid=
[ "$status" -eq 0 ] || {
  cat "$work/window.log" >&2
  fail "the window ended with status $status"
}
[ -f "$work/config/quorvane/Convert.ini" ] || fail "no Convert.ini in \$XDG_CONFIG_HOME/quorvane"
(cd "$root" && find . -printf '%p %s %T@\n' | sort) >"$work/root-after"
if ! diff "$work/root-before" "$work/root-after" >"$work/root-diff"; then
  cat "$work/root-diff" >&2
  fail "something was written under the package's root"
fi
echo "package test passed"
