// tedious against the SQL Server stand-in: log in, run a query, receive a PRINT and
// an error, cancel a long statement and keep using the connection, and fail a login
// with a wrong password. Reads STANDIN_PORT and STANDIN_SA_PASSWORD.
'use strict';
const { Connection, Request } = require('tedious');

const port = Number(process.env.STANDIN_PORT);
const password = process.env.STANDIN_SA_PASSWORD;
if (!port || !password) {
  console.error('STANDIN_PORT and STANDIN_SA_PASSWORD must be set');
  process.exit(2);
}

function config(pw) {
  return {
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName: 'sa', password: pw } },
    options: { port, database: 'master', encrypt: false, trustServerCertificate: true,
               connectTimeout: 10000, requestTimeout: 30000, cancelTimeout: 5000 },
  };
}

function connect(pw) {
  return new Promise((resolve, reject) => {
    const c = new Connection(config(pw));
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}

// Runs sql; resolves with { rows, infos, errors, err }.
function run(conn, sql, onRequest) {
  return new Promise((resolve) => {
    const out = { rows: [], infos: [], errors: [] };
    const onInfo = (m) => out.infos.push(m);
    const onError = (m) => out.errors.push(m);
    conn.on('infoMessage', onInfo);
    conn.on('errorMessage', onError);
    const req = new Request(sql, (err) => {
      conn.removeListener('infoMessage', onInfo);
      conn.removeListener('errorMessage', onError);
      out.err = err;
      resolve(out);
    });
    req.on('row', (cols) => out.rows.push(cols.map((c) => c.value)));
    conn.execSql(req);
    if (onRequest) onRequest(req);
  });
}

let failures = 0;
function check(cond, what) {
  console.log(`${cond ? 'ok  ' : 'FAIL'} ${what}`);
  if (!cond) failures++;
}

async function main() {
  const conn = await connect(password);
  check(true, 'login as sa');

  let r = await run(conn, 'SELECT 1 AS one');
  check(!r.err && r.rows.length === 1 && r.rows[0][0] === 1, `query returns 1 (${JSON.stringify(r.rows)} ${r.err || ''})`);

  r = await run(conn, "PRINT 'hello from tedious'");
  check(!r.err && r.infos.some((m) => m.message === 'hello from tedious'), `PRINT arrives as infoMessage (${r.infos.map((m) => m.message)})`);

  r = await run(conn, "RAISERROR('boom from tedious', 16, 1)");
  check(r.err && r.errors.some((m) => m.number === 50000 && m.message === 'boom from tedious'),
        `RAISERROR arrives as an error 50000 (${r.err && r.err.message})`);

  const started = Date.now();
  // A long statement any SQL Server runs: a loop of two billion steps.
  r = await run(conn, 'DECLARE @i int = 0; WHILE @i < 2000000000 SET @i = @i + 1', (req) => setTimeout(() => conn.cancel(), 500));
  const took = Date.now() - started;
  check(r.err && r.err.code === 'ECANCEL', `long statement cancelled (${r.err && r.err.code} after ${took} ms)`);
  check(took < 5000, 'the cancel was acknowledged promptly');

  r = await run(conn, 'SELECT 2 AS two');
  check(!r.err && r.rows.length === 1 && r.rows[0][0] === 2, 'the connection is usable after the cancel');
  conn.close();

  try {
    const bad = await connect(password + 'x');
    bad.close();
    check(false, 'login with a wrong password fails');
  } catch (err) {
    check(err.code === 'ELOGIN', `login with a wrong password fails with ELOGIN (${err.code}: ${err.message})`);
  }
}

main().then(
  () => {
    console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
    process.exit(failures ? 1 : 0);
  },
  (err) => {
    console.error('FAIL', err);
    process.exit(1);
  });
