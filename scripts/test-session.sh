# Sourced by the test command: a virtual display, a D-Bus session and a Secret Service
# with a throwaway keyring, each started once and stopped by pid when the shell exits.
if [[ -z "${CUBREL_SESSION_UP:-}" ]]; then
  export CUBREL_SESSION_UP=1
  cubrel_session_dir=$(mktemp -d /tmp/cubrel-session.XXXXXX)
  export XDG_RUNTIME_DIR=$cubrel_session_dir/run
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  # Xvfb picks a free display itself and writes its number once it accepts clients. It never
  # resets: a reset, as the last client leaves, drops a client still connecting (parallel
  # tests come and go).
  mkfifo "$cubrel_session_dir/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$cubrel_session_dir/display" >/dev/null 2>&1 &
  cubrel_xvfb_pid=$!
  # A script that sets an EXIT trap of its own calls cubrel_session_stop from it.
  cubrel_session_stop() {
    kill $cubrel_xvfb_pid ${cubrel_keyring_pid:-} ${DBUS_SESSION_BUS_PID:-} 2>/dev/null
    rm -rf "$cubrel_session_dir"
  }
  trap cubrel_session_stop EXIT
  read -r -t 120 cubrel_display <"$cubrel_session_dir/display" || true
  if [[ -z "${cubrel_display:-}" ]]; then
    echo "test session: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$cubrel_display
  eval "$(dbus-launch --sh-syntax)"
  # The keyring lives in the session folder, so every run starts from a new, unlocked one.
  echo -n "cubrel-test-keyring" |
    XDG_DATA_HOME=$cubrel_session_dir/data gnome-keyring-daemon --foreground --unlock \
      --components=secrets >/dev/null 2>&1 &
  cubrel_keyring_pid=$!
  cubrel_secrets_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q true
  }
  for _ in $(seq 1200); do
    cubrel_secrets_up && break
    kill -0 $cubrel_keyring_pid 2>/dev/null || break
    sleep 0.1
  done
  if ! cubrel_secrets_up; then
    echo "test session: the Secret Service did not start" >&2
    return 1
  fi
fi
