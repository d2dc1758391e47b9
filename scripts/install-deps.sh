#!/usr/bin/env bash
# Installs the Debian packages Tavlo needs to build, run and test.
# Idempotent: packages already installed are left alone, and when nothing is
# missing the script returns at once without touching apt.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-charts-dev qt6-tools-dev qt6-l10n-tools
  libsqlite3-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev
  libcpp-httplib-dev libzint-dev libxlsxwriter-dev libzip-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run and test
  fonts-noto-ui-core chromium xvfb xauth poppler-utils python3-openpyxl
  zbar-tools librsvg2-bin
  # the cloud service tests make a self-signed certificate
  openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "install-deps: missing packages and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
