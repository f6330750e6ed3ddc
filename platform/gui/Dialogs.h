#pragma once
// The simple message box and the application's default error display.
//
// Both go through a presenter so that a test (or a host without a screen) can take
// the messages instead of a modal box; the default presenter shows a box with one OK
// button, centred on the screen.

#include <QString>
#include <exception>
#include <functional>

namespace Dialogs {
// Receives every message; details is empty for a simple message and holds the
// report's lines for a report.
using Presenter = std::function<void(const QString& text, const QString& details)>;

// Installs a presenter and returns the previous one; an empty one restores the box.
Presenter SetPresenter(Presenter p);
// Shows a message with one OK button, centred on the screen, and waits for it.
void ShowMessage(const QString& text);
// Shows a message over a read-only, copyable text (a report of several lines, in a
// fixed-pitch font so that its columns stay aligned) with an OK button and a button
// that copies the text to the clipboard.
void ShowReport(const QString& text, const QString& details);

// Receives every question; returns the answer.
using Confirmer = std::function<bool(const QString& question)>;
// Installs a confirmer and returns the previous one; an empty one restores the box.
Confirmer SetConfirmer(Confirmer c);
// Asks a question with Yes and No buttons (No the default), centred on the screen;
// true for Yes.
bool Confirm(const QString& question);
}  // namespace Dialogs

inline void ShowMessage(const QString& text) { Dialogs::ShowMessage(text); }

namespace Application {
// The default error display: shows the error's message; the silent abort shows nothing.
void ShowException(const std::exception& e);
// Runs an event handler; an error escaping it reaches the default error display, as
// errors of event handlers do in the framework.
void HandleEvent(const std::function<void()>& handler);
}  // namespace Application
