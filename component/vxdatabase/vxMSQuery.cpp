/*
 * Runs the Unicode rewrite over the SQL text before each open.
 */
#include "component/vxdatabase/vxMSQuery.h"

#include "lib/vxLibSQL.h"

void TvxMSQuery::DoBeforeOpen() {
  TMSQuery::DoBeforeOpen();
  QString text = SQL().Text();
  // The text is stored back only when NConvert returns a positive count.
  if (TvxSQL::NConvert(text, QStringLiteral("TvxMSQuery.DoBeforeOpen")) > 0) SQL().SetText(text);
}
