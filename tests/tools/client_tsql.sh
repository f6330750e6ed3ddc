#!/usr/bin/env bash
# FreeTDS tsql against a running stand-in (STANDIN_PORT, STANDIN_SA_PASSWORD):
# log in, run a query, receive a PRINT and an error, fail a wrong password, log in
# with encryption required (TLS inside PRELOGIN), and abandon a long statement. tsql cannot cancel: on its query timeout it closes its
# connection, so the check is that the stand-in stops the orphaned statement and
# keeps serving other sessions promptly.
set -uo pipefail
: "${STANDIN_PORT:?}" "${STANDIN_SA_PASSWORD:?}"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
tsql_run() {   # tsql_run PASSWORD  (SQL on stdin) -> $tmp/out, $tmp/err
  timeout 30 tsql -H 127.0.0.1 -p "$STANDIN_PORT" -U sa -P "$1" -D master -o q >"$tmp/out" 2>"$tmp/err"
}

printf "SELECT 1 AS one\ngo\nPRINT 'hello from tsql'\ngo\nRAISERROR('boom from tsql', 16, 1)\ngo\nSELECT 2 AS two\ngo\nexit\n" |
  tsql_run "$STANDIN_SA_PASSWORD"
echo "--- stdout"; cat "$tmp/out"; echo "--- stderr"; cat "$tmp/err"; echo "---"
check "query result" "grep -qx 'one' '$tmp/out' && grep -qx '1' '$tmp/out'"
check "PRINT message" "grep -q 'hello from tsql' '$tmp/err'"
check "error 50000 severity 16" "grep -q 'Msg 50000 (severity 16' '$tmp/err' && grep -q 'boom from tsql' '$tmp/err'"
check "session usable after the error" "grep -qx '2' '$tmp/out'"

printf "SELECT 1\ngo\nexit\n" | tsql_run "wrong-$STANDIN_SA_PASSWORD"
check "wrong password refused (18456)" "grep -q 'Msg 18456' '$tmp/err' && grep -q 'Login failed' '$tmp/err'"

cat >"$tmp/freetds.conf" <<CONF
[standin]
	host = 127.0.0.1
	port = $STANDIN_PORT
	tds version = 7.4
	timeout = 1
[standin_tls]
	host = 127.0.0.1
	port = $STANDIN_PORT
	tds version = 7.4
	encryption = require
CONF

printf "SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID\ngo\nexit\n" |
  FREETDSCONF="$tmp/freetds.conf" timeout 30 tsql -S standin_tls -U sa -P "$STANDIN_SA_PASSWORD" -o q >"$tmp/out" 2>"$tmp/err"
cat "$tmp/out" "$tmp/err"
check "encryption = require: the whole session over TLS" "grep -qx 'TRUE' '$tmp/out'"

# Long statement with a 1 s client timeout: tsql gives up and drops its connection.
start=$(date +%s)
printf "DECLARE @i int = 0; WHILE @i < 2000000000 SET @i = @i + 1\ngo\nexit\n" |
  FREETDSCONF="$tmp/freetds.conf" timeout 30 tsql -S standin -U sa -P "$STANDIN_SA_PASSWORD" -o q >"$tmp/out" 2>"$tmp/err"
took=$(( $(date +%s) - start ))
cat "$tmp/err"
check "tsql timed out the long statement (${took}s)" "grep -qi 'timed out' '$tmp/err' && [ $took -lt 10 ]"
printf "SELECT 3 AS three\ngo\nexit\n" | tsql_run "$STANDIN_SA_PASSWORD"
check "server keeps serving after the abandoned statement" "grep -qx '3' '$tmp/out'"

exit $fail
