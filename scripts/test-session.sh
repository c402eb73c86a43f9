# Sourced by the test command: a virtual display, a D-Bus session and a Secret Service
# with a throwaway keyring, each started once and stopped when the shell exits.
if [[ -z "${CUBREL_SESSION_UP:-}" ]]; then
  export CUBREL_SESSION_UP=1
  export XDG_RUNTIME_DIR=$(mktemp -d /tmp/cubrel-run.XXXXXX)
  chmod 700 "$XDG_RUNTIME_DIR"
  display=:$((90 + RANDOM % 400))
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  eval "$(dbus-launch --sh-syntax)"
  echo -n "cubrel-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  trap 'kill $xvfb_pid $DBUS_SESSION_BUS_PID 2>/dev/null; pkill -u "$(id -u)" -f "gnome-keyring-daemon" 2>/dev/null; rm -rf "$XDG_RUNTIME_DIR"' EXIT
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
fi
