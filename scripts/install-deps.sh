#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the shell needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy libclang-rt-dev
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libsodium-dev
  # running and testing under a virtual display
  xvfb xauth dbus dbus-x11 openbox x11-utils xdotool webkit2gtk-driver weston
  # child processes the shell starts
  xdg-utils speech-dispatcher speech-dispatcher-espeak-ng
  # packaging and its checks
  dpkg-dev file desktop-file-utils appstream
  # the desktop's settings portal and GSettings, which the appearance tests switch
  xdg-desktop-portal xdg-desktop-portal-gtk gsettings-desktop-schemas dconf-service libglib2.0-bin
  # test helpers
  python3 python3-selenium openssl ca-certificates iproute2 minisign
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
