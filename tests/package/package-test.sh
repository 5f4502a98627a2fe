#!/usr/bin/env bash
# The Debian package as a user meets it, run by ctest (tests/package):
#   package-test.sh BUILD deb          makes the .deb (scripts/package) and
#                                      two later ones from it: the next build,
#                                      and the next build with its client
#                                      package cut short
#   package-test.sh BUILD contents     what the .deb holds and says
#   package-test.sh BUILD first-start  \
#   package-test.sh BUILD upgrade       } as a new ordinary user: the .deb
#   package-test.sh BUILD rollback     |  unpacked into a scratch root, the
#   package-test.sh BUILD journey      /
#                                      menu entry's command started under
#                                      Xvfb + openbox + trayer and a session
#                                      bus (user-session.sh says what each
#                                      checks)
#   package-test.sh BUILD system       the cut package, the next one and a
#                                      stop, installed by apt-get into this
#                                      machine, then apt-get remove: the
#                                      user's ~/.Driftvale stays (skipped
#                                      when driftvale is installed here)
# Exits 0 when all holds, 77 when this machine cannot run it (not root, or
# a program missing), 1 otherwise, saying why.
set -euo pipefail

build=$(realpath "$1")
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
debs=$build/tests/package/debs

fail() {
  echo "package-test: $*" >&2
  exit 1
}

skip() {
  echo "package-test: skipped: $*" >&2
  exit 77
}

# The same package with a later build number in both INFO files and in its
# version; with "cut", its client package loses its second half.
later_package() {
  local from=$1 to=$2 cut=$3 work
  work=$(mktemp -d)
  dpkg-deb -R "$from" "$work/deb"
  local root=$work/deb/opt/Quillmar/Driftvale
  local build_number next
  build_number=$(sed -n 's/^build_version=//p' "$root/INFO")
  next=$((build_number + 1))
  sed -i "s/^build_version=.*/build_version=$next/" "$root/INFO"
  sed -i "s/^\(Version: .*\.\)$build_number\$/\1$next/" "$work/deb/DEBIAN/control"
  mkdir "$work/app"
  bsdtar -xf "$root/package/driftvale.qpk" -C "$work/app"
  cp "$root/INFO" "$work/app/INFO"
  (cd "$work/app" && bsdtar --zstd -cf "$root/package/driftvale.qpk" INFO $(ls | grep -vx INFO))
  if [ "$cut" = cut ]; then
    truncate -s $(($(stat -c %s "$root/package/driftvale.qpk") / 2)) "$root/package/driftvale.qpk"
  fi
  (cd "$work/deb" && find opt usr -type f -exec md5sum {} + >DEBIAN/md5sums)
  dpkg-deb -Zgzip -z1 --root-owner-group -b "$work/deb" "$to" >/dev/null
  rm -rf "$work"
}

make_debs() {
  rm -rf "$debs"
  mkdir -p "$debs"
  local deb
  deb=$(DV_BUILD_DIR=$build "$source/scripts/package" "$debs/first" 2>"$debs/package.log") ||
    fail "scripts/package failed: $(cat "$debs/package.log")"
  ln -s "$deb" "$debs/first.deb"
  later_package "$deb" "$debs/next.deb" whole
  later_package "$deb" "$debs/cut.deb" cut
}

check_contents() {
  local deb=$debs/first.deb listing
  listing=$(dpkg-deb --contents "$deb")
  for path in ./opt/Quillmar/Driftvale/bin/launcher ./opt/Quillmar/Driftvale/INFO \
      ./opt/Quillmar/Driftvale/package/driftvale.qpk ./opt/Quillmar/Driftvale/icon-overlay/INFO \
      ./opt/Quillmar/Driftvale/quillmar-driftvale-autostart \
      ./opt/Quillmar/Driftvale/lib/plugins/platforms/libqxcb.so ./opt/Quillmar/Driftvale/images/ico_72_driftvale.png \
      ".$(pkg-config --variable=extensiondir libnautilus-extension-4)/libnautilus-driftvale-extension.so" \
      ./usr/share/applications/quillmar-driftvale.desktop \
      ./usr/share/icons/hicolor/72x72/apps/quillmar-driftvale.png; do
    grep -q " ${path//./\\.}\$" <<<"$listing" || fail "the .deb lacks $path"
  done
  ! grep -q "Driftvale.app" <<<"$listing" || fail "the private copy's files lie in the root: $listing"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for dependency in libqt5widgets5 libarchive13 libnautilus-extension4 libudt0 libsqlite3-0; do
    grep -q "\b$dependency\b" <<<"$depends" || fail "Depends lacks $dependency: $depends"
  done

  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  dpkg-deb -x "$deb" "$work"
  local root=$work/opt/Quillmar/Driftvale
  desktop-file-validate "$work/usr/share/applications/quillmar-driftvale.desktop" || fail "the menu entry is invalid"
  cp "$root/quillmar-driftvale-autostart" "$work/autostart.desktop"
  desktop-file-validate "$work/autostart.desktop" || fail "the autostart entry is invalid"
  grep -qx "Exec=/opt/Quillmar/Driftvale/bin/launcher" "$work/usr/share/applications/quillmar-driftvale.desktop" ||
    fail "the menu entry starts no launcher"

  # The client package: INFO first, as the root's, then the programs and
  # the start script.
  local names
  names=$(bsdtar -tf "$root/package/driftvale.qpk")
  [ "$(head -n 1 <<<"$names")" = INFO ] || fail "the client package does not begin with INFO"
  for name in bin/driftvale-ui bin/driftvale-daemon bin/driftvale-connect bin/driftvale-updater \
      bin/order-handler package/start-stop conf/blacklist.filter help/help_enu.html \
      icon-overlay/8/lib/emblem-plugin.so images/ico_288_driftvale.png lib/plugins/imageformats/libqjpeg.so; do
    grep -qx "$name" <<<"$names" || fail "the client package lacks $name"
  done
  mkdir "$work/app"
  bsdtar -xf "$root/package/driftvale.qpk" -C "$work/app"
  cmp "$root/INFO" "$work/app/INFO" || fail "the two INFO files differ"
  grep -qx "build_version=[1-9][0-9]*" "$root/INFO" || fail "INFO has no build number"
  grep -qx "installer=deb" "$root/INFO" || fail "INFO names no installer"

  # Anything but start or stop: the usage line and 2.
  local status said
  for arguments in "" "restart" "start stop"; do
    status=0
    said=$("$work/app/package/start-stop" $arguments 2>&1) || status=$?
    [ "$status" = 2 ] && grep -q "^usage: .*start-stop start|stop" <<<"$said" ||
      fail "start-stop '$arguments' ended with $status: $said"
  done
  # Stop with no client running, and with a pid file naming a process that
  # is not this copy's client: nothing is signalled, and it ends with 0.
  mkdir -p "$work/user/Driftvale.app"
  cp -r "$work/app/." "$work/user/Driftvale.app"
  sleep 300 &
  local other=$!
  printf 'pid="%s"\n' "$other" >"$work/user/ui.pid"
  "$work/user/Driftvale.app/package/start-stop" stop || fail "stop with a stale pid file failed"
  kill -0 "$other" 2>/dev/null || fail "stop signalled a process that is not the client"
  kill "$other"
  # A client that ignores SIGTERM (sleep playing the copy's client) is
  # killed once the five polls have passed.
  cp "$(command -v sleep)" "$work/user/Driftvale.app/bin/driftvale-ui"
  (trap '' TERM && exec "$work/user/Driftvale.app/bin/driftvale-ui" 300) &
  local deaf=$!
  wait_for_exe "$deaf" "$work/user/Driftvale.app/bin/driftvale-ui"
  printf 'pid="%s"\n' "$deaf" >"$work/user/ui.pid"
  "$work/user/Driftvale.app/package/start-stop" stop || fail "stop of a client ignoring SIGTERM failed"
  local status=0
  wait "$deaf" || status=$?
  [ "$status" = $((128 + 9)) ] || fail "the client ignoring SIGTERM ended with $status, not by SIGKILL"
}

# Waits until the process runs the program (a forked shell becomes it).
wait_for_exe() {
  local deadline=$((SECONDS + 30))
  until [ "$(readlink "/proc/$1/exe")" = "$(readlink -f "$2")" ]; do
    ((SECONDS < deadline)) || fail "process $1 does not run $2"
    sleep 0.05
  done
}

# A new ordinary user, known only to the session run for it: its lines in
# private copies of /etc/passwd and /etc/group, bound over the real ones in
# a mount namespace of the session's own. The machine's user database is
# never written, so nothing is left behind, and tests that bind a passwd of
# their own in their namespaces (a rename of the real file, as useradd
# makes, would drop their mount) go on undisturbed. Its home and a folder
# of files it may read lie in one scratch folder.
make_user() {
  [ "$(id -u)" = 0 ] || skip "needs root to make a user"
  for program in unshare setpriv Xvfb openbox trayer dbus-run-session xprop bsdtar; do
    command -v "$program" >/dev/null || skip "$program is not installed"
  done
  /usr/bin/python3 -c "import pyatspi" 2>/dev/null || skip "python3-pyatspi is not installed"
  [ -f "$debs/first.deb" ] || fail "no package: the test package_deb makes it"

  user="dvpkg$$"
  # An id nobody on this machine has, one for each run of the script.
  uid=$((200000 + $$ % 100000))
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 100000)); done
  work=$(mktemp -d /tmp/dv-package-test.XXXXXX)
  chmod 755 "$work"
  trap cleanup EXIT
  home=$work/home
  install -d -m 700 -o "$uid" -g "$uid" "$home"
  { cat /etc/passwd && echo "$user:x:$uid:$uid:package test:$home:/bin/bash"; } >"$work/passwd"
  { cat /etc/group && echo "$user:x:$uid:"; } >"$work/group"
  cp "$debs/first.deb" "$debs/next.deb" "$debs/cut.deb" "$here/user-session.sh" \
    "$source/tests/support/atspi-driver.py" "$work/"
  chmod -R a+rX "$work"
  install -d -o "$uid" -g "$uid" "$work/session"
}

cleanup() {
  # Whatever the user's session left (a client that outlived it): only
  # processes of the id made here.
  if [ -n "${uid:-}" ]; then
    pkill -KILL -U "$uid" 2>/dev/null || true
    for _ in $(seq 100); do pgrep -U "$uid" >/dev/null || break; sleep 0.1; done
  fi
  if [ -n "${installed:-}" ] && dpkg -s driftvale >/dev/null 2>&1; then
    apt-get remove -y -q driftvale >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}

user_session() {
  unshare --mount --propagation private -- /bin/bash -c '
    mount --bind "$1/passwd" /etc/passwd && mount --bind "$1/group" /etc/group || exit 1
    shift
    exec "$@"' - "$work" \
    setpriv --reuid="$uid" --regid="$uid" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@" \
    dbus-run-session -- bash "$work/user-session.sh" "$steps" "$work" "$work/session"
}

# The same steps with the packages installed into the system by apt-get,
# as the user's session asks, then removed: every user's ~/.Driftvale
# stays as it was.
run_system() {
  dpkg -s driftvale >/dev/null 2>&1 && skip "driftvale is installed on this machine"
  [ ! -e /opt/Quillmar/Driftvale ] || skip "/opt/Quillmar/Driftvale exists on this machine"
  command -v apt-get >/dev/null || skip "apt-get is not installed"
  make_user
  installed=1
  user_session DV_SYSTEM_INSTALL=1 &
  local session=$! status=0
  while kill -0 "$session" 2>/dev/null; do
    if [ -e "$work/session/install.request" ]; then
      local deb
      deb=$(cat "$work/session/install.request")
      rm "$work/session/install.request"
      local result=0
      # The cut package has the next build's version: the whole one goes
      # over it again.
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$work/$deb" >"$work/apt.log" 2>&1 ||
        result=$?
      [ "$result" = 0 ] || cat "$work/apt.log" >&2
      echo "$result" >"$work/session/install.tmp"
      mv "$work/session/install.tmp" "$work/session/install.done"
    fi
    sleep 0.2
  done
  wait "$session" || status=$?
  [ "$status" = 0 ] || fail "the user's session failed"
  local before
  before=$(cd "$home/.Driftvale" && find . -type f ! -path ./log/\* -exec md5sum {} + | sort)
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q driftvale >"$work/apt.log" 2>&1 ||
    fail "apt-get remove failed: $(cat "$work/apt.log")"
  [ ! -e /opt/Quillmar/Driftvale/bin/launcher ] || fail "the launcher stayed"
  [ ! -e /usr/share/applications/quillmar-driftvale.desktop ] || fail "the menu entry stayed"
  [ "$(cd "$home/.Driftvale" && find . -type f ! -path ./log/\* -exec md5sum {} + | sort)" = "$before" ] ||
    fail "removing the package changed ~/.Driftvale"
  [ -x "$home/.Driftvale/Driftvale.app/bin/driftvale-ui" ] || fail "removing the package took the private copy"
}

case "$mode" in
deb) make_debs ;;
contents) check_contents ;;
first-start)
  steps=stop
  make_user
  user_session
  ;;
upgrade)
  steps=link,upgrade
  make_user
  user_session DV_TESTSERVER="$build/testserver/driftvale-testserver" \
    DV_TESTCLIENT="$build/testclient/driftvale-testclient"
  ;;
journey)
  steps=journey
  make_user
  cp "$source/tests/support/first-run-journey.py" "$work/"
  user_session DV_TESTSERVER="$build/testserver/driftvale-testserver"
  ;;
rollback)
  steps=$mode
  make_user
  user_session
  ;;
system)
  steps=rollback,upgrade,stop
  run_system
  ;;
*)
  echo "usage: $0 BUILD deb|contents|first-start|upgrade|rollback|journey|system" >&2
  exit 2
  ;;
esac
