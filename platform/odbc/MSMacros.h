#pragma once
// Macros of a statement: "&name" in the SQL text (outside literals, quoted and
// bracketed names and comments) stands for a piece of SQL text that is put in its
// place when the statement runs:
//
//   q.SQL().SetText("select * from t where kind = :kind &cond order by &sort");
//   q.MacroByName("cond").SetValue("and name is not null");
//   q.MacroByName("sort").SetValue("name");
//
// A macro whose Active is false stands for nothing. A macro that was never given a
// value (nor switched off) leaves its "&name" as written, so T-SQL's bitwise '&'
// between names ("a&b") keeps working in texts that use no macros.
//
// A macro's value is SQL text that runs as written: it is for text the program
// composes, never for input from outside, which belongs in parameters.

#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

class TMacro {
public:
  TMacro() = default;
  explicit TMacro(const QString& AName) : FName(AName) {}

  const QString& Name() const { return FName; }
  const QString& Value() const { return FValue; }
  void SetValue(const QString& v) {
    FValue = v;
    FAssigned = true;
  }
  const QString& AsString() const { return FValue; }
  void SetAsString(const QString& v) { SetValue(v); }
  void SetAsInteger(int64_t v) { SetValue(QString::number(v)); }
  // The number as SQL writes it (a point, whatever the locale says).
  void SetAsFloat(double v) { SetValue(QString::number(v, 'g', 17)); }
  bool Active() const { return FActive; }
  void SetActive(bool v) {
    FActive = v;
    FAssigned = true;
  }
  // Given a value or switched at least once; only such macros replace their marker.
  bool Assigned() const { return FAssigned; }

private:
  QString FName;
  QString FValue;
  bool FActive = true;
  bool FAssigned = false;
};

class TMacros {
public:
  int Count() const { return FItems.size(); }
  TMacro& Items(int i) { return *FItems[i]; }
  const TMacro& Items(int i) const { return *FItems[i]; }
  TMacro& Add(const QString& AName);
  // Case-insensitive; null when absent.
  TMacro* FindMacro(const QString& AName) const;
  // Raises EDatabaseError when absent.
  TMacro& MacroByName(const QString& AName) const;
  void Clear() { FItems.clear(); }
  // The macros named in ASQL, in order of first use, keeping the values of names this
  // list already holds.
  void Rebuild(const QString& ASQL);
  // ASQL with every assigned macro put in place of its marker (see the top).
  QString Expand(const QString& ASQL) const;

private:
  QVector<std::shared_ptr<TMacro>> FItems;
};
