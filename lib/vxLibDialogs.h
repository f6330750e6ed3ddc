#pragma once
// TvxDialogs: the open, save and folder dialogs (Qt's QFileDialog, the desktop's own
// dialog where the platform offers one), with several chosen files coming back as one
// delimited item list.
//
// Choices of ours where the framework's dialogs leave room:
//  - OpenFile replaces AFileName with the chosen files; the text it held served only
//    as the dialog's initial selection and is not kept in front of them.
//  - Save takes its default extension from the initial file name when AExtension is
//    blank. Qt's save dialog asks before an existing file is replaced.
//  - SelectDirectory's options have no effect (as documented for the framework's).

#include <QString>
#include <memory>

#include "lib/vxLibBase.h"
#include "lib/vxLibDeclarations.h"

class TvxStr;

class TvxDialogs : public TvxLibBase {
public:
  TvxDialogs();
  ~TvxDialogs() override;

  bool OpenFile(QString& AFileName);
  bool OpenFile(QString& AFileName, const TvxFileOpenOptions& AOpenOptions);
  bool OpenFiles(QString& AFileNames);
  bool OpenFiles(QString& AFileNames, const TvxFileOpenOptions& AOpenOptions);
  bool Save(QString& AFileName, const QString& AExtension, const QString& AFilter);
  bool SelectDirectory(QString& ADirectory, int AOptions = 0);

  // The framework's filter text in Qt's form ("Texts (*.txt);;All (*)").
  static QString QtFilter(const QString& AFilter);

protected:
  void DoInit() override;
  void DoUnInit() override;

private:
  std::unique_ptr<TvxStr> FStr;
};
