#pragma once
// Modal message boxes with the original button texts, the error box that the
// guard shows, and the start-up failure box.

#include <QMessageBox>
#include <QString>

class QWidget;

// Shows a modal box with the buttons among Yes, No, Ok and Cancel, labelled
// "&Yes", "&No", "OK" and "Cancel", the first of them the default; returns
// the one pressed (Cancel when closed otherwise, or No for a Yes/No box).
QMessageBox::StandardButton showMessageBox(QWidget *parent, const QString &title, const QString &text,
                                           QMessageBox::Icon icon, QMessageBox::StandardButtons buttons);

// The application's title, used by the error box.
QString applicationTitle();

// The message as the error box shows it: a full stop added when the code of
// its last character is greater than that of '.'.
QString errorBoxText(const QString &message);
void showErrorBox(const QString &message);

// "Application Error": "Exception <kind> in module <module> at <address>." and the message.
QString startupFailureText(const char *kind, const QString &message);
void showStartupFailureBox(const char *kind, const QString &message);
