#!/usr/bin/env bash
# Installs the system packages and the npm packages a task needs:
#   scripts/setup.sh build     the build and the example run (compilers, libraries, the page's npm
#                              packages), nothing that only the tests use
#   scripts/setup.sh package   that, and what builds the Debian package
#   scripts/setup.sh           everything: the above and every test's tools
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
set_name="${1:-all}"
case "$set_name" in
  build | package | all) ;;
  *) echo "usage: scripts/setup.sh [build|package|all]" >&2; exit 2 ;;
esac

PACKAGES=(
  # build (the test and benchmark libraries too: the build configures them)
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev libexpat1-dev libutf8proc-dev nlohmann-json3-dev libdeflate-dev zlib1g-dev
  libssl-dev  # SHA-256 of the audited inputs
  libisal-dev  # the workbook writer's Deflate
  libdivsufsort-dev  # the suffix array of the client names, for partial-name search
  libgtk-3-dev libwebkit2gtk-4.1-dev  # the desktop window
)
PACKAGE_PACKAGES=(
  dpkg-dev  # dpkg-shlibdeps finds the package's dependencies
)
TEST_PACKAGES=(
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
  # real-window tests
  webkit2gtk-driver xvfb xauth xdotool x11-utils imagemagick
  openbox  # a small window manager: the window tests need size limits enforced as on a desktop
  dbus-daemon  # a session bus of the tests' own, for the file manager's interface
  # the installed desktop entry and description, checked by the desktop's own validators
  desktop-file-utils appstream
  # page build and browser tests (node and npm come with the machine)
  chromium
  # spreadsheet programs that write fixtures and read our workbooks back
  python3 python3-openpyxl gnumeric libreoffice-calc-nogui
)
[ "$set_name" != build ] && PACKAGES+=("${PACKAGE_PACKAGES[@]}")
[ "$set_name" = all ] && PACKAGES+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

for cmd in node npm; do
  command -v "$cmd" >/dev/null || { echo "setup: $cmd is not on PATH; install Node.js 20 with npm" >&2; exit 1; }
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then SUDO="sudo"; else
      echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }; then
    echo "setup: apt-get could not install: ${missing[*]}" >&2
    exit 1
  fi
fi

# The page and its browser tests, and the spreadsheet reader the workbook tests use: npm packages
# pinned by the lock files.
npm_dirs=(page)
[ "$set_name" = all ] && npm_dirs+=(tests/readers)
for dir in "${npm_dirs[@]}"; do
  if [ -f "$dir/package-lock.json" ] && { [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; }; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
done
