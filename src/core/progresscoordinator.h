#ifndef TESSEL_PROGRESSCOORDINATOR_H
#define TESSEL_PROGRESSCOORDINATOR_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

namespace Tessel {

// The one overall percentage of a run, with its label and detail lines. Flows add fixed
// points; operations and jobs that report progress are weighted parts told apart by their
// object names. Undo mode counts down from where the forward run stopped.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    // Created on first use as a child of the application object.
    static ProgressCoordinator *instance();
    ~ProgressCoordinator() override;

    // Connects the sender's signal (one double argument, SIGNAL() form) as a part worth
    // portion of the available percentage.
    void registerPartProgress(QObject *sender, const char *signal, double portion);

    // The portion of each of a group of operations: its size hint's share of the group's
    // n * portion. Equal shares when the hints sum to 0.
    static QList<double> sizeWeightedPortions(const QList<quint64> &sizeHints, double portion);

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void additionalProgressStatusChanged(const QString &status);

public Q_SLOTS:
    void reset();
    void setUndoMode();

    QString labelText() const;
    void setLabelText(const QString &text);

    int progressInPercentage() const;
    void partProgressChanged(double fraction);

    void addManualPercentagePoints(int value);
    void addReservePercentagePoints(int value);

    void emitDetailTextChanged(const QString &text);
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitAdditionalProgressStatus(const QString &status);

    void printProgressPercentage(int progress);
    void printProgressMessage(const QString &message);

private:
    explicit ProgressCoordinator(QObject *parent);
    void forgetParts();

    struct Spinner
    {
        const QString characters = QStringLiteral("/-\\|");
        quint8 index = 0;
    };

    QHash<QString, double> m_pendingPoints;
    // The sum of m_pendingPoints, so that a report costs the same however many parts ran.
    double m_pendingTotal = 0;
    QHash<QString, double> m_partSizes;
    QList<QMetaObject::Connection> m_partConnections;
    Spinner m_spinner;
    QString m_labelText;
    double m_currentPercentage = 0;
    double m_basePercentage = 0;
    int m_manualPoints = 0;
    int m_reservePoints = 0;
    bool m_undoMode = false;
    double m_undoStartPercentage = 0;
};

} // namespace Tessel

#endif // TESSEL_PROGRESSCOORDINATOR_H
