/*
 * Turns fraction reports from weighted parts, plus fixed points added by callers, into a single
 * percentage that goes to the log. A part is registered under its object name; its signal then
 * reaches partProgressChanged(), which looks up the weight by that name and recomputes the total
 * from a base of finished parts and the pending points of running ones. In undo mode the same
 * parts subtract from the percentage reached so far. Rollback parts must be registered after
 * setUndoMode(), since it forgets all earlier ones.
 */
#include "progresscoordinator.h"

#include "globals.h"
#include "loggingutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <cmath>

namespace Tessel {

namespace {

QPointer<ProgressCoordinator> &coordinator()
{
    // The application object owns the coordinator, so the QPointer turns null once that parent
    // deletes it, and instance() then builds a new one instead of returning a dangling pointer.
    static QPointer<ProgressCoordinator> instance;
    return instance;
}

} // namespace

ProgressCoordinator::ProgressCoordinator(QObject *parent)
    : QObject(parent)
{
}

ProgressCoordinator::~ProgressCoordinator() = default;

ProgressCoordinator *ProgressCoordinator::instance()
{
    QPointer<ProgressCoordinator> &instance = coordinator();
    if (!instance)
        instance = new ProgressCoordinator(QCoreApplication::instance());
    return instance;
}

// The sender needs its final, unique object name before this call: weight and pending points are
// stored under it, so two senders with one name would share an entry.
void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal, double portion)
{
    // A portion that is no number would turn the total into one; such a part only warns.
    m_partSizes.insert(sender->objectName(), std::isfinite(portion) ? portion : 0.0);
    m_partConnections.append(
        connect(sender, signal, this, SLOT(partProgressChanged(double)), Qt::AutoConnection));
}

void ProgressCoordinator::forgetParts()
{
    // A forgotten part stays quiet: an operation of the forward run that is performed
    // again while a rollback counts down (an update putting back what it removed) is
    // no part of the rollback's total.
    for (const QMetaObject::Connection &connection : std::as_const(m_partConnections))
        disconnect(connection);
    m_partConnections.clear();
    m_pendingPoints.clear();
    m_pendingTotal = 0;
    m_partSizes.clear();
}

QList<double> ProgressCoordinator::sizeWeightedPortions(const QList<quint64> &sizeHints, double portion)
{
    // Summed as double, so large hints cannot wrap around. Hints 1 and 3 with portion 0.25 give
    // 0.125 and 0.375, which still add up to 2 * 0.25.
    double total = 0;
    for (const quint64 hint : sizeHints)
        total += double(hint);

    QList<double> portions;
    portions.reserve(sizeHints.size());
    const double count = double(sizeHints.size());
    for (const quint64 hint : sizeHints)
        portions.append(total > 0 ? double(hint) / total * count * portion : portion);
    return portions;
}

void ProgressCoordinator::reset()
{
    forgetParts();
    m_labelText.clear();
    m_currentPercentage = 0;
    m_basePercentage = 0;
    m_undoStartPercentage = 0;
    m_manualPoints = 0;
    m_reservePoints = 0;
    m_undoMode = false;
    emit detailTextResetNeeded();
}

void ProgressCoordinator::setUndoMode()
{
    m_undoMode = true;
    // The rollback registers the parts it undoes; those of the forward run are forgotten.
    forgetParts();
    // The current value already holds base, manual and pending points, so it alone becomes the new
    // base. Rollback weights that sum to 1 then count down to exactly 0.
    m_undoStartPercentage = qRound(m_currentPercentage);
    m_basePercentage = m_undoStartPercentage;
}

QString ProgressCoordinator::labelText() const
{
    return m_labelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    if (m_labelText == text)
        return;
    m_labelText = text;
    printProgressMessage(text);
    printProgressPercentage(progressInPercentage());
}

int ProgressCoordinator::progressInPercentage() const
{
    return qRound(m_currentPercentage);
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    // Written so that a fraction that is no number is refused as well.
    if (!(fraction >= 0 && fraction <= 1)) {
        qCWarning(lcInstallerInstallLog) << "The fraction is outside from possible value:" << fraction;
        return;
    }
    QObject *part = sender();
    // sender() is null when the slot is called directly instead of through a signal; without a
    // part there is no weight to look up.
    if (fraction == 0 || !part)
        return;

    const QString name = part->objectName();
    const auto pending = m_pendingPoints.constFind(name);
    // A part that completed before has moved its points into the base already.
    if (fraction == 1 && pending != m_pendingPoints.constEnd() && pending.value() == 0)
        return;

    // Zero covers both an unknown name and a part registered with no weight; either one warns and
    // leaves the percentage as it was.
    const double size = m_partSizes.value(name, 0);
    if (size == 0) {
        qCWarning(lcInstallerInstallLog) << "It seems that this sender was not registered in the right way:"
                                         << part;
        return;
    }

    const double ownPending = pending != m_pendingPoints.constEnd() ? pending.value() : 0.0;
    const double others = m_pendingTotal - ownPending;

    double points;
    double newValue;
    if (m_undoMode) {
        // Starting at 80, a part of weight 0.25 that is half undone takes off 0.25 * 80 * 0.5 =
        // 10, showing 70.
        points = size * m_undoStartPercentage * fraction;
        // Parts being undone at the same time each take their pending points off the total.
        newValue = m_basePercentage - points - others;
    } else {
        // Parts share what manual and reserve points leave. With 10 of each, weight 0.5 at
        // fraction 0.5 gives 0.5 * 80 * 0.5 = 20, and the total is 30 with the manual points.
        points = size * (100 - m_manualPoints - m_reservePoints) * fraction;
        newValue = m_basePercentage + m_manualPoints + points + others;
    }

    if (newValue < 0) {
        qCDebug(lcDeveloperBuild) << newValue << "is smaller than 0 - this should not happen more than once";
        newValue = 0;
    } else if (newValue > 100) {
        qCDebug(lcDeveloperBuild) << newValue << "is bigger than 100 - this should not happen more than once";
        newValue = 100;
    }

    // Compared after rounding, so a wobble within the same whole percent stays silent. A step the
    // wrong way only warns; the new value is still used.
    const int before = qRound(m_currentPercentage);
    const int after = qRound(newValue);
    if (m_undoMode ? after > before : before > after)
        qCWarning(lcInstallerInstallLog) << "Something is wrong with the calculation of the progress.";

    m_currentPercentage = newValue;
    // A finished part keeps an entry of 0 instead of being removed, which marks it as done for the
    // check above.
    const double nowPending = fraction == 1 ? 0.0 : points;
    if (fraction == 1)
        m_basePercentage += m_undoMode ? -points : points;
    m_pendingPoints.insert(name, nowPending);
    m_pendingTotal += nowPending - ownPending;
    printProgressPercentage(progressInPercentage());
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    // The countdown formula does not use manual points, so in undo mode they are counted without
    // moving the percentage.
    m_manualPoints += value;
    if (m_undoMode)
        return;
    m_currentPercentage = qMin(100.0, m_currentPercentage + value);
    // Event handlers run here may call back into this object, so the fields are updated first.
    QCoreApplication::processEvents();
}

void ProgressCoordinator::addReservePercentagePoints(int value)
{
    // Shrinks the share of the parts without moving the percentage: with 5 reserved and no manual
    // points, weights summing to 1 end at 95.
    m_reservePoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    printProgressMessage(text);
    printProgressPercentage(progressInPercentage());
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
    const QString label = QString(text).remove(QLatin1Char('\n'));
    // The detail text goes out every time, but a label that is unchanged once its newlines are
    // removed is not logged again.
    if (label != m_labelText) {
        m_labelText = label;
        printProgressMessage(label);
        printProgressPercentage(progressInPercentage());
    }
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitAdditionalProgressStatus(const QString &status)
{
    emit additionalProgressStatusChanged(status);
}

void ProgressCoordinator::printProgressPercentage(int progress)
{
    if (!LoggingHandler::instance().isVerbose())
        return;
    qCDebug(lcProgressIndicator).noquote()
        << QString::fromLatin1("[%1 %2%]").arg(m_spinner.characters.at(m_spinner.index)).arg(progress);
    // Wraps from the last character to the first, keeping the index valid for at().
    m_spinner.index = quint8((m_spinner.index + 1) % m_spinner.characters.size());
}

void ProgressCoordinator::printProgressMessage(const QString &message)
{
    qCDebug(lcInstallerInstallLog).noquote() << message;
}

} // namespace Tessel
