#include "app/about.h"

#include "ui_about.h"

#include "core/color.h"
#include "widgets/colors.h"

#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

namespace {
const QString kIconPath = QStringLiteral(":/stavkomir.svg");
}

QString authorLine() { return QStringLiteral("Автор: команда Ставкомира"); }

QPixmap programPixmap(QSize size, qreal devicePixelRatio)
{
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(kIconPath);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon programIcon()
{
    // The SVG icon engine renders each size only when it is asked for.
    return QIcon(kIconPath);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    // Drawn when first shown, so start-up does not pay for it.
    if (ui->ProgramIcon->pixmap().isNull())
        ui->ProgramIcon->setPixmap(programPixmap(ui->ProgramIcon->size(), devicePixelRatioF()));
    QDialog::showEvent(event);
}

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TAboutBox>())
{
    ui->setupUi(this);
    ui->Copyright->setText(authorLine());

    // A disabled memo in the colour of the box, not of an entry field.
    QPalette palette = ui->Memo1->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, toQColor(clBtnFace));
    ui->Memo1->setPalette(palette);

    // Centred on the screen, not on the main window as Qt would place it.
    if (QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TAboutBox::~TAboutBox() = default;
