// The game's own start-up, main() and all, ending at the first paint of the
// track, on ./table.db. With STARTUP_BENCH_RACE set it instead runs one race
// of both rows to its finish once the window is painted, prints "raced", and
// waits to be killed, as a game that never ends cleanly.

#include "app/application.h"
#include "app/form1.h"
#include "common/form1probe.h"
#include "first_paint.h"
#include "widgets/stakeedit.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
class RaceThenWait : public QObject {
public:
    RaceThenWait() { QCoreApplication::instance()->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_started && event->type() == QEvent::Paint && watched->inherits("ClientArea")) {
            m_started = true;
            QTimer::singleShot(0, this, [] {
                TForm1 *form = nullptr;
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (auto *f = qobject_cast<TForm1 *>(w))
                        form = f;
                if (!form)
                    _exit(3);
                Form1Probe::table(*form, 2).moveTo(1);
                for (int row = 1; row <= 2; ++row) {
                    form->colourBox(row)->setCurrentText(QStringLiteral("Красный"));
                    form->maskEdit(row)->setMaskedText(QStringLiteral(" 10"));
                }
                // The winner's box, answered as a player would.
                auto *answer = new QTimer(form);
                QObject::connect(answer, &QTimer::timeout, [] {
                    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                        box->accept();
                });
                answer->start(10);
                form->Button2Click();
                for (int i = 0; i < 5000 && Form1Probe::timer(*form).enabled(); ++i)
                    form->Timer1Timer();
                std::printf("raced\n");
                std::fflush(stdout);
                for (;;)
                    ::pause();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_started = false;
};
} // namespace

static void watchFirstPaint()
{
    if (qEnvironmentVariableIsSet("STARTUP_BENCH_RACE"))
        new RaceThenWait;
    else
        new QuitOnFirstPaint("ClientArea");
}
Q_COREAPP_STARTUP_FUNCTION(watchFirstPaint)

int main(int argc, char **argv) { return runApplication(argc, argv); }
