#pragma once
// The exception family every layer raises. Errors are exceptions; a message is
// what the default error display shows.

#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toStdString()) {}
  const QString& Message() const { return FMessage; }
  void SetMessage(const QString& m) { FMessage = m; FUtf8 = m.toStdString(); }
  const char* what() const noexcept override { return FUtf8.c_str(); }
  // Class name as the log and the error display report it.
  virtual QString ClassName() const { return QStringLiteral("Exception"); }

private:
  QString FMessage;
  std::string FUtf8;
};

#define VX_EXCEPTION_CLASS(Name, Base)                                   \
  class Name : public Base {                                             \
  public:                                                                \
    using Base::Base;                                                    \
    QString ClassName() const override { return QStringLiteral(#Name); } \
  };

// The silent abort: unwinds like any error, but the default error display shows nothing.
class EAbort : public Exception {
public:
  EAbort() : Exception(QStringLiteral("Operation aborted")) {}
  using Exception::Exception;
  QString ClassName() const override { return QStringLiteral("EAbort"); }
};

VX_EXCEPTION_CLASS(EConvertError, Exception)
VX_EXCEPTION_CLASS(EDatabaseError, Exception)
VX_EXCEPTION_CLASS(EListError, Exception)
VX_EXCEPTION_CLASS(EStreamError, Exception)
VX_EXCEPTION_CLASS(EVariantError, Exception)
// A file that is not what its reader expects: damaged, truncated or of another kind.
VX_EXCEPTION_CLASS(EFileFormatError, Exception)

// Raises the silent abort.
[[noreturn]] inline void Abort() { throw EAbort(); }
