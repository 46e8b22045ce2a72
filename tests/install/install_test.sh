#!/usr/bin/env bash
# Installs quarnix into a DESTDIR under two prefixes, a custom one from the build under
# test and /usr (a multiarch libdir on Debian) from a fresh configure of the same sources,
# then runs the installed program and builds and runs the example host through pkg-config
# and through find_package against each.
set -euo pipefail
src="$1"
build="$2"
work=$(mktemp -d "${TMPDIR:-/tmp}/quarnix-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

# Runs a command quietly; on failure shows what it printed.
quiet() {
  "$@" >"$work/step.log" 2>&1 || { echo "failed: $*"; cat "$work/step.log"; exit 1; }
}

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

check_install() {
  local name="$1" root="$2" libdir="$3"
  echo "== $name: $root (libdir $libdir)"
  [ -f "$root/include/quarnix.h" ] || { echo "no header at $root/include"; exit 1; }

  # The installed program finds its library through its RPATH alone.
  "$root/bin/quarnix" init "$work/$name-data" | grep -q "SETTINGS.md" ||
    { echo "quarnix init did not run or does not point to SETTINGS.md"; exit 1; }
  # Reading mail loads the installed mail decoder module.
  mkdir -p "$work/$name-mail"
  printf 'From: a@example.org\nSubject: installed\nMessage-ID: <one@example.org>\n\nhello\n' >"$work/$name-mail/1.eml"
  quiet "$root/bin/quarnix" import --data "$work/$name-data" --no-progress mail "$work/$name-mail"
  [ "$("$root/bin/quarnix" count --data "$work/$name-data" installed)" = 1 ] ||
    { echo "the installed program did not import a message"; exit 1; }

  local pcdir="$root/$libdir/pkgconfig"
  local includedir
  includedir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=includedir quarnix)
  [ -f "$includedir/quarnix.h" ] || { echo "quarnix.pc names includedir $includedir, which has no quarnix.h"; exit 1; }
  # shellcheck disable=SC2046
  g++ -std=c++17 -Wall -Wextra -Werror "$src/examples/host/host.cpp" -o "$work/$name-host-pc" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quarnix) -Wl,-rpath,"$root/$libdir"
  "$src/tests/install/run_host.sh" "$work/$name-host-pc" "$src/examples/host/expected_output.txt"

  quiet cmake -S "$src/examples/host" -B "$work/$name-host-cmake" -DCMAKE_PREFIX_PATH="$root"
  quiet cmake --build "$work/$name-host-cmake" -j"$jobs"
  "$src/tests/install/run_host.sh" "$work/$name-host-cmake/quarnix_host" "$src/examples/host/expected_output.txt"
}

DESTDIR="$work/custom" quiet cmake --install "$build" --prefix /opt/quarnix-test
check_install custom "$work/custom/opt/quarnix-test" "$(cache_value "$build" CMAKE_INSTALL_LIBDIR)"

usr_build="$work/usr-build"
quiet cmake -S "$src" -B "$usr_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DQUARNIX_BUILD_TESTS=OFF
quiet cmake --build "$usr_build" -j"$jobs" --target quarnix quarnix_cli quarnix_mail_decoder
DESTDIR="$work/usr" quiet cmake --install "$usr_build"
check_install usr "$work/usr/usr" "$(cache_value "$usr_build" CMAKE_INSTALL_LIBDIR)"
echo "install ok"
