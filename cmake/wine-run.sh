#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine, headless.
#
#   cmake/wine-run.sh STATE_DIR PROGRAM.exe [ARGUMENTS...]
#   cmake/wine-run.sh STATE_DIR --stop     ends this namespace's wine server
#
# STATE_DIR (inside the build folder) keeps wine's configuration: a template
# made once by wineboot, and one copy of it for each network namespace that a
# program runs in. The copy per namespace matters: wine opens sockets inside
# its server process, and every program of one configuration shares that
# server, so a server started in another namespace would send this program's
# datagrams from there. Copies are hard links, so a new one is made quickly.
# The exit code is the program's.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 STATE_DIR PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
state_dir=$1
shift

find_tool() {
  local candidate
  for candidate in "$@"; do
    if [ -x "$candidate" ]; then
      echo "$candidate"
      return
    fi
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return
    fi
  done
  echo "wine-run.sh: none of $* found (install wine64)" >&2
  exit 127
}
wine=$(find_tool /usr/lib/wine/wine64 wine64 wine)
wineserver=$(find_tool /usr/lib/wine/wineserver wineserver)

unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
# No Mono or Gecko (their set-up would try to download them), no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

mkdir -p "$state_dir"
state_dir=$(cd "$state_dir" && pwd)
template="$state_dir/template"
network=$(stat -L -c %i /proc/self/ns/net)
export WINEPREFIX="$state_dir/net-$network"

# A server lingers for a while after its last program; a test harness stops
# it before it removes the namespace.
if [ "$1" = --stop ]; then
  if [ -d "$WINEPREFIX" ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  exit 0
fi

# One run at a time prepares; parallel runs wait here until it is done.
exec {lock}>"$state_dir/.lock"
flock "$lock"
if [ ! -e "$WINEPREFIX/.ready" ]; then
  if [ ! -e "$template/.ready" ]; then
    rm -rf "$template"
    if ! WINEPREFIX="$template" "$wine" wineboot -i >"$state_dir/wineboot.log" 2>&1 {lock}>&-; then
      cat "$state_dir/wineboot.log" >&2
      exit 1
    fi
    # Wait for the template's server to write the registry and end.
    WINEPREFIX="$template" "$wineserver" -w {lock}>&-
    touch "$template/.ready"
  fi
  rm -rf "$WINEPREFIX" "$WINEPREFIX.part"
  cp -al "$template" "$WINEPREFIX.part"
  mv "$WINEPREFIX.part" "$WINEPREFIX"
fi
# Start the server, kept for 10 s after its last program so that a series of
# runs shares it, and its system processes, unless they are running already.
# Their output is detached from ours: they outlive this program, and whoever
# reads our output to its end would wait for them.
# (Nothing started here may inherit the lock, or it would hold it.)
if "$wineserver" -p10 </dev/null >/dev/null 2>&1 {lock}>&-; then
  "$wine" wineboot </dev/null >/dev/null 2>&1 {lock}>&- || true
fi
exec {lock}>&-

exec "$wine" "$@"
