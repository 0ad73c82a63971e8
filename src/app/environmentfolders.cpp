#include "environmentfolders.h"

#include "pathutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <unistd.h>

namespace EnvironmentFolders {

QStringList dropUntrusted()
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("QObject", text); };
    enum Kind { Folder, Folders, File };
    struct Variable
    {
        const char *name;
        Kind kind;
    };
    // What the toolkit, its font library and its TLS library read at start or on first
    // use: code from the plugin folders and the Vulkan library, rules from the logging
    // file and the configuration folders, fonts and themes from the data folders and
    // the font configuration, trusted certificates, and files and sockets from the
    // temporary and runtime folders.
    static const Variable variables[] = { { "TMPDIR", Folder }, { "XDG_RUNTIME_DIR", Folder },
        { "QT_PLUGIN_PATH", Folders }, { "QT_QPA_PLATFORM_PLUGIN_PATH", Folder },
        { "QT_VULKAN_LIB", File }, { "QT_LOGGING_CONF", File }, { "XDG_CONFIG_HOME", Folder },
        { "XDG_CONFIG_DIRS", Folders }, { "XDG_DATA_HOME", Folder }, { "XDG_DATA_DIRS", Folders },
        { "QT_QPA_FONTDIR", Folder }, { "FONTCONFIG_FILE", File }, { "FONTCONFIG_PATH", Folders },
        { "FONTCONFIG_SYSROOT", Folder }, { "KDEHOME", Folder }, { "KDEDIRS", Folders },
        { "SSL_CERT_FILE", File }, { "SSL_CERT_DIR", Folders } };

    QStringList warnings;
    for (const Variable &variable : variables) {
        if (qEnvironmentVariableIsEmpty(variable.name))
            continue;
        const QString value = qEnvironmentVariable(variable.name);
        const QStringList entries = variable.kind == Folders
            ? value.split(QDir::listSeparator(), Qt::SkipEmptyParts) : QStringList { value };
        QStringList kept;
        QString warning;
        const QString name = QString::fromLatin1(variable.name);
        for (const QString &entry : entries) {
            // A relative path would follow the working directory.
            if (!entry.startsWith(QLatin1Char('/'))) {
                if (warning.isEmpty()) {
                    warning = (variable.kind == File
                        ? tr("A run with administrator rights does not use the relative file %1 from %2.")
                        : tr("A run with administrator rights does not use the relative folder %1 "
                             "from %2.")).arg(Tessel::native(entry), name);
                }
                continue;
            }
            QString owner;
            int error = 0;
            const QString changeable = Tessel::entryOthersCanChange(entry, uint(::geteuid()), &owner, &error);
            if (changeable.isEmpty()) {
                kept.append(entry);
            } else if (warning.isEmpty()) {
                warning = Tessel::othersCanChangeSentence(changeable, owner, error) + QLatin1Char(' ')
                    + (variable.kind == File
                        ? tr("A run with administrator rights does not use the file %1 from %2.")
                        : tr("A run with administrator rights does not use the folder %1 from %2."))
                        .arg(Tessel::native(entry), name);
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
