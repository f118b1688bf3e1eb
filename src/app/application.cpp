#include "app/application.h"

#include "app/form1.h"
#include "core/errors.h"
#include "ui/fonts.h"
#include "ui/messages.h"

#include <QApplication>

#include <memory>

int startGame(const QString &fileName)
{
    std::unique_ptr<TForm1> form1;
    try {
        form1 = std::make_unique<TForm1>(fileName);
    } catch (const Exception &e) {
        showStartupFailureBox(e.className(), QString::fromUtf8(e.what()));
        return 1;
    } catch (const std::exception &e) {
        showStartupFailureBox("Exception", QString::fromUtf8(e.what()));
        return 1;
    }
    form1->show();
    return QApplication::exec();
}

int runApplication(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("stavkomir"));
    installFormFont();
    return startGame();
}
