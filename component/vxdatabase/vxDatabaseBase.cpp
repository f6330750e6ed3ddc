/*
 * Password and ExecuteAs are read and written only under one shared mutex, each getter returning a
 * copy taken under the lock. ExecuteAsOrUserName takes ExecuteAs through that getter and answers
 * Username when it is empty or blank.
 */
#include "component/vxdatabase/vxDatabaseBase.h"

TvxDatabaseBase::TvxDatabaseBase(TComponent* AOwner) : TComponent(AOwner) {}

TvxDatabaseBase::~TvxDatabaseBase() = default;

QString TvxDatabaseBase::Password() const {
  std::lock_guard<std::mutex> l(FSharedMutex);
  return FPassword;
}

void TvxDatabaseBase::SetPassword(const QString& v) {
  std::lock_guard<std::mutex> l(FSharedMutex);
  FPassword = v;
}

QString TvxDatabaseBase::ExecuteAs() const {
  std::lock_guard<std::mutex> l(FSharedMutex);
  return FExecuteAs;
}

void TvxDatabaseBase::SetExecuteAs(const QString& v) {
  std::lock_guard<std::mutex> l(FSharedMutex);
  FExecuteAs = v;
}

QString TvxDatabaseBase::ExecuteAsOrUserName() const {
  const QString e = ExecuteAs();
  return e.trimmed().isEmpty() ? FUsername : e;
}
