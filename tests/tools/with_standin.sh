#!/usr/bin/env bash
# Runs a command with the environment of a running stand-in fixture:
#   with_standin.sh STATE_FILE command args...
# exports STANDIN_PORT, STANDIN_CONN, STANDIN_SA_PASSWORD, STANDIN_LOG (see standin_fixture.sh).
set -euo pipefail
state=$1; shift
if [ ! -f "$state" ]; then
  echo "with_standin.sh: no running stand-in ($state missing; did the fixture setup fail?)" >&2
  exit 1
fi
source "$state"
export STANDIN_PORT STANDIN_PID STANDIN_CONN STANDIN_SA_PASSWORD STANDIN_LOG
exec "$@"
