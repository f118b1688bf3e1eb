#pragma once
// The About box (unit "about"): product name, version, author, comments.
// Everything but the picture and the author line is in about.ui.

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <memory>

namespace Ui {
class TAboutBox;
}

// "Автор: команда Ставкомира": the About box's author label and the text of
// the "Об Авторе" message.
QString authorLine();

// The game's cockroach (resources/stavkomir.svg) rendered at `size` device
// independent pixels for the given device pixel ratio.
QPixmap programPixmap(QSize size, qreal devicePixelRatio = 1.0);

// The same picture as the application's icon, at the usual icon sizes.
QIcon programIcon();

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
    ~TAboutBox() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<Ui::TAboutBox> ui;
};
