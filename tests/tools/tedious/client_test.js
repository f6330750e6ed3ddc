// tedious against the SQL Server stand-in: log in, run a query, receive a PRINT and
// an error, cancel a long statement and keep using the connection, cancel a request
// before it is sent (the ignore flag), cancel a long run of results while they arrive,
// named transactions and savepoints, a connection reset, TLS, and fail a login with a
// wrong password; datetimeoffset values in results and in output parameters, text, ntext
// and image columns. Reads STANDIN_PORT and STANDIN_SA_PASSWORD; STANDIN_FAKE_ENGINE=1
// leaves out the checks of data the front end's test engine does not keep.
'use strict';
const { Connection, Request, TYPES } = require('tedious');

const port = Number(process.env.STANDIN_PORT);
const password = process.env.STANDIN_SA_PASSWORD;
if (!port || !password) {
  console.error('STANDIN_PORT and STANDIN_SA_PASSWORD must be set');
  process.exit(2);
}

const fakeEngine = process.env.STANDIN_FAKE_ENGINE === '1';

function config(pw, encrypt) {
  return {
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName: 'sa', password: pw } },
    options: { port, database: 'master', encrypt, trustServerCertificate: true,
               connectTimeout: 10000, requestTimeout: 30000, cancelTimeout: 5000 },
  };
}

function connect(pw, encrypt = false) {
  return new Promise((resolve, reject) => {
    const c = new Connection(config(pw, encrypt));
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}

// Calls fn(callback) of a tedious API; resolves with the callback's error.
function call(fn) {
  return new Promise((resolve) => fn((err) => resolve(err)));
}

// Runs sql (through sp_executesql, or as a batch); resolves with { rows, infos, errors, err }.
function run(conn, sql, onRequest, asBatch = false) {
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
    if (asBatch) conn.execSqlBatch(req);
    else conn.execSql(req);
    if (onRequest) onRequest(req);
  });
}
const batch = (conn, sql) => run(conn, sql, undefined, true);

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

  await cancelBeforeSending(conn);
  await cancelWhileResultsArrive(conn);
  await namedTransactions(conn);
  await resetConnection(conn);
  if (!fakeEngine) await dateTimeOffsets(conn);
  if (!fakeEngine) await legacyLobs(conn);
  conn.close();

  const secure = await connect(password, true);
  r = await run(secure, 'SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID');
  check(!r.err && r.rows.length === 1 && r.rows[0][0] === 'TRUE', `encrypt: true runs the connection over TLS (${JSON.stringify(r.rows)} ${r.err || ''})`);
  secure.close();

  try {
    const bad = await connect(password + 'x');
    bad.close();
    check(false, 'login with a wrong password fails');
  } catch (err) {
    check(err.code === 'ELOGIN', `login with a wrong password fails with ELOGIN (${err.code}: ${err.message})`);
  }
}

// A cancel before the request has been written: tedious ends the message with the
// ignore flag, and the server answers with a single DONE (no attention acknowledgment).
async function cancelBeforeSending(conn) {
  const started = Date.now();
  let r = await run(conn, 'SELECT 3 AS never', () => conn.cancel());
  const took = Date.now() - started;
  check(r.err && r.err.code === 'ECANCEL' && r.rows.length === 0, `request cancelled before it was sent (${r.err && r.err.code})`);
  check(took < 5000, `the ignored request was answered promptly (${took} ms)`);
  r = await run(conn, 'SELECT 4 AS four');
  check(!r.err && r.rows.length === 1 && r.rows[0][0] === 4, 'the connection is usable after the ignored request');
}

// A loop of one-row results: they arrive while the loop runs, and a cancel stops it.
async function cancelWhileResultsArrive(conn) {
  let seen = 0;
  const started = Date.now();
  const r = await run(conn, 'DECLARE @i int = 0; WHILE @i < 100000000 BEGIN SELECT @i AS i; SET @i = @i + 1; END',
                      (req) => req.on('row', () => { if (++seen === 100) conn.cancel(); }));
  const took = Date.now() - started;
  check(r.err && r.err.code === 'ECANCEL' && seen >= 100, `results stream and the cancel ends them (${seen} rows, ${took} ms, ${r.err && r.err.code})`);
  check(r.rows.length >= 100 && r.rows[99][0] === 99, 'the streamed results are the loop\'s values in order');
  const after = await run(conn, 'SELECT 5 AS five');
  check(!after.err && after.rows.length === 1 && after.rows[0][0] === 5, 'the connection is usable after cancelling the loop');
}

// Transaction-manager requests with names: begin, savepoint, rollback to it, commit.
async function namedTransactions(conn) {
  if (!fakeEngine) await batch(conn, 'CREATE TABLE #tx (n int)');
  let err = await call((cb) => conn.beginTransaction(cb, 'outer_tx'));
  check(!err, `named transaction begun (${err || ''})`);
  if (!fakeEngine) await batch(conn, 'INSERT INTO #tx VALUES (1)');
  err = await call((cb) => conn.saveTransaction(cb, 'sp_one'));
  check(!err, `savepoint saved (${err || ''})`);
  if (!fakeEngine) await batch(conn, 'INSERT INTO #tx VALUES (2)');
  err = await call((cb) => conn.rollbackTransaction(cb, 'sp_one'));
  check(!err, `rolled back to the savepoint (${err || ''})`);
  err = await call((cb) => conn.commitTransaction(cb, 'outer_tx'));
  check(!err, `named transaction committed (${err || ''})`);
  if (!fakeEngine) {
    const r = await batch(conn, 'SELECT n FROM #tx ORDER BY n');
    check(!r.err && JSON.stringify(r.rows) === '[[1]]', `the savepoint's rollback kept the first row only (${JSON.stringify(r.rows)})`);
  }
}

// A reset (RESETCONNECTION on the next request) rolls back and drops temporary tables.
async function resetConnection(conn) {
  await batch(conn, 'BEGIN TRANSACTION');
  if (!fakeEngine) await batch(conn, 'CREATE TABLE #gone (n int)');
  let r = await run(conn, 'SELECT @@TRANCOUNT AS n');
  check(!r.err && r.rows.length === 1 && r.rows[0][0] === 1, `a transaction is open before the reset (${JSON.stringify(r.rows)})`);
  const err = await call((cb) => conn.reset(cb));
  check(!err, `connection reset (${err || ''})`);
  r = await run(conn, 'SELECT @@TRANCOUNT AS n');
  check(!r.err && r.rows.length === 1 && r.rows[0][0] === 0, `the reset rolled the transaction back (${JSON.stringify(r.rows)})`);
  if (!fakeEngine) {
    r = await batch(conn, "SELECT OBJECT_ID('tempdb..#gone') AS id");
    check(!r.err && r.rows.length === 1 && r.rows[0][0] === null, `the reset dropped the temporary table (${JSON.stringify(r.rows)})`);
  }
}

// datetimeoffset: tedious reads the instant (a Date in UTC) from a result column and
// from an output parameter; the text form keeps the offset.
async function dateTimeOffsets(conn) {
  let r = await run(conn, "SELECT CAST('2001-09-11 10:00:00.123 +05:30' AS datetimeoffset(3)) AS d, " +
                          "CONVERT(varchar(40), CAST('2001-09-11 10:00:00.123 +05:30' AS datetimeoffset(3))) AS t");
  check(!r.err && r.rows.length === 1 && r.rows[0][0] instanceof Date && r.rows[0][0].toISOString() === '2001-09-11T04:30:00.123Z' &&
        r.rows[0][1] === '2001-09-11 10:00:00.123 +05:30',
        `a datetimeoffset column arrives as its instant (${JSON.stringify(r.rows)} ${r.err || ''})`);
  const outputs = {};
  const err = await new Promise((resolve) => {
    const req = new Request('SET @out = SWITCHOFFSET(@in, 60)', (e) => resolve(e));
    req.addParameter('in', TYPES.DateTimeOffset, new Date('2001-09-11T04:30:00.123Z'), { scale: 3 });
    req.addOutputParameter('out', TYPES.DateTimeOffset, null, { scale: 3 });
    req.on('returnValue', (name, value) => { outputs[name] = value; });
    conn.execSql(req);
  });
  check(!err && outputs.out instanceof Date && outputs.out.toISOString() === '2001-09-11T04:30:00.123Z',
        `a datetimeoffset parameter goes in and comes back as an output parameter (${err || ''} ${outputs.out && outputs.out.toISOString()})`);
}

// text, ntext and image columns: tedious reads their text pointers and values.
async function legacyLobs(conn) {
  const r = await batch(conn, "CREATE TABLE #lob (id int, t text, n ntext, i image); " +
                              "INSERT INTO #lob VALUES (1, 'abc', N'ünï', 0x00FF10), (2, NULL, NULL, NULL); " +
                              'SELECT t, n, i FROM #lob ORDER BY id');
  const first = r.rows[0] || [];
  check(!r.err && r.rows.length === 2 && first[0] === 'abc' && first[1] === 'ünï' && Buffer.isBuffer(first[2]) &&
        first[2].toString('hex') === '00ff10' && r.rows[1].every((v) => v === null),
        `text, ntext and image columns arrive (${JSON.stringify(r.rows)} ${r.err || ''})`);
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
