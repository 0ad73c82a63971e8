/*
 * Writes new content for a file into a neighbour with a temporary name and renames that over the
 * target once it is on disk. The calls go openForWriting(), write(), commit(); one flag, m_open,
 * marks that a temporary exists, and cancelWriting(), fail() and the destructor act on it.
 * writeFileAtomically() runs the whole sequence, and removeLeftTemporaries() clears neighbours
 * whose writer died before cleaning up.
 */
#include "atomicfile.h"

#include "pathutils.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/private/qabstractfileengine_p.h>

#include <memory>

#include <unistd.h>

namespace Tessel {

namespace {

constexpr int TemporarySuffixLength = 6;

// For a target /etc/app.conf this gives a name such as /etc/app.conf.aB3xY9. Staying in the same
// folder lets the later step be a plain rename. removeLeftTemporaries() looks for this shape, so
// the alphabet, its count of 62 and the pattern there must change together.
QString temporaryName(const QString &target)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = target + QLatin1Char('.');
    for (int i = 0; i < TemporarySuffixLength; ++i)
        name.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]));
    return name;
}

std::unique_ptr<QAbstractFileEngine> engineFor(const QString &fileName)
{
    return std::unique_ptr<QAbstractFileEngine>(QAbstractFileEngine::create(fileName));
}

} // namespace

AtomicFile::AtomicFile(const QString &targetFileName)
    // The helper runs in a directory of its own: every name it gets is absolute.
    : m_target(QFileInfo(targetFileName).absoluteFilePath())
{
}

AtomicFile::~AtomicFile()
{
    // After a successful commit() m_open is false and this does nothing.
    cancelWriting();
}

QString AtomicFile::targetFileName() const
{
    return m_target;
}

bool AtomicFile::openForWriting(QFileDevice::Permissions permissions)
{
    if (m_open) {
        setErrorString(QCoreApplication::translate("Tessel", "File is already open"));
        return false;
    }
    // A name another writer holds is never reused: the new file must be ours.
    for (int attempt = 0; attempt < (m_temporary.isEmpty() ? 100 : 1); ++attempt) {
        const QString name = m_temporary.isEmpty() ? temporaryName(m_target) : m_temporary;
        setFileName(name);
        if (open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions)) {
            m_open = true;
            // The umask may have taken bits away at creation.
            if (QFile::permissions() != permissions && !setPermissions(permissions)) {
                // Saved first, since closing and removing the file may replace the error text.
                const QString reason = errorString();
                cancelWriting();
                setErrorString(reason);
                return false;
            }
            unsetError();
            return true;
        }
        // A random name that is taken gets another try with a new one; other failures, or a taken
        // preset name, end with the error open() left.
        if (!entryExists(name))
            return false;
    }
    return false;
}

bool AtomicFile::commit()
{
    if (!m_open) {
        setErrorString(QCoreApplication::translate("Tessel", "File is not open"));
        return false;
    }
    // Catches an earlier write() that failed without its caller looking at the result.
    if (error() != QFileDevice::NoError)
        return fail(errorString());
    if (!flush())
        return fail(errorString());
    QFile::close();
    if (error() != QFileDevice::NoError)
        return fail(errorString());

    // Durable before it takes the target's name: a crash leaves the old file or the new, whole.
    const QString name = fileName();
    std::unique_ptr<QAbstractFileEngine> sync = engineFor(name);
    if (!sync->open(QIODevice::ReadOnly) || !sync->syncToDisk()) {
        const QString reason = sync->errorString();
        sync->close();
        return fail(reason);
    }
    sync->close();

    QString reason;
    if (!renameOverwrite(name, m_target, &reason))
        return fail(reason);
    // From here the destructor must leave the files alone.
    m_open = false;
    return true;
}

void AtomicFile::cancelWriting()
{
    if (!m_open)
        return;
    m_open = false;
    QFile::close();
    QFile::remove();
}

bool AtomicFile::fail(const QString &message)
{
    cancelWriting();
    setErrorString(message);
    return false;
}

bool renameOverwrite(const QString &from, const QString &to, QString *errorString)
{
    // The helper runs in a directory of its own: both names are made absolute.
    const std::unique_ptr<QAbstractFileEngine> engine = engineFor(QFileInfo(from).absoluteFilePath());
    if (engine->renameOverwrite(QFileInfo(to).absoluteFilePath()))
        return true;
    if (errorString)
        *errorString = engine->errorString();
    return false;
}

void removeLeftTemporaries(const QString &targetFileName)
{
    const QFileInfo target(targetFileName);
    const QString base = target.fileName();
    if (base.isEmpty())
        return;
    // An empty base has returned above, as the pattern would then match hidden names like .abcdef.
    // For app.conf it takes app.conf.aB3xY9 but not app.conf.bak, whose suffix has three
    // characters.
    const QRegularExpression own(QLatin1Char('^') + QRegularExpression::escape(base)
        + QLatin1String("\\.[A-Za-z0-9]{%1}$").arg(QString::number(TemporarySuffixLength)));
    const QFileInfoList entries = target.absoluteDir().entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!own.match(entry.fileName()).hasMatch() || entry.isSymLink() || !entry.isFile())
            continue;
        if (entry.ownerId() != ::geteuid() && entry.ownerId() != 0)
            continue;
        QFile::remove(entry.absoluteFilePath());
    }
}

bool writeFileAtomically(const QString &fileName, const QByteArray &content,
    QFileDevice::Permissions permissions, QString *errorString, const QString &temporaryName)
{
    AtomicFile file(fileName);
    file.setTemporaryFileName(temporaryName);
    // Stops at the first step that fails; a short write skips commit(), and the temporary goes
    // when file leaves scope, after the error text was copied.
    const bool written = file.openForWriting(permissions)
        && file.write(content) == content.size() && file.commit();
    if (!written && errorString)
        *errorString = file.errorString();
    return written;
}

} // namespace Tessel
