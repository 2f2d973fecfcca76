#!/usr/bin/env bash
# Installs, with apt-get, exactly the Debian packages this project needs that are missing.
# Silent and quick when everything is already there.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config
    freeglut3-dev libglu1-mesa-dev libfreeimage-dev libepoxy-dev libegl-dev
    libgtest-dev libgmock-dev libseccomp-dev libdeflate-dev liblcms2-dev libpng-dev
    nlohmann-json3-dev libmuparser-dev
    # picture formats: JPEG, HEIC/AVIF, JPEG XL, QOI, WebP
    libjpeg62-turbo-dev libheif-dev libjxl-dev libqoi-dev libwebp-dev
    # exporting without a display: EGL on Mesa's surfaceless platform
    libegl-mesa0
    # running without a screen, and testing
    xvfb xauth x11-utils libgl1-mesa-dri libx11-dev libxtst-dev
    xdotool imagemagick apitrace parallel
    # the encoders and decoders the format tests make and read their files with
    libheif-examples libavif-bin libjxl-tools webp
    # checking the manual page and the desktop entry, building the Debian package
    groff-base desktop-file-utils dpkg-dev file
    # the export benchmark's anchor
    libvips-tools
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "Installed: ${missing[*]}"
