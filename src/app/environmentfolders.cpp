#include "environmentfolders.h"

#include "errors.h"
#include "pathutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <unistd.h>

namespace EnvironmentFolders {

QStringList dropUntrusted()
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("QObject", text); };
    struct Variable
    {
        const char *name;
        bool list;
    };
    // The toolkit loads code from the plugin folders; the others get files and sockets.
    static const Variable variables[] = { { "TMPDIR", false }, { "XDG_RUNTIME_DIR", false },
        { "QT_PLUGIN_PATH", true }, { "QT_QPA_PLATFORM_PLUGIN_PATH", false } };

    QStringList warnings;
    for (const Variable &variable : variables) {
        if (qEnvironmentVariableIsEmpty(variable.name))
            continue;
        const QString value = qEnvironmentVariable(variable.name);
        const QStringList folders = variable.list
            ? value.split(QDir::listSeparator(), Qt::SkipEmptyParts) : QStringList { value };
        QStringList kept;
        QString warning;
        const QString name = QString::fromLatin1(variable.name);
        for (const QString &folder : folders) {
            // A relative folder would follow the working directory.
            if (!folder.startsWith(QLatin1Char('/'))) {
                if (warning.isEmpty()) {
                    warning = tr("A run with administrator rights does not use the relative folder %1 "
                        "from %2.").arg(Tessel::native(folder), name);
                }
                continue;
            }
            QString owner;
            int error = 0;
            const QString entry = Tessel::entryOthersCanChange(folder, uint(::geteuid()), &owner, &error);
            if (entry.isEmpty()) {
                kept.append(folder);
            } else if (warning.isEmpty() && error != 0) {
                warning = tr("The folder %1 cannot be checked for changes by other users: %2. A run with "
                    "administrator rights does not use the folder %3 from %4.")
                    .arg(Tessel::native(entry), Tessel::systemErrorString(error), Tessel::native(folder), name);
            } else if (warning.isEmpty()) {
                warning = tr("The folder %1, owned by %2, can be changed by other users. A run with "
                    "administrator rights does not use the folder %3 from %4.")
                    .arg(Tessel::native(entry), owner, Tessel::native(folder), name);
            }
        }
        if (warning.isEmpty())
            continue;
        warnings.append(warning);
        if (kept.isEmpty())
            qunsetenv(variable.name);
        else
            qputenv(variable.name, QFile::encodeName(kept.join(QDir::listSeparator())));
    }
    return warnings;
}

} // namespace EnvironmentFolders
