#pragma once
// What the tests that drive the main window share: the window on given
// players with a scripted race, running a race to its end, pressing a
// dialog's button, and a file's bytes for before/after comparisons.

#include "app/application.h"
#include "app/form1.h"
#include "common/form1probe.h"
#include "common/hashing.h"
#include "common/playersfile.h"
#include "common/scriptedrandom.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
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
    const PacedTimer &timer = Form1Probe::timer(form);
    for (int i = 0; i < 2000 && timer.enabled(); ++i)
        form.Timer1Timer();
    QVERIFY(!timer.enabled());
}

// The main window on a fresh "table.db" in a folder of its own, holding
// `players` in table order (made with `schema`, the shipped one when it is
// empty), each race drawing from `script` (the game's own random source
// when it is empty; 1 makes red win on the 225th tick); with the five
// dialogs, made as the game makes them, when asked. Table1, Table2 and
// Timer1 are the window's own.
class GameWindow {
public:
    enum class Dialogs { None, All };

    explicit GameWindow(const std::vector<PlayerRecord> &players, std::vector<int> script = {1},
                        Dialogs dialogs = Dialogs::None, const std::string &schema = {})
        : path(writeTable(dir, players, schema)), windows(open(path, dialogs)), form(*windows.Form1),
          Table1(Form1Probe::table(form, 1)), Table2(Form1Probe::table(form, 2)), Timer1(Form1Probe::timer(form))
    {
        if (!script.empty())
            form.setRandomFactory(scripted(std::move(script)));
    }

    // Shows the window; false when it did not come up on the screen.
    [[nodiscard]] bool show()
    {
        form.show();
        return QTest::qWaitForWindowExposed(&form);
    }

    QTemporaryDir dir;
    const QString path;
    Windows windows;
    TForm1 &form;
    TTable &Table1;
    TTable &Table2;
    PacedTimer &Timer1;

private:
    static QString writeTable(const QTemporaryDir &dir, const std::vector<PlayerRecord> &players,
                              const std::string &schema)
    {
        const QString path = dir.filePath(QStringLiteral("table.db"));
        writePlayersFile(path.toStdString(), players, schema.empty() ? playersSchemaSql() : schema);
        return path;
    }
    static Windows open(const QString &path, Dialogs dialogs)
    {
        if (dialogs == Dialogs::All)
            return createWindows(path.toStdString());
        Windows w;
        w.Form1 = std::make_unique<TForm1>(path.toStdString());
        return w;
    }
};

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
