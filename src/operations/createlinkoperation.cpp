#include "createlinkoperation.h"

#include "entrywriters.h"
#include "globals.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace Tessel {

// Set when perform made the link itself; a link that stood there before belongs
// to someone else and stays on undo.
static const QString scLinkCreated = QStringLiteral("linkCreated");

namespace {

class Link
{
public:
    static Link create(const QString &linkPath, const QString &targetPath)
    {
        const QString absoluteLink = QFileInfo(linkPath).absoluteFilePath();
        QStringList parts = absoluteLink.split(QLatin1Char('/'));
        parts.removeLast();
        const QString linkDirectory = parts.join(QLatin1Char('/'));
        if (!QDir(linkDirectory).exists() && !QDir().mkpath(linkDirectory)) {
            qCWarning(lcInstallerInstallLog) << "Cannot create the needed directories" << linkPath;
            return Link(linkPath);
        }
        QFile target(QFileInfo(targetPath).absoluteFilePath());
        if (!target.link(absoluteLink)) {
            qCWarning(lcInstallerInstallLog) << "Cannot create a symlink from" << linkPath << "to"
                << targetPath << ":" << target.errorString();
        }
        return Link(linkPath);
    }

    static Link at(const QString &linkPath) { return Link(linkPath); }

    bool exists() const { return QFileInfo(m_path).isSymLink(); }

    bool remove() const { return exists() && QFile::remove(m_path); }

private:
    explicit Link(const QString &path)
        : m_path(path)
    {}

    QString m_path;
};

} // namespace

CreateLinkOperation::CreateLinkOperation(PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("CreateLink"));
}

// Marked before perform runs, so that a kill right after the link was made
// leaves it known to undo; a link that stands there already is not marked,
// unless this step made it before (performed again after an undo cut short).
void CreateLinkOperation::backup()
{
    if (parsePerformOperationArguments().size() != 2 || value(scLinkCreated).toBool())
        return;
    setValue(scLinkCreated, !QFileInfo(arguments().at(0)).isSymLink());
}

auto CreateLinkOperation::touchedEntries() -> QList<TouchedEntry>
{
    const QString linkPath = arguments().value(0);
    if (linkPath.isEmpty())
        return {};
    return { { TouchedEntry::Written, linkPath } };
}

QStringList CreateLinkOperation::createdPaths()
{
    const QString linkPath = arguments().value(0);
    if (!value(scLinkCreated).toBool() || linkPath.isEmpty())
        return QStringList();
    return QStringList { QDir::cleanPath(QFileInfo(linkPath).absoluteFilePath()) };
}

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString linkPath = args.at(0);
    const QString targetPath = args.at(1);

    if (QFileInfo(linkPath).isSymLink())
        return true;

    if (!Link::create(linkPath, targetPath).exists()) {
        setError(UserDefinedError, tr("Cannot create link from \"%1\" to \"%2\".")
            .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(targetPath)));
        return false;
    }
    setValue(scLinkCreated, true);
    return true;
}

bool CreateLinkOperation::undoOperation()
{
    if (!value(scLinkCreated).toBool())
        return true;

    const QStringList args = arguments();
    const QString linkPath = args.value(0);
    const Link link = Link::at(linkPath);
    if (!link.exists())
        return true;
    // Asked for by a later step of an installed package too: the link becomes
    // the one that step asked for, and that step's to remove.
    if (auto *later = dynamic_cast<CreateLinkOperation *>(
            LumoUpdater::EntryWriters::laterWriter(this, linkPath))) {
        const QString wanted = later->arguments().value(1);
        if (!wanted.isEmpty() && QFileInfo(linkPath).symLinkTarget()
                != QFileInfo(QFileInfo(wanted).absoluteFilePath()).absoluteFilePath()
            && link.remove()) {
            Link::create(linkPath, wanted);
        }
        later->setValue(scLinkCreated, true);
        return true;
    }

    if (link.remove())
        return !QFileInfo::exists(linkPath) && !QFileInfo(linkPath).isSymLink();

    setError(UserDefinedError, tr("Cannot remove link from \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(args.value(1))));
    return false;
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

} // namespace Tessel
