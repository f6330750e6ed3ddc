# Source this file to start the SQL Server stand-in for a test and get a connection string.
#
#   source tests/tools/standin_env.sh
#   standin_start [--seed FILE]      # starts sqlstandin --port 0, waits for its ready line
#   isql -k "$STANDIN_CONN" ...      # or any ODBC client; also STANDIN_PORT, STANDIN_SA_PASSWORD
#   standin_stop                     # also runs at shell exit
#
# Settings (environment): STANDIN_BIN (path of sqlstandin; default: the first of
# $STANDIN_BUILD_DIR, build/ under the repository that has tools/standin/sqlstandin),
# STANDIN_SA_PASSWORD (default: a test constant), STANDIN_LOG (server log file).

STANDIN_SA_PASSWORD=${STANDIN_SA_PASSWORD:-StandIn_Test_Pw1}

standin__root() { (cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd); }

standin__find_bin() {
  if [ -n "${STANDIN_BIN:-}" ]; then echo "$STANDIN_BIN"; return; fi
  local root; root=$(standin__root)
  local d
  for d in "${STANDIN_BUILD_DIR:-}" "${VX_BUILD_DIR:-}" "$root/build"; do
    [ -n "$d" ] && [ -x "$d/tools/standin/sqlstandin" ] && { echo "$d/tools/standin/sqlstandin"; return; }
  done
  echo "standin_env.sh: sqlstandin not found; build it or set STANDIN_BIN" >&2
  return 1
}

# standin_conn_string PORT [USER PASSWORD [DATABASE]]
standin_conn_string() {
  local port=$1 user=${2:-sa} pw=${3:-$STANDIN_SA_PASSWORD} db=${4:-master}
  echo "Driver=FreeTDS;Server=127.0.0.1;Port=$port;UID=$user;PWD=$pw;Database=$db;TDS_Version=7.4;ClientCharset=UTF-8"
}

standin_start() {
  local bin; bin=$(standin__find_bin) || return 1
  STANDIN_LOG=${STANDIN_LOG:-$(mktemp "${TMPDIR:-/tmp}/standin.XXXXXX.log")}
  "$bin" --port 0 --sa-password "$STANDIN_SA_PASSWORD" "$@" </dev/null >"$STANDIN_LOG" 2>&1 &
  STANDIN_PID=$!
  local i
  for i in $(seq 1 200); do
    STANDIN_PORT=$(sed -n 's/^sqlstandin ready on .* port \([0-9][0-9]*\)$/\1/p' "$STANDIN_LOG" | head -1)
    [ -n "$STANDIN_PORT" ] && break
    if ! kill -0 "$STANDIN_PID" 2>/dev/null; then
      echo "standin_env.sh: sqlstandin exited before it was ready:" >&2
      cat "$STANDIN_LOG" >&2
      return 1
    fi
    sleep 0.05
  done
  if [ -z "$STANDIN_PORT" ]; then
    echo "standin_env.sh: no ready line from sqlstandin in 10 s" >&2
    standin_stop
    return 1
  fi
  STANDIN_CONN=$(standin_conn_string "$STANDIN_PORT")
  export STANDIN_PORT STANDIN_PID STANDIN_CONN STANDIN_SA_PASSWORD STANDIN_LOG
  trap standin_stop EXIT
}

standin_stop() {
  if [ -n "${STANDIN_PID:-}" ] && kill -0 "$STANDIN_PID" 2>/dev/null; then
    kill "$STANDIN_PID" 2>/dev/null
    local i
    for i in $(seq 1 100); do kill -0 "$STANDIN_PID" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$STANDIN_PID" 2>/dev/null
    wait "$STANDIN_PID" 2>/dev/null
  fi
  STANDIN_PID=
}
