#include "platform/gui/Dialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "platform/Exceptions.h"

namespace {
Dialogs::Presenter& presenter() {
  static Dialogs::Presenter p;
  return p;
}

void showBox(const QString& text) {
  QMessageBox box;
  box.setWindowTitle(QApplication::applicationName());
  box.setText(text);
  box.setStandardButtons(QMessageBox::Ok);
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    box.move(area.center() - box.rect().center());
  }
  box.exec();
}
}  // namespace

namespace Dialogs {

Presenter SetPresenter(Presenter p) {
  Presenter previous = std::move(presenter());
  presenter() = std::move(p);
  return previous;
}

void ShowMessage(const QString& text) {
  if (presenter()) presenter()(text);
  else showBox(text);
}

}  // namespace Dialogs

namespace Application {

void ShowException(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;
  if (auto* ex = dynamic_cast<const Exception*>(&e)) {
    // The framework ends a message with a period unless it already ends in a
    // punctuation mark ('.' or a character before it, such as '!' or ')').
    QString msg = ex->Message();
    if (!msg.isEmpty() && msg.back() > u'.') msg += u'.';
    Dialogs::ShowMessage(msg);
    return;
  }
  Dialogs::ShowMessage(QString::fromUtf8(e.what()));
}

void HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowException(e);
  }
}

}  // namespace Application
