# Sourced by the test command: a virtual display, a D-Bus session and a Secret Service
# with a throwaway keyring, each started once and stopped by pid when the shell exits.
if [[ -z "${CUBREL_SESSION_UP:-}" ]]; then
  export CUBREL_SESSION_UP=1
  cubrel_session_dir=$(mktemp -d /tmp/cubrel-session.XXXXXX)
  export XDG_RUNTIME_DIR=$cubrel_session_dir/run
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  display=:$((90 + RANDOM % 400))
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  cubrel_xvfb_pid=$!
  export DISPLAY=$display
  eval "$(dbus-launch --sh-syntax)"
  # The keyring lives in the session folder, so every run starts from a new, unlocked one.
  echo -n "cubrel-test-keyring" |
    XDG_DATA_HOME=$cubrel_session_dir/data gnome-keyring-daemon --foreground --unlock \
      --components=secrets >/dev/null 2>&1 &
  cubrel_keyring_pid=$!
  trap 'kill $cubrel_xvfb_pid $cubrel_keyring_pid $DBUS_SESSION_BUS_PID 2>/dev/null; rm -rf "$cubrel_session_dir"' EXIT
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X${display#:} ]] && break; sleep 0.1; done
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
    sleep 0.1
  done
fi
