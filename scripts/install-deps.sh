#!/usr/bin/env bash
# Installs, by name, every Debian package the build, the tests and the program need.
# Idempotent and quiet when everything is present already.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libfmt-dev
  liblua5.4-dev lua5.4 lua-check
  libsdl2-dev libx11-dev
  libzstd-dev zlib1g-dev
  rapidjson-dev libcereal-dev
  libboost-dev libabsl-dev lzma-dev
  libcurl4-openssl-dev
  liblodepng-dev libtinyexr-dev
  libstb-dev libtiff-dev libwebp-dev
  libopenal-dev libmpg123-dev
  sox lame vorbis-tools
  xvfb xauth libgl-dev libgl1-mesa-dri openbox
  libopenxr-dev libopenxr-loader1
  glslang-dev glslang-tools
  libfreetype-dev fonts-inter fonts-dejavu-core
  clang libclang-rt-14-dev
  nodejs python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The official MCP client of the MCP end-to-end tests, pinned by its lock file.
# Some Node builds carry npm inside the nodejs package; others need Debian's npm.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
SDK_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/Studio/App/MCP/sdk"
if [ ! -d "$SDK_DIR/node_modules/@modelcontextprotocol/sdk" ]; then
  npm ci --prefix "$SDK_DIR" --no-audit --no-fund --silent
fi
# A real OAuth provider for the sign-in tests, pinned by its package-lock.
OIDC_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/Studio/Client/oidc"
if [ ! -d "$OIDC_DIR/node_modules/oidc-provider" ]; then
  npm ci --prefix "$OIDC_DIR" --no-audit --no-fund --silent
fi
