/*
 * Declares the form that shows the progress of a run inside a widget supplied by its user. setupUi
 * comes first, then startUpdateProgress and stopUpdateProgress enclose the polling, while log
 * lines, status text and images come in through the slots.
 */
#ifndef TESSEL_PERFORMINSTALLATIONFORM_H
#define TESSEL_PERFORMINSTALLATIONFORM_H

#include <QtCore/QObject>

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QTimer;
class QWidget;
QT_END_NAMESPACE

namespace Tessel {

class ScaledPixmapLabel;
class PackageManagerCore;

// The progress widgets of the perform-installation page. It polls the
// progress coordinator while a run goes on.
class PerformInstallationForm : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PerformInstallationForm)

public:
    PerformInstallationForm(PackageManagerCore *core, QObject *parent);

    void setupUi(QWidget *widget);
    void setDetailsWidgetVisible(bool visible);
    void setDetailsButtonEnabled(bool enable);
    // Tells whether the log is switched on, even while the window itself is not on screen.
    bool isShowingDetails() const;
    void enableDetails();
    void startUpdateProgress();
    void stopUpdateProgress();

Q_SIGNALS:
    // Comes from toggleDetails only; enableDetails changes the view without it.
    void showDetailsChanged();

public Q_SLOTS:
    void appendProgressDetails(const QString &details);
    void updateProgress();
    void toggleDetails();
    void clearDetailsBrowser();
    void onAdditionalProgressStatusChanged(const QString &status);
    void setImageFromFileName(const QString &fileName, const QString &url);

private:
    // Null until setupUi. The form does not own these objects; they belong to the widget passed to
    // setupUi.
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressLabel = nullptr;
    QLabel *m_downloadStatus = nullptr;
    QScrollArea *m_productImagesScrollArea = nullptr;
    ScaledPixmapLabel *m_productImagesLabel = nullptr;
    QPushButton *m_detailsButton = nullptr;
    QTextEdit *m_detailsBrowser = nullptr;
    QTimer *m_updateTimer = nullptr;
    PackageManagerCore *m_core;
};

} // namespace Tessel

#endif // TESSEL_PERFORMINSTALLATIONFORM_H
