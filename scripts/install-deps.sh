#!/usr/bin/env bash
# Installs every Debian package Workdeck builds, runs and tests with, and the pinned icon font.
# Idempotent: only what is missing is installed.
set -euo pipefail

PACKAGES=(
  # toolchain (binutils brings gold, the test build's linker)
  build-essential binutils cmake ninja-build pkg-config ccache git ca-certificates python3
  # window, drawing, fonts (libx11-dev: the X server's largest request, which bounds the clipboard)
  libimgui-dev libglfw3-dev libx11-dev libgl-dev libglu1-mesa-dev libfreetype-dev libstb-dev libwebp-dev
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
  # general libraries
  libfmt-dev libexpected-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev
  libboost-dev libssl-dev libpcre2-dev
  zlib1g-dev libzstd-dev libbz2-dev liblzma-dev libarchive-dev
  # databases
  libmariadb-dev libpq-dev freetds-dev
  # documents
  libzip-dev libpugixml-dev libexpat1-dev libxlsxwriter-dev libmd4c-dev libpoppler-cpp-dev libqpdf-dev libharfbuzz-dev
  # PaperTurn: the layered colour font its emoji tests build
  python3-fonttools
  # TableForge: .xls reading, and the spreadsheet and SQLite peers of its tests
  libfreexl-dev python3-openpyxl sqlite3
  # drawing model
  libpolyclipping-dev libpotrace-dev
  # InkSlate export and tracing peers of its tests: icotool, the potrace program, Pillow for .icns
  icoutils potrace python3-pil
  # IP lookup
  libmaxminddb-dev
  # AgentDesk tools: the built-in grep's regular expressions, and rg as the searcher it prefers
  libre2-dev ripgrep
  # AgentDesk office tools: Unicode letter classes and case folding; tsc for the scaffold test and
  # cargo for the checks after edits
  libicu-dev node-typescript cargo
  # sealing key in the desktop keyring (Secret Service); the headless keyring of its tests, and
  # clang for the check that the RON reader also compiles with it
  libsecret-1-dev gnome-keyring libsecret-tools dbus-daemon clang
  # the fuzz programs (scripts/fuzz.sh): clang (above) and its libFuzzer and sanitizer runtimes
  libclang-rt-14-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils libpng-dev
  # file dialogs and clipboard pictures (zenity, xclip), their tests (xdotool), the decode bench (imagemagick)
  zenity xclip xdotool imagemagick
  # test peers and servers
  curl postgresql mariadb-server poppler-utils qpdf pandoc zip unzip 7zip librsvg2-bin libxml2-utils patch
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  # PageLens capture: the browser, certutil for its profile's NSS database, brotli decoding, strace (the capture
  # test watches the browser's own connections and lookups)
  chromium libnss3-tools libbrotli-dev strace
  # FlowYard: the cron reference its schedule tests compare with
  python3-croniter
  # FrameReel: ffmpeg and ffprobe, the audio decoder libraries, sox and mediainfo as test peers
  ffmpeg libavformat-dev libavcodec-dev libswresample-dev libavutil-dev sox mediainfo
  # FrameReel: audio output (SDL2: desktop sound servers, dummy and disk drivers in tests) and the
  # H.264 decoder of the poster fallback
  libsdl2-dev libopenh264-dev
  # AgentDesk code colours: GNU Source-highlight library and language files; the program for its bench
  libsource-highlight-dev libsource-highlight-common source-highlight
  # FrameReel voice tool stand-ins in tests: speech spoken by espeak-ng, recognised by pocketsphinx
  espeak-ng pocketsphinx pocketsphinx-en-us
)
# npm fetches the icon font; a machine with its own Node.js keeps it.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Lucide icon font, pinned, kept in a cache folder outside the source tree.
LUCIDE_VERSION="1.47.0"
CACHE="${WORKDECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/workdeck}"
FONT_DIR="$CACHE/lucide-static-$LUCIDE_VERSION"
if [ ! -f "$FONT_DIR/font/lucide.ttf" ]; then
  echo "install-deps: fetching lucide-static@$LUCIDE_VERSION"
  mkdir -p "$CACHE"
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "lucide-static@$LUCIDE_VERSION" >/dev/null)
  mkdir -p "$FONT_DIR"
  tar -xzf "$tmp"/lucide-static-*.tgz -C "$FONT_DIR" --strip-components=1 package/font/lucide.ttf package/font/codepoints.json
  rm -rf "$tmp"
fi
# har-validator, pinned, checks the HAR files that the PageLens capture test writes.
HAR_VALIDATOR_VERSION="5.1.5"
HAR_DIR="$CACHE/har-validator-$HAR_VALIDATOR_VERSION"
if [ ! -f "$HAR_DIR/node_modules/har-validator/package.json" ]; then
  echo "install-deps: fetching har-validator@$HAR_VALIDATOR_VERSION"
  mkdir -p "$HAR_DIR"
  (cd "$HAR_DIR" && npm install --silent --no-audit --no-fund --prefix "$HAR_DIR" "har-validator@$HAR_VALIDATOR_VERSION" >/dev/null)
fi
# The two tool servers AgentDesk's client is tested against, pinned.
MCP_SERVERS_VERSION="2026.8.31"
MCP_DIR="$CACHE/mcp-servers-$MCP_SERVERS_VERSION"
if [ ! -x "$MCP_DIR/node_modules/.bin/mcp-server-everything" ] || [ ! -x "$MCP_DIR/node_modules/.bin/mcp-server-filesystem" ]; then
  echo "install-deps: fetching the tool servers @$MCP_SERVERS_VERSION"
  mkdir -p "$MCP_DIR"
  (cd "$MCP_DIR" && npm install --silent --no-audit --no-fund --prefix "$MCP_DIR" \
    "@modelcontextprotocol/server-filesystem@$MCP_SERVERS_VERSION" \
    "@modelcontextprotocol/server-everything@$MCP_SERVERS_VERSION" >/dev/null)
fi
echo "install-deps: ready (icon font in $FONT_DIR)"
