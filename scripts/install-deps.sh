#!/usr/bin/env bash
# Installs the Debian 12 packages Quorvantis needs to build, run and test.
# Installs only what is missing; works as root or through sudo; safe to run again.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang-format
  # the fuzzing entry points (libFuzzer, sanitizers) that CI builds with clang
  clang clang-14 libclang-rt-14-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-svg-dev libqt6svg6
  # the fallback icon theme of the generic toolbar and menu pictures (LGPL)
  breeze-icon-theme
  libgl-dev
  # the X11 connection's library, for the window warm-up Qt has no call for
  libxcb1-dev
  # DICOM
  libdcmtk-dev dcmtk
  # dciodvfy, the IOD checker the tests run on written files
  dicom3tools
  # image processing, JPEG 2000
  libopencv-core-dev libopencv-imgproc-dev libopenjp2-7-dev
  # storage, archives, compression
  libsqlite3-dev sqlite3 libzip-dev zlib1g-dev zip unzip
  # JSON, XML, formatting
  nlohmann-json3-dev libpugixml-dev libfmt-dev
  # HTTP(S)
  libboost-dev libboost-system-dev libssl-dev libcurl4-openssl-dev
  # video
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # GIF writing, metafiles
  libgif-dev libemf2svg-dev libwmf-dev
  # secrets
  libsecret-1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the launcher benchmark: a display of its own, where it drew, and screen grabs
  xvfb libx11-dev libxext-dev libxdamage-dev libxfixes-dev
  python3 python3-pydicom python3-numpy
  # network peers the tests start on 127.0.0.1 (DCMTK's tools come with dcmtk)
  orthanc orthanc-dicomweb
  # TLS in front of the HTTP peers (socat with an openssl-made certificate); curl(1) as the benchmark's reference
  socat openssl curl
  # reference tools the document tests check extracted files with
  ffmpeg poppler-utils
  # archives the tests make: AES-encrypted and bzip2 entries
  p7zip-full
  # the font configuration the program reads while the viewer loads
  libfontconfig-dev
  # fonts for rendering text off screen; the overlay's monospaced face
  fonts-dejavu-core
  # fonts many desktops carry: with them fontconfig's "monospace" is no longer
  # the face above, so the tests always run against a crowded font set
  fonts-noto-mono fonts-urw-base35 gsfonts
  # the desktop's MIME defaults (xdg-mime), desktop-entry and MIME databases,
  # and gio to open files and links the way the desktop does
  xdg-utils desktop-file-utils shared-mime-info libglib2.0-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
