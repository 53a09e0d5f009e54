#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; quick when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git ripgrep curl
  # The format and lint checks (scripts/lint).
  clang-format clang-tidy
  libboost1.81-dev libboost-url1.81-dev libgit2-dev libsqlite3-dev sqlite3
  nlohmann-json3-dev libspdlog-dev libfmt-dev libre2-dev libssl-dev uuid-dev libbrotli-dev
  libgtest-dev libgmock-dev
  # The desktop application's window shell; its window tests drive the pointer through XTest.
  libgtk-3-dev libwebkit2gtk-4.1-dev libxtst-dev
  # Its updater: the feed and the download, the feed and Info.plist.
  libcurl4-openssl-dev libpugixml-dev
)
# The web front end is built with Node.js (20 or later), and so is run by the test clients.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
if [[ "${LURVIK_TEST_DEPS:-0}" == 1 ]]; then
  packages+=(python3 wrk nginx-light)
  # The desktop's window tests run on a virtual display, those of the title bar under a
  # window manager.
  packages+=(xvfb xauth openbox)
  # The front end's end-to-end tests drive Debian's Chromium.
  [[ -x /usr/bin/chromium ]] || packages+=(chromium)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq </dev/null
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
