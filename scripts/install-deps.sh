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
  # speech-dispatcher's client library: the shell's own connection to the speech service
  libspeechd-dev
  # the desktop's type database, from which the build decides each embedded file's content type
  shared-mime-info
  # running and testing under a virtual display
  xvfb xauth dbus dbus-x11 openbox x11-utils xdotool webkit2gtk-driver weston
  # the web process's sandbox (start-up runs bwrap itself to see that it can confine pages)
  bubblewrap
  # child processes the shell starts
  xdg-utils speech-dispatcher speech-dispatcher-espeak-ng
  # packaging and its checks
  dpkg-dev file desktop-file-utils appstream
  # the desktop's settings portal and GSettings, which the appearance tests switch
  xdg-desktop-portal xdg-desktop-portal-gtk gsettings-desktop-schemas dconf-service libglib2.0-bin
  # the accessibility bus and the focus tests' probe, in Debian's Python
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # test helpers
  python3 python3-selenium openssl ca-certificates iproute2 minisign
  # checking the shell scripts
  shellcheck
  # type-checking the page API's TypeScript declarations (tsc)
  node-typescript
)
# npm installs the declarations by path, and WebdriverIO from the npm registry. A Node.js from
# elsewhere (NodeSource's nodejs carries its own npm and conflicts with Debian's) is kept.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# Another apt (an unattended upgrade, a second build) may hold its locks for a while: wait for
# them up to this many seconds instead of failing at once. The environment goes through env,
# which sudo would otherwise reset; messages in English, so a lock error is recognised.
lock_wait=600
apt_get=("${sudo_cmd[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive
  apt-get -o "DPkg::Lock::Timeout=$lock_wait")

# The lock timeout covers only dpkg's lock, not the one that `apt-get update` takes on the
# package lists: that command is tried again while another apt holds it.
update_package_lists() {
  local waited=0 output
  until output=$("${apt_get[@]}" update -q 2>&1); do
    if ! grep -q "Could not get lock" <<<"$output" || [ $waited -ge $lock_wait ]; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    [ $waited -eq 0 ] && echo "waiting for another apt to release the package lists" >&2
    sleep 2
    waited=$((waited + 2))
  done
  printf '%s\n' "$output"
}

update_package_lists
"${apt_get[@]}" install -y -q --no-install-recommends "${missing[@]}"
