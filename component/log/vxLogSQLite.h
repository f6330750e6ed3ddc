#pragma once
// The local log store: one SQLite file (path LogFileName) with the table Log. This unit
// owns the one connection to it, prepares the file (integrity check, removal of a
// damaged or empty file, pragmas, table creation) and offers two ways of writing: a
// text of literal statements in one call and one transaction, and one parameterised
// statement in its own transaction. Use of the connection is serialised between
// threads (gStoreLock).

#include <QString>
#include <QVector>

#include "platform/Variant.h"

// The statement that creates the log table.
extern const char* const LogStoreCreateTableSQL;

// Creates the connection if needed (to the file named by LogFileName at that moment)
// and prepares the file: an empty or damaged file is deleted, then the pragmas and the
// table creation run. Errors of the pragmas and of the table creation propagate
// (EDatabaseError).
void LogStoreOpen();

// True once LogStoreOpen has prepared the store completely.
bool LogStoreIsOpen();

// Executes a text of one or more statements, each ended by ";", in one call and one
// transaction (one disk sync for the whole text). A failing statement ends the call:
// the statements before it are committed, the ones after it do not run, and its error
// is raised (EDatabaseError), as it is when the connection was never created.
void LogStoreExec(const QString& Batch);

// Executes one statement with Values bound to its named parameters in order of
// appearance, inside its own transaction; rolls back on failure. Never raises.
void LogStoreExecParams(const QString& Statement, const QVector<Variant>& Values);

// True while the connection holds an open transaction.
bool LogStoreInTransaction();

// Frees the connection; the next LogStoreOpen starts afresh.
void LogStoreClose();
