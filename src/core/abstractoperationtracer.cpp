/*
 * Builds the debug log lines for an operation step, doing nothing when no operation is held or the
 * install log is off. The arguments are expanded first if the operation asks for that, then
 * searched for the values of secret variables, so masking also catches a secret that came in
 * through a placeholder.
 */
#include "abstractoperationtracer.h"

#include "globals.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "secretvariables.h"
#include "updateoperation.h"

#include <QtCore/QDebug>
#include <QtCore/QPair>

#include <algorithm>

namespace Tessel {

AbstractOperationTracer::AbstractOperationTracer(LumoUpdater::UpdateOperation *operation)
    : m_operation(nullptr)
{
    if (operation && operation->name() != QLatin1String("MinimumProgress"))
        m_operation = operation;
}

AbstractOperationTracer::~AbstractOperationTracer() = default;

void AbstractOperationTracer::traceStep(const QString &state, const QString &kind) const
{
    // Also guards loggableArguments(), which uses m_operation unchecked, and spares the expansion
    // and masking when nobody reads the log.
    if (!m_operation || !lcInstallerInstallLog().isDebugEnabled())
        return;
    // One arg() call fills all four places in a single pass, so a "%1" inside a value is not
    // expanded again.
    qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("%1 %2 %3: %4").arg(state,
        m_operation->value(QStringLiteral("component")).toString(), kind, m_operation->name());
    qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("\t- arguments: %1")
        .arg(loggableArguments().join(QLatin1String(", ")));
}

QStringList AbstractOperationTracer::loggableArguments() const
{
    QStringList arguments = m_operation->arguments();
    PackageManagerCore *const core = m_operation->packageManager();
    if (!core)
        return arguments;
    if (m_operation->requiresUnreplacedVariables())
        arguments = core->replaceVariables(arguments);

    // Values of secret variables may stand in the arguments, replaced now or
    // earlier; longer values first, so that a value holding another is masked whole.
    const PackageManagerCoreData &data = PackageManagerCorePrivate::get(core)->data();
    QList<QPair<QString, QString>> secrets; // value, masked form
    const QStringList keys = data.keys();
    for (const QString &key : keys) {
        const QString value = data.value(key).toString();
        const QString masked = loggableVariableValue(key, value);
        // A value that comes back unchanged from loggableVariableValue() is not treated as secret.
        if (masked != value)
            secrets.append(qMakePair(value, masked));
    }
    // With the values "pass" and "pass123", replacing the shorter first would leave "123" readable
    // after the mask.
    std::sort(secrets.begin(), secrets.end(), [](const auto &a, const auto &b) {
        return a.first.size() > b.first.size();
    });
    for (QString &argument : arguments) {
        for (const auto &secret : std::as_const(secrets))
            argument.replace(secret.first, secret.second);
    }
    return arguments;
}

} // namespace Tessel
