#!/usr/bin/env bash
# Starts the services the tests need, each private to this run: an Xvfb display with two
# monitors and a window manager with virtual desktops, a PulseAudio daemon with a null sink
# (the default sink, whose monitor is "system audio") and a sine source (a microphone with a
# known tone), and a D-Bus session bus. Source it; call norvale_stop_test_env when done.
# NORVALE_TEST_COMPOSITOR=1 also runs a compositing manager (xcompmgr) on the display, so that
# the whole-take tests can be run once without and once with one.
# NORVALE_TEST_STRICT=1 (set by .ci/run) makes a service that does not start an error: the
# function prints that service's log and returns non-zero. By hand a missing service is left
# out, and the tests that need it skip.

# norvale_test_service_failed <service> <log>…
# Under NORVALE_TEST_STRICT=1: reports that the service did not start, with its logs, and fails.
norvale_test_service_failed() {
  [ "${NORVALE_TEST_STRICT:-0}" = 1 ] || return 0
  echo "test environment: $1 did not start" >&2
  shift
  local log
  for log in "$@"; do
    [ -s "$log" ] || continue
    echo "---- $log" >&2
    tail -n 50 "$log" >&2
    echo "----" >&2
  done
  return 1
}

norvale_start_test_env() {
  NORVALE_ENV_DIR=$(mktemp -d /tmp/norvale-env.XXXXXX)
  export NORVALE_ENV_DIR

  # Display: the server takes the first free number itself and says which, so environments
  # started at the same moment never share one.
  Xvfb -displayfd 3 -screen 0 3840x1080x24 -nolisten tcp +extension Composite +extension RANDR \
    3>"$NORVALE_ENV_DIR/display" >"$NORVALE_ENV_DIR/xvfb.log" 2>&1 &
  echo $! >"$NORVALE_ENV_DIR/xvfb.pid"
  local n="" i up=0
  for _ in $(seq 1 100); do
    n=$(head -n 1 "$NORVALE_ENV_DIR/display" 2>/dev/null)
    [ -n "$n" ] && break
    kill -0 "$(cat "$NORVALE_ENV_DIR/xvfb.pid")" 2>/dev/null || break
    sleep 0.1
  done
  export DISPLAY=":${n}"
  if [ -n "$n" ]; then
    for i in $(seq 1 100); do
      xdpyinfo >/dev/null 2>&1 && up=1 && break
      sleep 0.1
    done
  fi
  [ "$up" = 1 ] || norvale_test_service_failed Xvfb "$NORVALE_ENV_DIR/xvfb.log" || return 1

  # Session bus for notifications, inhibitors and logind-style signals.
  # A bus of our own: without one, libdbus tries to autolaunch a bus, which can hang a test.
  DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --nopidfile --print-address=1 \
    --print-pid=3 3>"$NORVALE_ENV_DIR/dbus.pid" 2>"$NORVALE_ENV_DIR/dbus.log" | head -1) || true
  DBUS_SESSION_BUS_PID=$(cat "$NORVALE_ENV_DIR/dbus.pid" 2>/dev/null || true)
  export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID
  if [ -z "$DBUS_SESSION_BUS_ADDRESS" ] || ! dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
      --print-reply / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    norvale_test_service_failed "the D-Bus session bus" "$NORVALE_ENV_DIR/dbus.log" || return 1
  fi

  openbox --sm-disable >"$NORVALE_ENV_DIR/openbox.log" 2>&1 &
  echo $! >"$NORVALE_ENV_DIR/openbox.pid"
  up=0
  for i in $(seq 1 50); do
    wmctrl -m >/dev/null 2>&1 && up=1 && break
    sleep 0.1
  done
  [ "$up" = 1 ] || norvale_test_service_failed openbox "$NORVALE_ENV_DIR/openbox.log" || return 1
  wmctrl -n 2 >/dev/null 2>&1 || true

  if [ "${NORVALE_TEST_COMPOSITOR:-0}" = 1 ]; then
    xcompmgr >"$NORVALE_ENV_DIR/xcompmgr.log" 2>&1 &
    echo $! >"$NORVALE_ENV_DIR/xcompmgr.pid"
    # It names the window that holds its selection after itself once it composites.
    for i in $(seq 1 50); do
      xwininfo -root -children 2>/dev/null | grep -q '"xcompmgr"' && break
      sleep 0.1
    done
  fi

  # Two side-by-side monitors on one screen; the left one is primary.
  for i in $(seq 1 20); do
    xrandr --setmonitor NV-LEFT 1920/508x1080/286+0+0 screen >/dev/null 2>&1 || true
    xrandr --setmonitor NV-RIGHT 1920/508x1080/286+1920+0 none >/dev/null 2>&1 || true
    [ "$(xrandr --listmonitors 2>/dev/null | grep -c NV-)" = 2 ] && break
    sleep 0.2
  done
  if [ "$(xrandr --listmonitors 2>/dev/null | grep -c NV-)" != 2 ]; then
    xrandr --listmonitors >"$NORVALE_ENV_DIR/monitors.log" 2>&1
    norvale_test_service_failed "the display's two monitors" "$NORVALE_ENV_DIR/monitors.log" || return 1
  fi
  if [ "${NORVALE_TEST_STRICT:-0}" = 1 ]; then
    norvale_check_test_tray || return 1
  fi

  # Sound.
  export XDG_RUNTIME_DIR="$NORVALE_ENV_DIR/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
  export HOME_FOR_PULSE="$NORVALE_ENV_DIR/home"
  mkdir -p "$HOME_FOR_PULSE"
  norvale_start_test_pulse || return 1
}

# The tests start their own tray host (trayer): check once that it starts on this display and
# docks as a panel, then end it.
norvale_check_test_tray() {
  local i up=0
  trayer --edge top --align right --monitor primary --widthtype request --height 32 \
    >"$NORVALE_ENV_DIR/trayer.log" 2>&1 &
  local pid=$!
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    wmctrl -l -p 2>/dev/null | awk -v p="$pid" '$3 == p' | grep -q . && up=1 && break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ "$up" = 1 ] || norvale_test_service_failed "the tray host (trayer)" "$NORVALE_ENV_DIR/trayer.log"
}

# Starts the sound server on the socket under $PULSE_RUNTIME_PATH (also again, after it was
# killed, with the same sources, sinks and defaults); returns once it answers. The null sink
# runs at 48 kHz and never changes its rate: a sink reconfigured for one client's stream while
# another client's monitor stream is being set up leaves that stream reading the monitor at the
# wrong rate (every tone heard 48000/44100 too high).
norvale_start_test_pulse() {
  local i
  HOME="$HOME_FOR_PULSE" pulseaudio --daemonize=yes --exit-idle-time=-1 -n --disallow-exit \
    --use-pid-file=yes --log-target=file:"$NORVALE_ENV_DIR/pulse.log" \
    --load="module-native-protocol-unix socket=$PULSE_RUNTIME_PATH/native auth-anonymous=1" \
    --load="module-null-sink sink_name=norvale_null rate=48000" \
    --load="module-sine-source source_name=sine_input frequency=440" \
    --load="module-always-sink" >>"$NORVALE_ENV_DIR/pulse-start.log" 2>&1 || true
  local up=0
  for i in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && up=1 && break
    sleep 0.1
  done
  [ "$up" = 1 ] || norvale_test_service_failed PulseAudio "$NORVALE_ENV_DIR/pulse-start.log" "$NORVALE_ENV_DIR/pulse.log" || return 1
  pactl set-default-sink norvale_null >/dev/null 2>&1 || true
  pactl set-default-source sine_input >/dev/null 2>&1 || true
}

norvale_stop_test_env() {
  [ -n "${NORVALE_ENV_DIR:-}" ] || return 0
  # The daemon refuses `pactl exit` (it was started with --disallow-exit): end it by its pid.
  [ -f "${PULSE_RUNTIME_PATH:-}/pid" ] && kill "$(cat "$PULSE_RUNTIME_PATH/pid")" 2>/dev/null || true
  local f
  for f in xcompmgr openbox xvfb; do
    [ -f "$NORVALE_ENV_DIR/$f.pid" ] && kill "$(cat "$NORVALE_ENV_DIR/$f.pid")" 2>/dev/null || true
  done
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  rm -rf "$NORVALE_ENV_DIR"
}
