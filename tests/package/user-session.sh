#!/usr/bin/env bash
# The user's side of package-test.sh, run as a new ordinary user inside a
# session bus of its own:
#   user-session.sh STEPS FILES WORK
# FILES holds the packages and the accessibility driver; WORK is the user's
# scratch folder, which receives the install root. Starts Xvfb with openbox
# and trayer, installs first.deb into WORK/root, and starts the menu entry's
# command, the launcher, as a user does: the private copy
# ~/.Driftvale/Driftvale.app is made from the package and the wizard's
# welcome page shows. Then each of the comma-separated STEPS:
#   stop         the copy's "package/start-stop stop" ends the client
#   journey      the first run's journey through the wizard's windows
#                (first-run-journey.py) to a synced ~/Driftvale
#   link         a test server's share linked as the wizard would, and
#                synced by the restarted client's daemon (an upgrade after
#                it must go on syncing without fetching anything again)
#   upgrade      next.deb (a later build) over the root; the next start
#                stops the running client, replaces the copy, keeps the
#                user's data and starts the new client
#   rollback     cut.deb (a later build whose client package is cut short)
#                over the root; the next start puts the old copy back whole
#                and it runs again
set -euo pipefail

steps=$1
files=$2
work=$3
user_root=$HOME/.Driftvale
app=$user_root/Driftvale.app
pids=()

fail() {
  echo "user-session: $*" >&2
  for log in "$user_root"/log/*.log "$work"/*.out "$work"/*.err; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Runs the command until it succeeds, for up to SECONDS.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

finish() {
  [ -x "$app/package/start-stop" ] && "$app/package/start-stop" stop || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap finish EXIT

# The display: Xvfb says its number once it listens.
Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 -dpi 96 >"$work/display" 2>"$work/xvfb.out" &
pids+=($!)
wait_for 30 grep -q '^[0-9]' "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
openbox --sm-disable >"$work/openbox.out" 2>&1 &
pids+=($!)
wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  fail "openbox did not take the display"
trayer >"$work/trayer.out" 2>&1 &
pids+=($!)
# The session bus starts the accessibility bus on demand, in the session's
# activation environment: without this display and a runtime folder there
# (a login would give both), the programs' bridge found no bus to join
# ("Not connected to D-Bus server") and the driver saw no window.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_XCB_GL_INTEGRATION=none QT_FONT_DPI=96
driver() {
  /usr/bin/python3 "$files/atspi-driver.py" "$@"
}
driver ready

# Into the scratch root, or with DV_SYSTEM_INSTALL set, by the caller into
# the system: it is asked through a request file and says how it went.
root=$work/root
[ -z "${DV_SYSTEM_INSTALL:-}" ] || root=
install_package() {
  if [ -z "$root" ]; then
    echo "$1" >"$work/install.request.tmp"
    mv "$work/install.request.tmp" "$work/install.request"
    wait_for 600 test -e "$work/install.done" || fail "$1 was not installed in time"
    [ "$(cat "$work/install.done")" = 0 ] || fail "installing $1 failed"
    rm "$work/install.done"
  else
    dpkg-deb -x "$files/$1" "$root"
  fi
}

# The menu entry's command, with the scratch root in place of /opt.
start_from_menu() {
  local command
  command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/quillmar-driftvale.desktop")
  command=${command/#\/opt\/Quillmar\/Driftvale/$root/opt/Quillmar/Driftvale}
  # The launcher ends once the start script has started the client.
  timeout 120 $command >>"$work/launcher.out" 2>&1 || fail "the launcher failed ($command)"
}

build_of() {
  sed -n 's/^build_version=//p' "$1"
}

# The pid "ui.pid" names once the client runs this copy's program.
client_pid() {
  local pid
  pid=$(sed -n 's/^pid="\{0,1\}\([0-9]*\)"\{0,1\}$/\1/p' "$user_root/ui.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$app/bin/driftvale-ui")" ] && echo "$pid"
}

welcome_page() {
  driver texts 'Driftvale Backup' 'Backup and Sync' 'Keep your data safe and synced at all times' 'Start Now'
}

running_other_than() {
  local pid
  pid=$(client_pid) && [ "$pid" != "$1" ]
}

# Each step begins with the client of the step before running.
linked=
sync=$HOME/Sync
journal=$work/journal
requests=$work/requests.log
faults=$work/faults

# The server linked as the wizard would (the test server and the test
# client of the build, DV_TESTSERVER and DV_TESTCLIENT), its share "docs"
# synced into ~/Sync by the daemon the restarted client starts.
step_link() {
  "$app/package/start-stop" stop
  cat >"$journal" <<'JOURNAL'
{"account": {"name": "alice", "password": "pa55-w0rd", "uid": 1026, "gid": 100, "is_admin": 1}}
{"view_id": 9, "share": {"name": "docs", "node_id": 90, "privilege": {"alice": "read-write"}, "is_mounted": 1, "version": 3}}
{"view_id": 9, "user": {"is_admin": true, "uid": 1026, "group": [100]}}
{"view_id": 9, "change": {"path": "/a.txt", "content": "one"}}
{"view_id": 9, "change": {"path": "/sub", "is_dir": 1}}
{"view_id": 9, "change": {"path": "/sub/inner.txt", "content": "inner"}}
JOURNAL
  start_server
  "$DV_TESTCLIENT" link --root "$user_root" --server-name "127.0.0.1:$port" --user alice \
    --password-file "$work/password" --share docs --sync-folder "$sync" --allow-untrust --accept-presented \
    >"$work/link.out" 2>&1 || fail "linking the server failed: $(cat "$work/link.out")"
  start_from_menu
  wait_for 120 synced a.txt one || fail "the share was not synced"
  wait_for 120 synced sub/inner.txt inner || fail "the share's sub-folder was not synced"
  linked=1
}

# The build's test server on the journal, its port in $port and alice's
# password in a file.
start_server() {
  touch "$faults"
  "$DV_TESTSERVER" --port 0 --changes "$journal" --store "$work/store" --request-log "$requests" --script "$faults" \
    >"$work/server.out" 2>"$work/server.err" &
  pids+=($!)
  wait_for 30 grep -q "listening on" "$work/server.out" || fail "the test server did not start"
  port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/server.out")
  echo pa55-w0rd >"$work/password"
}

# A person's first run from the welcome page on, through the windows
# (first-run-journey.py): quick setup pairs the share "home" with
# ~/Driftvale, and the server's file arrives there. A large file sent
# slowly keeps the first download going long enough for the journey to see
# the tray syncing.
step_journey() {
  head -c $((10 << 20)) /dev/zero | tr '\0' f >"$work/holiday.mp4"
  cat >"$journal" <<JOURNAL
{"account": {"name": "alice", "password": "pa55-w0rd", "uid": 1026, "gid": 100, "is_admin": 1}}
{"view_id": 9, "share": {"name": "home", "privilege": {"alice": "read-write"}, "is_mounted": 1}}
{"view_id": 9, "user": {"is_admin": true, "uid": 1026, "group": [100]}}
{"view_id": 9, "change": {"path": "/notes.txt", "content": "from the server"}}
{"view_id": 9, "change": {"path": "/films", "is_dir": 1}}
{"view_id": 9, "change": {"path": "/films/holiday.mp4", "content_file": "$work/holiday.mp4"}}
JOURNAL
  echo "path=/films/holiday.mp4 pace_ms=1000" >"$faults"
  start_server
  /usr/bin/python3 "$files/first-run-journey.py" --address "127.0.0.1:$port" --user alice \
    --password-file "$work/password" >"$work/journey.out" 2>&1 || fail "the first run's journey did not get through"
  wait_for 120 test "$(cat "$HOME/Driftvale/notes.txt" 2>/dev/null)" = "from the server" ||
    fail "the server's file did not arrive in ~/Driftvale"
}

synced() {
  [ "$(cat "$sync/$1" 2>/dev/null)" = "$2" ]
}

# The paths the server sent down from line FROM of its request log on.
downloads_since() {
  tail -n +"$1" "$requests" | grep -E ' name=(resume_)?download ' | grep -o '"path": "[^"]*"' | sort -u
}

step_stop() {
  "$app/package/start-stop" stop
  ! kill -0 "$pid" 2>/dev/null || fail "stop left the client running"
  [ ! -e "$user_root/ui.pid" ] || fail "the stopped client left ui.pid"
}

step_upgrade() {
  echo kept >"$user_root/data/kept-by-the-upgrade"
  lines_before=$(($( [ -f "$requests" ] && wc -l <"$requests" || echo 0) + 1))
  install_package next.deb
  start_from_menu
  ! kill -0 "$pid" 2>/dev/null || fail "the old client still runs"
  [ "$(build_of "$app/INFO")" = $((first_build + 1)) ] || fail "the private copy was not upgraded"
  wait_for 60 running_other_than "$pid" || fail "no new client runs"
  [ "$(cat "$user_root/data/kept-by-the-upgrade")" = kept ] || fail "the user's data went"
  [ -z "$(ls -d "$app"_tmp* 2>/dev/null)" ] || fail "the backup stayed: $(ls -d "$app"_tmp*)"
  if [ -z "$linked" ]; then
    welcome_page || fail "no welcome page after the upgrade"
    return
  fi
  # The task goes on from where it was: a new file comes down, and nothing
  # that was there already is fetched again.
  echo '{"view_id": 9, "change": {"path": "/b.txt", "content": "two"}}' >>"$journal"
  wait_for 120 synced b.txt two || fail "the task did not go on syncing after the upgrade"
  [ "$(downloads_since "$lines_before")" = '"path": "/b.txt"' ] ||
    fail "after the upgrade the server sent: $(downloads_since "$lines_before")"
}

step_rollback() {
  local before
  before=$(cd "$app" && find . -type f -exec md5sum {} + | sort)
  install_package cut.deb
  start_from_menu
  grep -q "Failed to extract package, rollback to old installation" "$user_root/log/launcher.log" ||
    fail "the cut package was not refused"
  [ "$(cd "$app" && find . -type f -exec md5sum {} + | sort)" = "$before" ] ||
    fail "the old copy did not come back whole"
  [ -z "$(ls -d "$app"_tmp* 2>/dev/null)" ] || fail "the backup stayed: $(ls -d "$app"_tmp*)"
  wait_for 60 running_other_than "$pid" || fail "the old copy does not run again"
  welcome_page || fail "no welcome page after the failed upgrade"
}

install_package first.deb
start_from_menu
first_build=$(build_of "$root/opt/Quillmar/Driftvale/INFO")
[ "$(build_of "$app/INFO")" = "$first_build" ] || fail "the private copy is not build $first_build"
[ -x "$app/bin/driftvale-ui" ] || fail "the private copy has no client"
wait_for 60 client_pid >/dev/null || fail "no client runs the private copy"
welcome_page || fail "no welcome page"
for step in ${steps//,/ }; do
  pid=$(client_pid) || fail "no client runs before the step $step"
  "step_$step"
done
echo "user-session: $steps passed"
