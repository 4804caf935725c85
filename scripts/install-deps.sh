#!/usr/bin/env bash
# Installs every Debian package Norvale needs to build, run and test.
# Idempotent: quiet and quick when everything is already present.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git mold
  # GUI and coroutines
  qt6-base-dev qt6-svg-dev qcoro-qt6-dev
  # media
  ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  # X11 capture
  libxcb1-dev libxcb-shm0-dev libxcb-composite0-dev libxcb-xfixes0-dev libxcb-randr0-dev
  libxcb-xinput-dev libxcb-keysyms1-dev libxcb-damage0-dev libxcb-shape0-dev
  # audio and camera
  libpulse-dev libwebrtc-audio-processing-dev libv4l-dev
  # formats and text
  nlohmann-json3-dev libicu-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev libxcb-xtest0-dev
  xvfb openbox xdotool wmctrl x11-xserver-utils x11-utils
  # a compositing manager, for takes of a composited desktop
  xcompmgr
  xterm
  xclip
  # a system tray for the status item's tests
  trayer
  # the desktop file check
  desktop-file-utils
  # the test tree: clang with the sanitizers and libFuzzer, a fast linker, a compiler cache
  clang-16 libclang-rt-16-dev ccache
  pulseaudio pulseaudio-utils dbus espeak-ng sox locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Locales the formatting tests switch between.
if ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$' || ! locale -a 2>/dev/null | grep -qi '^en_US.utf8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO sed -i -E 's/^# *(en_US.UTF-8 UTF-8|de_DE.UTF-8 UTF-8)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
