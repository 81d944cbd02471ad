#!/usr/bin/env bash
# Installs, by name, every Debian package the build, the tests and the program need.
# Idempotent and quiet when everything is present already.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libfmt-dev
  liblua5.4-dev lua5.4
  libsdl2-dev
  libzstd-dev zlib1g-dev
  rapidjson-dev libcereal-dev
  libboost-dev libabsl-dev lzma-dev
  libcurl4-openssl-dev
  liblodepng-dev libtinyexr-dev
  libstb-dev libtiff-dev libwebp-dev
  xvfb xauth libgl-dev libgl1-mesa-dri openbox
  glslang-dev glslang-tools
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
