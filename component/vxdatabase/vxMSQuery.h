#pragma once
// The plain query the server connection uses for its own statements, and the empty
// base of the library's query dataset.

#include "platform/odbc/MSDataSet.h"

// TMSQuery whose SQL text goes through the Unicode rewrite (NConvert) before it opens.
class TvxMSQuery : public TMSQuery {
public:
  using TMSQuery::TMSQuery;
  QString ClassName() const override { return QStringLiteral("TvxMSQuery"); }

protected:
  void DoBeforeOpen() override;
};

// The platform's query dataset as the library's datasets derive from it.
class TvxDatasetBase : public TCustomMSDataSet {
public:
  using TCustomMSDataSet::TCustomMSDataSet;
  QString ClassName() const override { return QStringLiteral("TvxDatasetBase"); }
};
