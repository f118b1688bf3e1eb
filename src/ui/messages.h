#pragma once
// Modal message boxes with the original button texts, the error box that the
// guard shows, and the start-up failure box.

#include <QString>

class QWidget;
class Exception;

enum class MsgType { Information, Confirmation, Error, Warning };

enum MsgButton { mbOK = 1, mbYes = 2, mbNo = 4, mbCancel = 8 };
enum ModalResult { mrNone = 0, mrOK = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Shows a modal box; returns the button pressed (mrCancel when closed otherwise,
// or mrNo for a Yes/No box).
int messageDlg(QWidget *parent, const QString &title, const QString &text, MsgType type, int buttons);

// The application's title, used by the error box.
QString applicationTitle();

// The message as the error box shows it: a full stop added when the code of
// its last character is greater than that of '.'.
QString errorBoxText(const QString &message);
void showErrorBox(const QString &message);

// "Application Error": "Exception <kind> in module <module> at <address>." and the message.
QString startupFailureText(const char *kind, const QString &message);
void showStartupFailureBox(const char *kind, const QString &message);
