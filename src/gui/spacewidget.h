#ifndef TESSEL_SPACEWIDGET_H
#define TESSEL_SPACEWIDGET_H

#include "packagemanagercore.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE
class QLabel;
QT_END_NAMESPACE

namespace Tessel {

class LabelWithPixmap;

// How much space the planned run needs or frees and how much the target's
// volume has left; with warnings, what the engine says about the space too.
class SpaceWidget : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpaceWidget)

public:
    SpaceWidget(PackageManagerCore *core, bool warningsEnabled, QWidget *parent = nullptr);

    Q_INVOKABLE void updateSpaceRequiredText();

public Q_SLOTS:
    void installDirectoryChanged(const QString &newDirectory);
    void availableSpaceChanged(Tessel::PackageManagerCore::SpaceInfo spaceStatus);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrangeFigures();

    PackageManagerCore *m_core;
    QBoxLayout *m_figures = nullptr;
    QLabel *m_separator = nullptr;
    bool m_stacked = false;
    QLabel *m_spaceRequiredLabel = nullptr;
    QLabel *m_spaceAvailableLabel = nullptr;
    LabelWithPixmap *m_warningLabel = nullptr;
    LabelWithPixmap *m_recommendationLabel = nullptr;
    bool m_warningsEnabled;
};

} // namespace Tessel

#endif // TESSEL_SPACEWIDGET_H
