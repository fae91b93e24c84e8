#!/usr/bin/env bash
# Sets up a Debian 12 machine for Quembry, builds it, then starts it or runs every test.
#   bash tools/dev.sh start [program options]   build and start the program
#   bash tools/dev.sh test                      build and run every test
set -euo pipefail

cd "$(dirname "$0")/.."
mode="${1:-start}"
shift || true

packages=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools qt6-webengine-dev
          qt6-webengine-dev-tools libqt6webenginecore6-bin qt6-translations-l10n libicu-dev
          libjpeg62-turbo-dev libpsl-dev publicsuffix nlohmann-json3-dev libboost-url1.81-dev libgtest-dev libgl-dev clang-format
          fonts-noto-cjk fonts-arphic-uming xvfb xauth python3 desktop-file-utils appstream dpkg-dev file
          qtkeychain-qt6-dev libsecret-1-0 tinyproxy-bin gnome-keyring dbus-daemon)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build="${QUEMBRY_BUILD_DIR:-build}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUEMBRY_WERROR="$werror" >/dev/null
# Two jobs: Qt WebEngine headers are heavy and the machine may be small.
cmake --build "$build" --parallel "${QUEMBRY_JOBS:-2}"

case "$mode" in
start)
    exec "$build/app/quembry" "$@"
    ;;
test)
    export QT_QPA_PLATFORM=offscreen
    cd "$build"
    exec ctest --output-on-failure --timeout 900
    ;;
*)
    echo "usage: bash tools/dev.sh start|test" >&2
    exit 2
    ;;
esac
