#!/usr/bin/env bash
# Installs the Debian packages the build, the app and the tests need. Idempotent: runs apt-get only for what is
# missing, and refreshes the package lists only then.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config git python3
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins
  libjemalloc-dev libcurl4-openssl-dev libicu-dev libssl-dev nlohmann-json3-dev libsecret-1-dev libsndfile1-dev
  libx11-dev libxi-dev libxtst-dev libxext-dev libx11-xcb-dev libxcb1-dev
  libespeak-ng-dev espeak-ng libmpg123-dev
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us libsoxr-dev libfftw3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  clang-15 libfuzzer-15-dev llvm-15
  xvfb xauth xdotool x11-utils x11-xkb-utils x11-xserver-utils xterm icewm dbus dbus-x11 gnome-keyring xdg-utils procps tmux screen bsdutils
  weston mutter sway xwayland qt6-wayland libwayland-dev libwayland-bin python3-dbus python3-gi
  nodejs node-typescript unzip pulseaudio pulseaudio-utils
  at-spi2-core libatk-adaptor gir1.2-gtk-3.0
  fonts-inter fonts-jetbrains-mono fonts-noto-color-emoji fonts-materialdesignicons-webfont fonts-quicksand
  python3-onnx python3-numpy
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The on-device recogniser's runtime (sherpa-onnx for Node, with its Linux library), from the npm registry at the
# versions of tools/speech-runtime/package-lock.json, into that folder's node_modules.
runtime="$(cd "$(dirname "$0")" && pwd)/speech-runtime"
if [[ ! -f "$runtime/node_modules/sherpa-onnx-node/package.json" ||
      ! -f "$runtime/node_modules/sherpa-onnx-linux-x64/libonnxruntime.so" ]]; then
  # Debian's nodejs comes without npm; a nodejs from elsewhere may bring its own.
  if ! command -v npm >/dev/null; then
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends npm
  fi
  (cd "$runtime" && npm ci --no-audit --no-fund)
fi
