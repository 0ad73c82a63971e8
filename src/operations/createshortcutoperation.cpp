#include "createshortcutoperation.h"

#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "pathutils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <cerrno>

namespace Tessel {

static const QString scCreatedDirs = QStringLiteral("createddirs");

// The value of the first element that starts with key; that element is taken out.
static QString takeArgument(QStringList *arguments, const QString &key)
{
    for (qsizetype i = 0; i < arguments->size(); ++i) {
        if (arguments->at(i).startsWith(key)) {
            const QString value = arguments->at(i).mid(key.size());
            arguments->removeAt(i);
            return value;
        }
    }
    return QString();
}

CreateShortcutOperation::CreateShortcutOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateShortcut"));
}

void CreateShortcutOperation::ensureOptionalArgumentsRead()
{
    if (m_optionalArgumentsRead)
        return;
    m_optionalArgumentsRead = true;

    QStringList args = arguments();
    m_iconId = takeArgument(&args, QStringLiteral("iconId="));
    m_iconPath = takeArgument(&args, QStringLiteral("iconPath="));
    m_workingDirectory = takeArgument(&args, QStringLiteral("workingDirectory="));
    m_description = takeArgument(&args, QStringLiteral("description="));
    setArguments(args);
}

void CreateShortcutOperation::backup()
{
    ensureOptionalArgumentsRead();
    if (arguments().size() < 2)
        return;

    QStringList created;
    QString dir = QFileInfo(arguments().at(1)).absolutePath();
    while (!QDir(dir).exists() && !QDir(dir).isRoot()) {
        created.append(dir);
        const qsizetype slash = dir.lastIndexOf(QLatin1Char('/'));
        dir = slash > 0 ? dir.left(slash) : QDir::rootPath();
    }
    setValue(scCreatedDirs, created);
}

bool CreateShortcutOperation::performOperation()
{
    ensureOptionalArgumentsRead();
    if (!checkArgumentCount(2, 3, tr("<target> <link location> [target arguments] "
            "[\"workingDirectory=...\"] [\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]"))) {
        return false;
    }

    const QString linkLocation = arguments().at(1);
    const QString linkDir = QFileInfo(linkLocation).absolutePath().trimmed();
    if (!QDir(linkDir).exists()) {
        errno = 0;
        if (!QDir().mkpath(linkDir)) {
            setError(UserDefinedError, tr("Cannot create directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(linkDir), systemErrorString(errno)));
            return false;
        }
    }

    const QFileInfo existing(linkLocation);
    if (entryExists(linkLocation)) {
        QString errorText;
        // A directory at that place is never moved away.
        if (existing.isDir() && !existing.isSymLink())
            errorText = systemErrorString(EISDIR);
        if (!errorText.isEmpty() || !deleteFileNowOrLater(linkLocation, &errorText)) {
            setError(UserDefinedError, tr("Failed to overwrite \"%1\": %2")
                .arg(QDir::toNativeSeparators(linkLocation), errorText));
            return false;
        }
    }
    return true;
}

bool CreateShortcutOperation::undoOperation()
{
    ensureOptionalArgumentsRead();
    // No shortcut file is written here, so only a shortcut in this platform's form
    // is taken away: a symbolic link to the step's target, which holds no data.
    // Any other file at its place belongs to someone else and stays.
    if (arguments().size() >= 2) {
        const QString linkLocation = arguments().at(1);
        const QFileInfo link(linkLocation);
        const QString target = QDir::cleanPath(QFileInfo(arguments().at(0)).absoluteFilePath());
        if (link.isSymLink() && link.symLinkTarget() == target
            && !deleteFileNowOrLater(linkLocation)) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot delete:"
                << QLatin1Char('"') + native(linkLocation) + QLatin1Char('"');
        }
    }
    const QStringList dirs = value(scCreatedDirs).toStringList();
    for (const QString &dir : dirs) {
        removeSystemGeneratedFiles(dir);
        if (!QDir().rmdir(dir))
            break;
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

// The shortcut's place (the folders made for it lie on the way there), read
// without taking the options out of the stored form.
auto CreateShortcutOperation::touchedEntries() -> QList<TouchedEntry>
{
    QStringList args = arguments();
    for (const char *key : { "iconId=", "iconPath=", "workingDirectory=", "description=" })
        takeArgument(&args, QLatin1String(key));
    const QString linkLocation = args.value(1);
    if (linkLocation.isEmpty())
        return {};
    return { { TouchedEntry::Changed, linkLocation } };
}

} // namespace Tessel
