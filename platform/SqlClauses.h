#pragma once
// The clause operations of the access layer's SQL parser: read and write the WHERE,
// ORDER BY and FROM clauses of a statement. They act on the first query of the text
// as the dialect parser (SqlDialectParser.h) finds it, so a keyword inside a string, a
// comment, a bracketed or quoted name or a subquery is never taken for a clause, and
// everything outside the clause they touch is left exactly as it was. Text without a
// query (no SELECT, UPDATE or DELETE) is read as having no clauses and is returned
// unchanged by the writers.
//
// Readers return the clause's content trimmed of blanks: with comments as they stand,
// or with comments left out (AOmitComments). Writers replace the content (blanks
// around it kept); an empty (or blank) content removes the clause with its keyword;
// a missing clause is inserted where it belongs: WHERE after the FROM part, in front
// of GROUP BY, HAVING, ORDER BY, FOR, OPTION or a UNION of the first block, and
// ORDER BY at the end of the statement, in front of FOR and OPTION. A written text
// that ends in a line comment is followed by a line break, so that it cannot comment
// out the rest of its line.

#include <QString>

namespace SqlClauses {

// The condition of the WHERE clause; empty when there is none.
QString GetWhere(const QString& ASQL, bool AOmitComments);
// The statement with its WHERE condition replaced by ACondition. Without a WHERE
// clause, " WHERE " + ACondition is inserted ("\r\nWHERE " when the text before that
// point holds a line break).
QString SetWhere(const QString& ASQL, const QString& ACondition);
// The statement with ACondition added to its WHERE clause: the old condition is put in
// parentheses and followed by ") AND " + ACondition (with a line break in front of ")"
// when the old condition ends in a line comment); without a WHERE clause,
// "\r\nWHERE " + ACondition is inserted. Comments of the old condition are dropped
// with AOmitComments. An empty condition leaves the statement unchanged.
QString AddWhere(const QString& ASQL, const QString& ACondition, bool AOmitComments);
// The ORDER BY list; empty when there is none.
QString GetOrderBy(const QString& ASQL, bool AOmitComments);
// The statement with its ORDER BY list replaced by AList, whose ";" separators (outside
// strings, names and comments) become ","; without an ORDER BY clause, " ORDER BY " +
// the list is inserted ("\r\nORDER BY " when the text before holds a line break).
QString SetOrderBy(const QString& ASQL, const QString& AList);
// The text of the FROM clause; empty when there is none.
QString GetFrom(const QString& ASQL, bool AOmitComments);

}  // namespace SqlClauses
