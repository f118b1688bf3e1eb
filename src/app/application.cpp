#include "app/application.h"

#include "app/about.h"
#include "app/form1.h"
#include "players/Unit4.h"
#include "players/add.h"
#include "players/del.h"
#include "players/pass.h"
#include "core/errors.h"
#include "ui/fonts.h"
#include "ui/messages.h"

#include <QApplication>

#include <memory>

Windows::Windows() = default;
Windows::~Windows() = default;
Windows::Windows(Windows &&) noexcept = default;
Windows &Windows::operator=(Windows &&) noexcept = default;

Windows createWindows(const QString &fileName)
{
    Windows w;
    w.Form1 = std::make_unique<TForm1>(fileName);
    w.AboutBox = std::make_unique<TAboutBox>(w.Form1.get());
    w.psw = std::make_unique<Tpsw>(w.Form1->Table1, w.Form1->Table2, w.Form1.get());
    w.Form2 = std::make_unique<TForm2>(fileName.toStdString(), w.Form1.get());
    w.Form3 = std::make_unique<TForm3>(fileName.toStdString(), w.Form1.get());
    w.Form4 = std::make_unique<TForm4>(w.Form1.get());
    w.Form1->setDialogs({w.AboutBox.get(), w.psw.get(), w.Form2.get(), w.Form3.get(), w.Form4.get()});
    return w;
}

int startGame(const QString &fileName)
{
    Windows windows;
    try {
        windows = createWindows(fileName);
    } catch (const Exception &e) {
        showStartupFailureBox(e.className(), QString::fromUtf8(e.what()));
        return 1;
    } catch (const std::exception &e) {
        showStartupFailureBox("Exception", QString::fromUtf8(e.what()));
        return 1;
    }
    windows.Form1->show();
    return QApplication::exec();
}

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("stavkomir"));
    QApplication::setWindowIcon(programIcon());
    installFormFont();
    return startGame();
}
