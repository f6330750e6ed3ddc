#pragma once
// The stored procedure dataset: runs one procedure of the server with its parameters
// and reads what it returns (result sets, output parameters, the return value).
//
//   TMSStoredProc p;
//   p.SetConnection(&conn);
//   p.SetStoredProcName("dbo.p_order_total");   // reads the parameters when connected
//   p.ParamByName("order_id").SetAsInteger(12);
//   p.ExecProc();
//   Currency total = p.ParamByName("total").Value().ToCurrency();
//   int status = p.ParamByName("RESULT").AsInteger();
//
// Parameters come from the server (the driver's SQLProcedureColumns): their names
// without '@', the procedure's return value as "RESULT" (ptResult), OUTPUT parameters
// as ptInputOutput (T-SQL's output parameters are read as well as written), types as
// the result columns of a query map them (nvarchar to ftWideString, varchar(max) to
// ftMemo, money to ftCurrency...), sizes, precision and scale as declared.
//
// The call. With every input parameter given a value the procedure runs as a remote
// procedure call, "{:RESULT = call name(:a, :b)}" (trailing inputs without a value
// are left out). An input parameter that was never given a value (Empty, unlike an
// explicit Null) takes the procedure's default: when one in the middle is left out
// the call is written as "exec :RESULT = name @a = :a, @c = :c OUTPUT", which runs
// through sp_executesql. Output parameters are always passed. The SQL text shows the
// call last built; the name must be a procedure name ("[sales].[p x];1" is one),
// anything else raises before it reaches the server.
//
// ExecProc is Execute: a procedure that returns rows opens the dataset on its first
// result set (OpenNext for the others); the output parameters get their values once
// the last result has been read.

#include <QString>

#include "platform/odbc/MSDataSet.h"

class TMSStoredProc : public TCustomMSDataSet {
public:
  using TCustomMSDataSet::TCustomMSDataSet;

  const QString& StoredProcName() const { return FStoredProcName; }
  // Sets the procedure (raising for a text that is no procedure name); with an open
  // connection its parameters are read from the server at once, otherwise before the
  // first run. Parameters of an earlier procedure are dropped.
  void SetStoredProcName(const QString& AName);
  // Builds the call (reading the parameters first when they were not read yet) and
  // puts it in the SQL text.
  void PrepareSQL();
  // Reads the procedure's parameters from the server again; values are lost.
  void ReadParams();
  // Runs the procedure (see the top of this file).
  void ExecProc() { Execute(); }

  QString ClassName() const override { return QStringLiteral("TMSStoredProc"); }

protected:
  bool ParamsFromSQL() const override { return false; }
  void UpdateCallText() override { PrepareSQL(); }

private:
  QString FStoredProcName;
  bool FParamsRead = false;
};

// True when AName is a procedure name: one to four dot-separated parts, each a regular
// identifier, a [bracketed] or "quoted" name, and an optional ";number" at the end.
// ASchema and AProcedure receive the last two parts without their quoting.
bool SplitProcedureName(const QString& AName, QString& ACatalog, QString& ASchema, QString& AProcedure);
