#!/usr/bin/env bash
# CTest fixture for a group of tests that share one stand-in server.
#   standin_fixture.sh start STATE_FILE SERVER_BIN [sqlstandin options...]
#   standin_fixture.sh stop  STATE_FILE
# start launches the server on a free loopback port and writes STATE_FILE, a shell
# fragment with STANDIN_PORT, STANDIN_PID, STANDIN_CONN, STANDIN_SA_PASSWORD and
# STANDIN_LOG; with_standin.sh reads it. stop ends that server.
set -euo pipefail
cmd=$1 state=$2
shift 2
case "$cmd" in
  start)
    bin=$1; shift
    mkdir -p "$(dirname "$state")"
    export STANDIN_BIN=$bin STANDIN_LOG="$state.log"
    rm -f "$STANDIN_LOG"
    source "$(dirname "$0")/standin_env.sh"
    standin_start "$@"
    trap - EXIT          # the server outlives this script; stop ends it
    {
      printf 'STANDIN_PORT=%q\nSTANDIN_PID=%q\nSTANDIN_CONN=%q\n' "$STANDIN_PORT" "$STANDIN_PID" "$STANDIN_CONN"
      printf 'STANDIN_SA_PASSWORD=%q\nSTANDIN_LOG=%q\n' "$STANDIN_SA_PASSWORD" "$STANDIN_LOG"
    } >"$state"
    echo "stand-in $bin on port $STANDIN_PORT (pid $STANDIN_PID), log $STANDIN_LOG"
    ;;
  stop)
    [ -f "$state" ] || exit 0
    source "$state"
    if kill -0 "$STANDIN_PID" 2>/dev/null; then
      kill "$STANDIN_PID"
      for _ in $(seq 1 100); do kill -0 "$STANDIN_PID" 2>/dev/null || break; sleep 0.05; done
      if kill -0 "$STANDIN_PID" 2>/dev/null; then
        echo "stand-in did not stop on SIGTERM; killing it" >&2
        kill -9 "$STANDIN_PID"
        exit 1
      fi
    else
      echo "stand-in (pid $STANDIN_PID) was not running at cleanup: it crashed or was killed" >&2
      tail -20 "$STANDIN_LOG" >&2 || true
      exit 1
    fi
    rm -f "$state"
    ;;
  *)
    echo "usage: $0 start|stop STATE_FILE ..." >&2
    exit 2
    ;;
esac
