#!/usr/bin/env bash
# unixODBC isql (FreeTDS ODBC driver) against a running stand-in (STANDIN_PORT,
# STANDIN_SA_PASSWORD): log in, run a query, receive a PRINT and an error, fail a
# wrong password, log in with Encryption=require (TLS inside PRELOGIN), and cancel a
# long statement by the driver's query timeout (the driver sends an attention and the
# session goes on).
set -uo pipefail
: "${STANDIN_PORT:?}" "${STANDIN_SA_PASSWORD:?}"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
conn="Driver=FreeTDS;Server=127.0.0.1;Port=$STANDIN_PORT;UID=sa;PWD=$STANDIN_SA_PASSWORD;Database=master;TDS_Version=7.4;ClientCharset=UTF-8"

printf "SELECT 1 AS one\nPRINT 'hello from isql'\nRAISERROR('boom from isql', 16, 1)\nSELECT 2 AS two\n" |
  timeout 30 isql -v -b -k "$conn" >"$tmp/out" 2>&1
cat "$tmp/out"; echo "---"
check "query result" "grep -q '| 1 ' '$tmp/out'"
check "PRINT message" "grep -q '\[01000\].*hello from isql' '$tmp/out'"
check "error message" "grep -q 'boom from isql' '$tmp/out'"
check "session usable after the error" "grep -q '| 2 ' '$tmp/out'"

echo "SELECT 1" | timeout 30 isql -v -b -k "${conn/PWD=/PWD=wrong-}" >"$tmp/out" 2>&1
cat "$tmp/out"; echo "---"
check "wrong password refused" "grep -q 'Login failed' '$tmp/out'"

echo "SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID" |
  timeout 30 isql -v -b -k "$conn;Encryption=require" >"$tmp/out" 2>&1
cat "$tmp/out"; echo "---"
check "Encryption=require: the whole session over TLS" "grep -q '| TRUE ' '$tmp/out'"

cat >"$tmp/freetds.conf" <<CONF
[standin]
	host = 127.0.0.1
	port = $STANDIN_PORT
	tds version = 7.4
	timeout = 2
	client charset = UTF-8
CONF
start=$(date +%s)
printf "DECLARE @i int = 0; WHILE @i < 2000000000 SET @i = @i + 1\nSELECT 3 AS three\n" |
  FREETDSCONF="$tmp/freetds.conf" timeout 30 isql -v -b -k "Driver=FreeTDS;Servername=standin;UID=sa;PWD=$STANDIN_SA_PASSWORD;Database=master" >"$tmp/out" 2>&1
took=$(( $(date +%s) - start ))
cat "$tmp/out"; echo "---"
check "long statement cancelled (${took}s)" "grep -q 'Timeout expired' '$tmp/out' && grep -q 'Operation was cancelled' '$tmp/out' && [ $took -lt 10 ]"
check "same session usable after the cancel" "grep -q '| 3 ' '$tmp/out'"
exit $fail
