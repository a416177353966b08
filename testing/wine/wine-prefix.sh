#!/bin/sh
# The build's own wine prefix and the one wine server that the Windows test run shares.
#   wine-prefix.sh init    create the prefix when it is missing
#   wine-prefix.sh start   init, then leave a persistent server running, detached from all output
#   wine-prefix.sh stop    end that server
# WINEPREFIX names the prefix; KIT_WINE and KIT_WINESERVER the programs (default: from PATH).
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the build's wine prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
wine="${KIT_WINE:-wine}"
server="${KIT_WINESERVER:-wineserver}"

init() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # The first run of a prefix reports its creation on stderr; that is not a failure.
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    # The registry reaches the disk only when the server that wrote it ends.
    "$server" -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-prefix.sh: could not create $WINEPREFIX" >&2
      exit 1
    fi
  fi
}

case "${1:-}" in
  init)
    init
    ;;
  start)
    init
    # A server left over from the build, or from a run that was cut short, would refuse a new one.
    "$server" -k </dev/null >/dev/null 2>&1 || true
    "$server" -w
    # Detached from every stream: a server holding the test runner's pipes would keep it waiting.
    # Without -f the server puts itself in the background once it accepts clients.
    setsid "$server" -p </dev/null >/dev/null 2>&1
    # The first program of a session starts wine's own services, which outlive it holding its
    # streams: start them here, detached, rather than inside a test whose pipes CTest reads.
    setsid "$wine" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: wine-prefix.sh init|start|stop" >&2
    exit 2
    ;;
esac
