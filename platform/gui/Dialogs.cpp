/*
 * Provides the application's message, report and yes/no boxes and its default error display. Each
 * box first goes through a replaceable function held in a function-local static; when that
 * function is empty, a modal Qt dialog is built, centred on the primary screen's available area
 * and run to completion. HandleEvent runs a handler and routes any std::exception it throws to
 * ShowException, which formats the message and shows it through the same path.
 */
#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "platform/Exceptions.h"

namespace {
Dialogs::Presenter& presenter() {
  // A function-local static is built on first use, so it exists even when called during other
  // statics' setup.
  static Dialogs::Presenter p;
  return p;
}

Dialogs::Confirmer& confirmer() {
  static Dialogs::Confirmer c;
  return c;
}

void centre(QWidget* w) {
  // Does nothing without a primary screen; the widget must already have its final size, which is
  // why callers resize or adjustSize first.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    w->move(area.center() - w->rect().center());
  }
}

void showReportBox(const QString& text, const QString& details) {
  QDialog dlg;
  dlg.setWindowTitle(QApplication::applicationName());
  auto* layout = new QVBoxLayout(&dlg);
  layout->addWidget(new QLabel(text, &dlg));
  auto* view = new QPlainTextEdit(details, &dlg);
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(view);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
  QPushButton* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
  // The lambda holds its own copy of details, and the dialog is its context, so the connection
  // ends with the dialog.
  QObject::connect(copy, &QPushButton::clicked, &dlg, [details] { QGuiApplication::clipboard()->setText(details); });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  layout->addWidget(buttons);
  dlg.resize(640, 360);
  centre(&dlg);
  dlg.exec();
}

bool askBox(const QString& question) {
  QMessageBox box;
  box.setWindowTitle(QApplication::applicationName());
  box.setIcon(QMessageBox::Question);
  box.setText(question);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  // No is the default, so pressing Enter answers No.
  box.setDefaultButton(QMessageBox::No);
  box.adjustSize();
  centre(&box);
  return box.exec() == QMessageBox::Yes;
}

void showBox(const QString& text) {
  QMessageBox box;
  box.setWindowTitle(QApplication::applicationName());
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.adjustSize();
  centre(&box);
  box.exec();
}
}  // namespace

namespace Dialogs {

Presenter SetPresenter(Presenter p) {
  // Moving the old presenter out lets a caller restore it later by passing the returned one back.
  Presenter previous = std::move(presenter());
  presenter() = std::move(p);
  return previous;
}

void ShowMessage(const QString& text) {
  // An empty std::function tests false, so the built-in box is used until a presenter is
  // installed.
  if (presenter()) presenter()(text, QString());
  else showBox(text);
}

void ShowReport(const QString& text, const QString& details) {
  if (presenter()) presenter()(text, details);
  else showReportBox(text, details);
}

Confirmer SetConfirmer(Confirmer c) {
  Confirmer previous = std::move(confirmer());
  confirmer() = std::move(c);
  return previous;
}

bool Confirm(const QString& question) { return confirmer() ? confirmer()(question) : askBox(question); }

}  // namespace Dialogs

namespace Application {

void ShowException(const std::exception& e) {
  // Tested before the Exception case, so the silent abort shows nothing even when it also derives
  // from Exception.
  if (dynamic_cast<const EAbort*>(&e)) return;
  if (auto* ex = dynamic_cast<const Exception*>(&e)) {
    // The framework ends a message with a period unless it already ends in a
    // punctuation mark ('.' or a character before it, such as '!' or ')').
    QString msg = ex->Message();
    if (!msg.isEmpty() && msg.back() > u'.') msg += u'.';
    Dialogs::ShowMessage(msg);
    return;
  }
  // Any other std::exception shows its what() text, read as UTF-8.
  Dialogs::ShowMessage(QString::fromUtf8(e.what()));
}

void HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    // Only std::exception is caught; anything else thrown by the handler propagates to the caller.
    ShowException(e);
  }
}

}  // namespace Application
