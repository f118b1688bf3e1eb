#pragma once
// What the tests that drive the main window share: a scripted random
// source, running a race to its end, pressing a dialog's button, and a
// file's bytes for before/after comparisons.

#include "app/form1.h"
#include "common/hashing.h"
#include "common/scriptedrandom.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

// Every race draws from the same script (repeating its last value); 1 keeps
// every speed at 12, so red wins on the 225th tick.
inline TForm1::RandomFactory scripted(std::vector<int> values)
{
    return [values](std::uint64_t) { return std::make_unique<ScriptedRandom>(values); };
}

// Runs the race tick by tick until its finish has run to its end.
inline void runToFinish(TForm1 &form)
{
    for (int i = 0; i < 2000 && form.Timer1.enabled(); ++i)
        form.Timer1Timer();
    QVERIFY(!form.Timer1.enabled());
}

// Clicks the push button named `name` inside the window, and waits for a
// password hash the click began to land.
inline void clickIn(QWidget *window, const char *name)
{
    auto *button = window->findChild<QPushButton *>(QString::fromLatin1(name));
    QVERIFY2(button, name);
    button->click();
    finishHashing();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
