#include "extractarchiveoperation.h"
#include "extractarchiveoperation_p.h"

#include "abstractarchive.h"
#include "entrywriters.h"
#include "libarchivearchive.h"
#include "libarchivewrapper.h"
#include "archivefactory.h"
#include "entrybatchwrapper.h"
#include "fileguard.h"
#include "fileutils.h"
#include "globals.h"
#include "loggingutils.h"
#include "pathutils.h"
#include "recordjournal.h"
#include "remoteclient.h"
#include "permissions.h"
#include "utils.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutex>
#include <QtCore/QScopeGuard>
#include <QtCore/QSet>

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

namespace Tessel {

static const QString scFiles = QStringLiteral("files");
static const QString scSizeHint = QStringLiteral("sizeHint");
static const QString scInstallerResources = QStringLiteral("installerResources");
static const QDataStream::Version scDataStreamVersion = QDataStream::Qt_6_0;

// From the name alone: through the helper every file engine asked is a connection.
static QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path
                                                              : QDir::currentPath() + QLatin1Char('/') + path);
}

// -- Callback, Worker, Receiver

ExtractArchiveOperation::Callback::Callback(ExtractArchiveOperation *operation, const QString &target,
        const QSet<QString> *existingBefore)
    : m_operation(operation)
    , m_target(target)
    , m_existingBefore(existingBefore)
{
}

QStringList ExtractArchiveOperation::Callback::unreportedDirectories() const
{
    QStringList directories;
    for (const QString &dir : qAsConst(m_missingDirectories)) {
        const QFileInfo info(dir);
        if (info.isDir() && !info.isSymLink() && !m_reported.contains(dir))
            directories.append(dir);
    }
    return directories;
}

// The directory holding a clean absolute path.
static QString parentOf(const QString &cleaned)
{
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? cleaned.left(slash) : QStringLiteral("/");
}

void ExtractArchiveOperation::Callback::setJournal(RecordJournal *journal, const QString &installDir,
    bool eachEntry)
{
    m_journal = journal;
    m_installDir = installDir;
    m_journalEachEntry = eachEntry;
}

void ExtractArchiveOperation::Callback::flushJournal()
{
    if (!m_journal || m_unjournaled.isEmpty())
        return;
    if (!m_journal->append(m_unjournaled)) {
        qCWarning(lcInstallerInstallLog).noquote() << m_journal->errorString();
        m_journal = nullptr;
    }
    m_unjournaled.clear();
}

void ExtractArchiveOperation::Callback::onCurrentEntryChanged(const QString &filename)
{
    const QString cleaned = QDir::cleanPath(filename);
    const qsizetype missingBefore = m_missingDirectories.size();
    // A kill right after the entry is written must find it named.
    const auto journal = qScopeGuard([&] {
        if (!m_journal)
            return;
        for (qsizetype i = missingBefore; i < m_missingDirectories.size(); ++i) {
            m_unjournaled.append(relocatePath(QDir::toNativeSeparators(m_missingDirectories.at(i)),
                m_installDir).toUtf8());
        }
        if (m_reported.contains(cleaned))
            m_unjournaled.append(relocatePath(QDir::toNativeSeparators(filename), m_installDir).toUtf8());
        if (m_journalEachEntry || m_unjournaled.size() >= 256)
            flushJournal();
    });
    // The target and directories above it come first, created for the extraction.
    if (isPathInside(cleaned, m_target, false)) {
        // Going up from a path inside the target, the target is the first one not inside.
        for (QString dir = parentOf(cleaned); dir != m_target && !m_knownDirectories.contains(dir);
             dir = parentOf(dir)) {
            m_knownDirectories.insert(dir);
            if (m_existingBefore ? m_existingBefore->contains(dir) : QFileInfo::exists(dir))
                break;
            m_missingDirectories.append(dir);
        }
        // One look without following a link answers for what is not there, mostly all.
        const bool existed = m_existingBefore ? m_existingBefore->contains(cleaned) : entryExists(cleaned);
        if (!m_reported.contains(cleaned) && existed) {
            const QFileInfo info(cleaned);
            // A directory that was there stays when the operation is undone.
            if (info.isDir() && !info.isSymLink())
                return;
            // Reported once written: what was there was moved aside before.
            if (!m_existingBefore)
                m_operation->prepareForFile(filename);
        }
    }
    m_reported.insert(cleaned);
    m_extractedFiles.prepend(QDir::toNativeSeparators(filename));
}

void ExtractArchiveOperation::Callback::onCompletedChanged(quint64 completed, quint64 total)
{
    if (total == 0)
        return;
    const double progress = double(completed) / double(total) * 0.9 + 0.1;
    const int percentage = qRound(progress * 100);
    if (m_lastPercentage < percentage) {
        m_lastPercentage = percentage;
        emit progressChanged(progress);
    }
}

ExtractArchiveOperation::Worker::Worker(const QString &archivePath, const QString &targetDirectory,
                                        quint64 totalEntries, Callback *callback)
    : m_archivePath(archivePath)
    , m_targetDirectory(targetDirectory)
    , m_totalEntries(totalEntries)
    , m_callback(callback)
{
}

ExtractArchiveOperation::Worker::~Worker() = default;

void ExtractArchiveOperation::Worker::run()
{
    std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(m_archivePath));
    if (!archive) {
        emit finished(false, ExtractArchiveOperation::tr("Could not create handler object for "
            "archive \"%1\": \"%2\".").arg(m_archivePath,
            QLatin1String("void Tessel::ExtractArchiveOperation::Worker::run()")));
        return;
    }
    // The books are kept where the archive reports, without waking another thread per entry.
    connect(archive.get(), &AbstractArchive::currentEntryChanged,
            m_callback, &Callback::onCurrentEntryChanged, Qt::DirectConnection);
    connect(archive.get(), &AbstractArchive::completedChanged,
            m_callback, &Callback::onCompletedChanged, Qt::DirectConnection);
    {
        const QMutexLocker locker(&m_cancellation->mutex);
        m_cancellation->archive = archive.get();
    }
    const auto forget = qScopeGuard([this] {
        const QMutexLocker locker(&m_cancellation->mutex);
        m_cancellation->archive = nullptr;
    });

    if (!archive->open(QIODevice::ReadOnly)) {
        emit finished(false, ExtractArchiveOperation::tr("Cannot open archive \"%1\" for reading: %2")
            .arg(m_archivePath, archive->errorString()));
        return;
    }
    if (m_cancellation->isCanceled()) {
        emit finished(false, ExtractArchiveOperation::tr("Error while extracting archive \"%1\": %2")
            .arg(m_archivePath, QLatin1String("Extract canceled.")));
        return;
    }
    const bool extracted = m_totalEntries != 0 ? archive->extract(m_targetDirectory, m_totalEntries)
                                               : archive->extract(m_targetDirectory);
    if (!extracted) {
        emit finished(false, ExtractArchiveOperation::tr("Error while extracting archive \"%1\": %2")
            .arg(m_archivePath, archive->errorString()));
        return;
    }
    emit finished(true, QString());
}

void ExtractArchiveOperation::Worker::onStatusChanged(PackageManagerCore::Status status)
{
    m_cancellation->onStatusChanged(status);
}

void ExtractArchiveOperation::Worker::Cancellation::onStatusChanged(PackageManagerCore::Status status)
{
    if (status != PackageManagerCore::Failure && status != PackageManagerCore::Canceled)
        return;
    // Called on the thread that changes the status; the archive's cancel is thread-safe.
    const QMutexLocker locker(&mutex);
    canceled = true;
    if (archive)
        archive->cancel();
}

bool ExtractArchiveOperation::Worker::Cancellation::isCanceled()
{
    const QMutexLocker locker(&mutex);
    return canceled;
}

void ExtractArchiveOperation::Receiver::workerFinished(bool ok, const QString &msg)
{
    m_success = ok;
    m_errorString = msg;
    emit finished();
}

// -- WorkerThread

WorkerThread::WorkerThread(ExtractArchiveOperation *op, const QStringList &files, QObject *parent)
    : QThread(parent)
    , m_files(files)
    , m_op(op)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

void WorkerThread::run()
{
    m_op->removeExtracted(m_files, [this](const QString &file, double progress) {
        if (!file.isEmpty() && LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose)
            emit currentFileChanged(QDir::toNativeSeparators(file));
        emit progressChanged(progress);
    });
}

// -- ExtractArchiveOperation

ExtractArchiveOperation::ExtractArchiveOperation(PackageManagerCore *core)
    : UpdateOperation(core)
    , m_totalEntries(0)
{
    setName(QStringLiteral("Extract"));
    setGroup(UnpackGroup);
}

ExtractArchiveOperation::~ExtractArchiveOperation()
{
    // Moved aside and never extracted over: put back what the user had.
    restoreBackups(false);
    removeReplaced();
}

void ExtractArchiveOperation::removeReplaced()
{
    if (m_replacedFiles.isEmpty())
        return;
    QStringList backups;
    for (const auto &backup : qAsConst(m_replacedFiles))
        backups.append(backup.second);
    m_replacedFiles.clear();
    EntryBatchWrapper batch;
    const QList<EntryBatch::Outcome> removed = batch.remove(cleanAbsolute(arguments().value(1)),
        backups);
    for (qsizetype i = 0; i < backups.size(); ++i) {
        if (i >= removed.size() || !removed.at(i).error.isEmpty())
            deleteFileNowOrLater(backups.at(i));
    }
}

QString ExtractArchiveOperation::installationDirectory() const
{
    // Without a known installation the data file goes beside the extracted
    // files, never to the root directory.
    PackageManagerCore *const core = packageManager();
    const QString targetDir = core ? core->value(QStringLiteral("TargetDir")) : QString();
    return targetDir.isEmpty() ? arguments().value(1) : targetDir;
}

bool ExtractArchiveOperation::isInsideTarget(const QString &path) const
{
    if (arguments().value(1).isEmpty())
        return false;
    const QString target = m_absoluteTarget.isEmpty() ? cleanAbsolute(arguments().value(1)) : m_absoluteTarget;
    const QString cleaned = cleanAbsolute(path);
    if (!isPathInside(cleaned, target, false))
        return false;

    // Nothing may be reached through a link below the target.
    const QStringList parts = cleaned.mid(target.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = target;
    for (int i = 0; i < parts.count() - 1; ++i) {
        current += (current.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + parts.at(i);
        if (QFileInfo(current).isSymLink())
            return false;
    }
    return true;
}

bool ExtractArchiveOperation::isRemovable(const QString &path) const
{
    if (isInsideTarget(path))
        return true;
    if (arguments().value(1).isEmpty())
        return false;
    // The target and the directories above it that the extraction created; they go
    // only when empty.
    const QString target = cleanAbsolute(arguments().value(1));
    const QString cleaned = cleanAbsolute(path);
    const QFileInfo info(cleaned);
    return isPathInside(target, cleaned, true) && info.isDir() && !info.isSymLink();
}

QString ExtractArchiveOperation::generateBackupName(const QString &fn)
{
    const QString base = fn + QLatin1String(".tmpUpdate");
    QString name = base;
    for (int i = 0; entryExists(name); ++i)
        name = base + QLatin1Char('.') + QString::number(i);
    return name;
}

bool ExtractArchiveOperation::prepareForFile(const QString &filePath)
{
    if (!entryExists(filePath))
        return true;
    if (!isInsideTarget(filePath)) {
        qCWarning(lcInstallerInstallLog) << "Not moving aside" << filePath
            << "outside the directory the archive is extracted to.";
        return false;
    }

    FileGuardLocker locker(filePath, FileGuard::globalObject());
    const QString name = generateBackupName(filePath);
    QFile file(filePath);
    if (file.rename(name) || !entryExists(filePath)) {
        m_backupFiles.append(qMakePair(filePath, name));
        return true;
    }
    qCritical("Cannot rename %s to %s: %s", qUtf8Printable(filePath), qUtf8Printable(name),
              qUtf8Printable(file.errorString()));
    return false;
}

QStringList ExtractArchiveOperation::restoreBackups(bool replaceExtracted)
{
    QStringList restored;
    for (const auto &backup : qAsConst(m_backupFiles)) {
        const QString &path = backup.first;
        const QString &movedAside = backup.second;
        if (!entryExists(movedAside))
            continue;
        FileGuardLocker locker(path, FileGuard::globalObject());
        if (entryExists(path)) {
            const QFileInfo info(path);
            if (!replaceExtracted || (info.isDir() && !info.isSymLink()) || !isInsideTarget(path)
                || !QFile::remove(path)) {
                qCWarning(lcInstallerInstallLog) << "Cannot put back" << movedAside << "as" << path
                    << ": the place is taken. The file stays where it is.";
                continue;
            }
        }
        QFile file(movedAside);
        if (!file.rename(path)) {
            qCWarning(lcInstallerInstallLog) << "Cannot put back" << movedAside << "as" << path
                << ":" << file.errorString();
            continue;
        }
        restored.append(path);
    }
    m_backupFiles.clear();
    return restored;
}

static bool holdsEntries(const QString &directory)
{
    return !QDir(directory).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Whether the archive holds an entry, from its first header, where the handler can tell.
static std::optional<bool> archiveHoldsEntries(AbstractArchive *archive)
{
    if (auto *const wrapper = qobject_cast<LibArchiveWrapper *>(archive))
        return wrapper->hasEntries();
    if (auto *const engine = qobject_cast<LibArchiveArchive *>(archive))
        return engine->hasEntries();
    return std::nullopt;
}

void ExtractArchiveOperation::backup()
{
    if (!checkArgumentCount(2) || m_setAside.pending)
        return;

    const QString archivePath = arguments().at(0);
    const QString targetDir = arguments().at(1);

    std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(archivePath));
    if (!archive) {
        setError(UserDefinedError, tr("Unsupported archive \"%1\": no handler registered for file "
            "suffix \"%2\".").arg(archivePath, QFileInfo(archivePath).suffix()));
        return;
    }
    if (!archive->open(QIODevice::ReadOnly) || !archive->isSupported()) {
        setError(UserDefinedError, tr("Cannot open archive \"%1\" for reading: %2")
            .arg(archivePath, archive->errorString()));
        return;
    }
    PackageManagerCore *const core = packageManager();
    const bool mayLink = (core && core->hasAdminRights()) || canCreateSymbolicLinks();
    m_existingBefore.reset();
    m_mayCreate.clear();
    // The extraction moves aside what it meets as it reaches each entry. Listing
    // first costs a pass over the archive (a second decompression); it is made
    // only where it tells something: where files may already be in the way (they
    // are moved aside now) or where links may need administrator rights. Through the
    // helper entries are reported once written: there the listing is the only look
    // before, and names what the extraction may create before it starts.
    if (mayLink && !RemoteClient::instance().isActive() && !holdsEntries(targetDir)) {
        const std::optional<bool> entries = archiveHoldsEntries(archive.get());
        if (entries && !*entries) {
            setError(UserDefinedError, tr("Error while reading contents of archive \"%1\": %2")
                .arg(archivePath, archive->errorString()));
            return;
        }
        if (entries) {
            m_totalEntries = 0;
            takeDataFileName();
            emit progressChanged(0.1);
            return;
        }
    }

    bool linksNeedAdmin = false;
    if (!prepareForEntries(archive.get(), targetDir, &linksNeedAdmin))
        return;
    if (linksNeedAdmin && !mayLink)
        setValue(QStringLiteral("admin"), true);
    takeDataFileName();
    emit progressChanged(0.1);
}

bool ExtractArchiveOperation::prepareForEntries(AbstractArchive *archive, const QString &targetDir,
    bool *linksNeedAdmin)
{
    const QList<ArchiveEntry> entries = archive->list();
    if (entries.isEmpty()) {
        setError(UserDefinedError, tr("Error while reading contents of archive \"%1\": %2")
            .arg(arguments().at(0), archive->errorString()));
        return false;
    }
    const QString target = cleanAbsolute(targetDir);
    // Each entry and the directories on its way, looked at in one call (through the
    // helper, by the helper).
    QStringList paths;
    QSet<QString> queued;
    QSet<QString> files;
    for (const ArchiveEntry &entry : entries) {
        if (entry.isSymbolicLink)
            *linksNeedAdmin = true;
        // The extraction refuses what would land outside.
        const QString path = cleanAbsolute(targetDir + QLatin1Char('/') + entry.path);
        if (!isPathInside(path, target, false))
            continue;
        QStringList way;
        for (QString dir = parentOf(path); dir != target && !queued.contains(dir); dir = parentOf(dir)) {
            queued.insert(dir);
            way.prepend(dir);
        }
        paths += way;
        if (!queued.contains(path)) {
            queued.insert(path);
            paths.append(path);
        }
        if (!entry.isDirectory)
            files.insert(path);
    }
    EntryBatchWrapper batch;
    const QList<EntryBatch::State> states = batch.look(target, paths);
    if (states.size() != paths.size()) {
        setError(UserDefinedError, tr("Cannot look at the entries of archive \"%1\" in \"%2\": %3")
            .arg(arguments().at(0), native(target), batch.errorString()));
        return false;
    }

    // Through the helper entries are reported once written: what was there is seen here,
    // and what the extraction may create is named in the journal before it starts.
    const bool throughHelper = RemoteClient::instance().isActive();
    if (throughHelper)
        m_existingBefore.emplace();
    m_mayCreate.clear();
    QList<QPair<QString, QString>> moves;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString &path = paths.at(i);
        const qint32 kind = states.at(i).kind;
        if (kind == EntryBatch::Refused) {
            qCWarning(lcInstallerInstallLog) << "Not moving aside" << path
                << "outside the directory the archive is extracted to.";
        }
        // Never taken for the extraction's: what is there, or what cannot be told.
        if (throughHelper && kind != EntryBatch::Missing)
            m_existingBefore->insert(path);
        const bool file = files.contains(path);
        if (file && kind != EntryBatch::Missing && kind != EntryBatch::Refused)
            moves.append({ path, path + QLatin1String(".tmpUpdate") });
        if (throughHelper && (kind == EntryBatch::Missing || (file && kind != EntryBatch::Refused)))
            m_mayCreate.append(path);
    }
    const QList<EntryBatch::Outcome> moved = batch.move(target, target, moves,
        EntryBatch::MoveMode::FreeName);
    for (qsizetype i = 0; i < moves.size(); ++i) {
        if (moved.at(i).error.isEmpty()) {
            m_backupFiles.append(qMakePair(moves.at(i).first, moved.at(i).path));
        } else {
            qCritical("Cannot rename %s to %s: %s", qUtf8Printable(moves.at(i).first),
                qUtf8Printable(moves.at(i).second), qUtf8Printable(moved.at(i).error));
        }
    }
    m_totalEntries = quint64(entries.count());
    return true;
}

namespace {
// Names taken by operations of this process whose data file is not written yet.
QMutex claimedDataFilesMutex;
QSet<QString> claimedDataFiles;
}

QString ExtractArchiveOperation::claimDataFileName() const
{
    const QVariant previous = value(scFiles);
    if (previous.metaType().id() == QMetaType::QString && !previous.toString().isEmpty())
        return previous.toString();

    const QString archivePath = arguments().at(0);
    // One file per archive: installerResources/<component>/<archive base name>.txt.
    // Both names come from metadata and must stay single directory entries.
    QString component = archivePath.section(QLatin1Char('/'), 1, 1, QString::SectionSkipEmpty);
    QString base = QFileInfo(archivePath).fileName();
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        base.truncate(dot);
    if (!isPlainPathSegment(component))
        component = QStringLiteral("_");
    if (!isPlainPathSegment(base))
        base = QStringLiteral("_");
    const QString directory = installationDirectory() + QLatin1Char('/') + scInstallerResources
        + QLatin1Char('/') + component;

    // Two archives of a component may share a base name (data.7z, data.zip): each
    // takes the next name that is neither on disk nor taken by another operation.
    const QMutexLocker locker(&claimedDataFilesMutex);
    for (int n = 0; n < 1000; ++n) {
        const QString name = directory + QLatin1Char('/') + base
            + (n == 0 ? QString() : QLatin1Char('.') + QString::number(n)) + QLatin1String(".txt");
        if (!claimedDataFiles.contains(name) && !entryExists(name)) {
            claimedDataFiles.insert(name);
            return name;
        }
    }
    return QString();
}

QString ExtractArchiveOperation::openDataFile(QFile *file) const
{
    const QString name = claimDataFileName();
    if (name.isEmpty())
        return QString();
    const QString directory = QFileInfo(name).path();
    createDirectoryWithParents(directory);
    setDefaultFilePermissions(QFileInfo(directory).path(), ExecutableFile);
    setDefaultFilePermissions(directory, ExecutableFile);
    file->setFileName(name);
    const bool opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    {
        const QMutexLocker locker(&claimedDataFilesMutex);
        claimedDataFiles.remove(name);
    }
    return opened ? name : QString();
}

void ExtractArchiveOperation::takeDataFileName()
{
    const QString name = claimDataFileName();
    if (!name.isEmpty())
        setValue(scFiles, name);
}

void ExtractArchiveOperation::dropListOfToolFiles(QStringList *files) const
{
    PackageManagerCore *const core = packageManager();
    const QString replacementBinary = core
        ? QDir::toNativeSeparators(core->replaceVariables(core->pivraBinary())) : QString();
    if (replacementBinary.isEmpty())
        return;
    for (const QString &path : std::as_const(*files)) {
        if (path.startsWith(replacementBinary)) {
            files->clear();
            return;
        }
    }
}

void ExtractArchiveOperation::addParentFolders(const QString &directory, QStringList *list) const
{
    if (!packageManager())
        return;
    QDir dir(directory);
    const QDir installDir(installationDirectory());
    if (dir == installDir)
        return;
    if (!isPathInside(dir.absolutePath(), installDir.absolutePath(), false))
        return;

    const auto append = [list](const QString &path) {
        const QString native = QDir::toNativeSeparators(path);
        if (!list->contains(native))
            list->append(native);
    };
    append(dir.absolutePath());
    while (dir.cdUp() && dir != installDir)
        append(dir.absolutePath());
}

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;
    // Undone by an update that did not complete: the archive may be gone, its files are kept.
    if (m_setAside.pending)
        return putBack();

    const QString archivePath = arguments().at(0);
    const QString targetDir = arguments().at(1);
    PackageManagerCore *const core = packageManager();

    // A retry after a failed extraction: the originals were put back.
    for (const QString &path : qAsConst(m_restoredPaths))
        prepareForFile(path);
    m_restoredPaths.clear();

    // Through the helper, where the backup did not list (rights gained after it): what is
    // in the way is moved aside now, and what may be created is known.
    if (RemoteClient::instance().isActive() && !m_existingBefore) {
        std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(archivePath));
        if (!archive || !archive->open(QIODevice::ReadOnly)) {
            setError(UserDefinedError, tr("Error while reading contents of archive \"%1\": %2")
                .arg(archivePath, archive ? archive->errorString() : QString()));
            return false;
        }
        bool linksNeedAdmin = false;
        if (!prepareForEntries(archive.get(), targetDir, &linksNeedAdmin))
            return false;
    }

    m_absoluteTarget = cleanAbsolute(targetDir);
    const auto forgetTarget = qScopeGuard([this] { m_absoluteTarget.clear(); });

    const QString installDir = installationDirectory();
    // The data file and a journal beside it exist before the first entry is
    // written: a kill at any moment leaves the written paths named for undo.
    // Made for the data file before the extraction: they are the extraction's to remove.
    QStringList missing;
    for (QString dir = cleanAbsolute(installDir); dir != QLatin1String("/") && !entryExists(dir);
         dir = parentOf(dir)) {
        missing.append(dir);
    }
    QFile file;
    const QString dataFileName = openDataFile(&file);
    QStringList parents;
    for (const QString &dir : std::as_const(missing)) {
        if (isRemovable(dir))
            parents.append(QDir::toNativeSeparators(dir));
    }
    RecordJournal journal;
    journal.setSyncToDisk(false);
    if (dataFileName.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Cannot open file for writing " << file.fileName() << ":"
            << file.errorString();
    } else {
        setDefaultFilePermissions(&file, RegularFile);
        file.close();
        setValue(scFiles, dataFileName);
        if (!journal.open(dataFileName))
            qCWarning(lcInstallerInstallLog).noquote() << journal.errorString();
    }

    Receiver receiver;
    Callback callback(this, m_absoluteTarget, m_existingBefore ? &*m_existingBefore : nullptr);
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);
    addParentFolders(targetDir, &parents);
    if (journal.isOpen()) {
        QList<QByteArray> records;
        for (const QString &parent : std::as_const(parents))
            records.append(relocatePath(parent, installDir).toUtf8());
        // Through the helper entries are reported once written: the journal names what
        // the extraction may create before it starts, a helper lost midway included.
        for (const QString &path : std::as_const(m_mayCreate))
            records.append(relocatePath(QDir::toNativeSeparators(path), installDir).toUtf8());
        if (!records.isEmpty() && !journal.append(records))
            qCWarning(lcInstallerInstallLog).noquote() << journal.errorString();
        if (!m_existingBefore)
            callback.setJournal(&journal, installDir, true);
    }

    // Extracts on this thread: a thread of the runner's pool, mostly.
    Worker worker(archivePath, targetDir, m_totalEntries, &callback);
    connect(&worker, &Worker::finished, &receiver, &Receiver::workerFinished, Qt::DirectConnection);
    QMetaObject::Connection cancellation;
    if (core) {
        cancellation = connect(core, &PackageManagerCore::statusChanged, core,
            [state = worker.cancellation()](PackageManagerCore::Status status) {
                state->onStatusChanged(status);
            }, Qt::DirectConnection);
    }

    emit outputTextChanged(tr("Extracting \"%1\"").arg(QFileInfo(archivePath).fileName()));
    if (core)
        worker.onStatusChanged(core->status()); // a cancel that came before the connection
    worker.run();
    disconnect(cancellation);
    callback.flushJournal();

    QStringList files = callback.extractedFiles();
    if (!receiver.success()) {
        // Never lose what the user had: the originals go back in place of the
        // partly written files, and the recorded paths no longer name them.
        m_restoredPaths = restoreBackups(true);
        QSet<QString> restored;
        for (const QString &path : qAsConst(m_restoredPaths))
            restored.insert(cleanAbsolute(path));
        files.erase(std::remove_if(files.begin(), files.end(), [&restored](const QString &path) {
            return restored.contains(cleanAbsolute(path));
        }), files.end());
    }
    for (const QString &dir : callback.unreportedDirectories())
        files.append(QDir::toNativeSeparators(dir));
    for (const QString &parent : std::as_const(parents)) {
        if (!files.contains(parent))
            files.append(parent);
    }
    dropListOfToolFiles(&files);

    bool listWritten = false;
    if (!dataFileName.isEmpty()) {
        QStringList relocated = files;
        for (QString &path : relocated)
            path = relocatePath(path, installDir);
        // Written whole, the list takes the journal's place. Cut short by a kill,
        // the journal still names every path.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QDataStream out(&file);
            out.setVersion(scDataStreamVersion);
            if (!relocated.isEmpty())
                out << relocated;
            listWritten = out.status() == QDataStream::Ok && file.flush();
        }
        if (!listWritten) {
            qCWarning(lcInstallerInstallLog) << "Cannot write file" << dataFileName << ":"
                << file.errorString();
        }
        file.close();
    }
    journal.close();
    if (listWritten) {
        setValue(scFiles, dataFileName);
        RecordJournal::remove(dataFileName);
    } else {
        // A full disk must not cost the undo its list: it stays with the operation.
        if (!dataFileName.isEmpty()) {
            QFile::remove(dataFileName);
            RecordJournal::remove(dataFileName);
        }
        setValue(scFiles, files);
    }

    if (!receiver.success()) {
        setError(UserDefinedError, receiver.errorString());
        return false;
    }
    for (const auto &backup : qAsConst(m_backupFiles)) {
        if (!goUnder(backup.first, backup.second))
            m_replacedFiles.append(backup);
    }
    m_backupFiles.clear();
    return true;
}

QString ExtractArchiveOperation::underRoot() const
{
    const QVariant files = value(scFiles);
    if (files.metaType().id() == QMetaType::QStringList || files.toString().isEmpty())
        return QString();
    QString installDir = installationDirectory();
    QString bundlePath;
    if (isInBundle(installDir, &bundlePath))
        installDir = QDir::cleanPath(bundlePath + QLatin1String("/.."));
    return cleanAbsolute(rebasePath(files.toString(), installDir)) + QLatin1String(".under");
}

QString ExtractArchiveOperation::underPath(const QString &path) const
{
    const QString root = underRoot();
    const QString target = cleanAbsolute(arguments().value(1));
    const QString cleaned = cleanAbsolute(QDir::fromNativeSeparators(path));
    if (root.isEmpty() || !isPathInside(cleaned, target, false))
        return QString();
    return root + QLatin1Char('/') + QDir(target).relativeFilePath(cleaned);
}

bool ExtractArchiveOperation::goUnder(const QString &path, const QString &movedAside)
{
    const QString under = underPath(path);
    if (under.isEmpty() || !entryExists(movedAside)
        || !LumoUpdater::EntryWriters::goUnder(this, path)) {
        return false;
    }
    if (QDir().mkpath(QFileInfo(under).path()) && (!entryExists(under) || QFile::remove(under))
        && QFile::rename(path, under)) {
        if (QFile::rename(movedAside, path))
            return true;
        QFile::rename(under, path);
    }
    qCWarning(lcInstallerInstallLog) << "Cannot leave" << path << "in place:"
        << "the extracted file replaces it.";
    return false;
}

void ExtractArchiveOperation::comeUp(const QString &path)
{
    const QString under = underPath(path);
    if (under.isEmpty() || !entryExists(under))
        return;
    QDir().mkpath(QFileInfo(cleanAbsolute(path)).path());
    QFile file(under);
    if (entryExists(path) || !file.rename(path)) {
        qCWarning(lcInstallerInstallLog) << "Cannot put" << under << "in place of" << path << ":"
            << (file.error() == QFile::NoError ? QStringLiteral("the place is taken") : file.errorString());
    }
}

void ExtractArchiveOperation::removeUnder()
{
    const QString root = underRoot();
    if (root.isEmpty() || !entryExists(root))
        return;
    EntryBatchWrapper batch;
    const QStringList left = batch.removeTree(parentOf(root), root);
    if (!left.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << native(root) << ":"
            << left.join(QLatin1String("; "));
    }
}

QStringList ExtractArchiveOperation::writtenEntries()
{
    return createdPaths();
}

QStringList ExtractArchiveOperation::createdPaths()
{
    const QVariant files = value(scFiles);
    QStringList paths;
    if (files.metaType().id() == QMetaType::QStringList) {
        paths = files.toStringList();
    } else {
        const QString dataFile = files.toString();
        if (dataFile.isEmpty())
            return paths;
        // Stored before it began, nothing was extracted; gone since, what was is not
        // known: the list is named on its own.
        if (!entryExists(dataFile) && !entryExists(RecordJournal::pathFor(dataFile)))
            return QStringList { QDir::cleanPath(QDir::fromNativeSeparators(dataFile)) };
        QString directory = relocationBase().isEmpty() ? installationDirectory() : relocationBase();
        readDataFileContents(directory, &paths);
        paths << m_dataFileName << RecordJournal::pathFor(m_dataFileName);
    }
    for (QString &path : paths)
        path = QDir::cleanPath(QDir::fromNativeSeparators(path));
    return paths;
}

bool ExtractArchiveOperation::readDataFileContents(QString &directory, QStringList *list)
{
    const QString path = value(scFiles).toString();
    QString bundlePath;
    if (isInBundle(directory, &bundlePath))
        directory = QDir::cleanPath(bundlePath + QLatin1String("/.."));
    m_dataFileName = rebasePath(path, directory);

    // An extraction that never ended left the paths it wrote in the journal.
    QStringList stored;
    const RecordJournal::Contents journal = RecordJournal::read(m_dataFileName,
        RecordJournal::Base::Ignored);
    for (const QByteArray &record : journal.records)
        stored.prepend(QString::fromUtf8(record));
    dropListOfToolFiles(&stored);

    QFile file(m_dataFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (stored.isEmpty()) {
            qCWarning(lcInstallerInstallLog) << "Cannot open file" << file.fileName() << "for reading:"
                << file.errorString() << ". Component is already uninstalled"
                << "or file is manually deleted.";
        }
    } else if (!file.atEnd()) {
        QStringList written;
        QDataStream in(&file);
        in.setVersion(scDataStreamVersion);
        in >> written;
        if (in.status() != QDataStream::Ok) {
            if (journal.records.isEmpty()) {
                qCWarning(lcInstallerInstallLog) << "Cannot read file" << file.fileName()
                    << ": the list of extracted files is damaged.";
            }
        } else {
            stored += written;
        }
    }
    for (const QString &item : qAsConst(stored))
        list->append(rebasePath(item, directory));
    return true;
}

void ExtractArchiveOperation::startUndoProcess(const QStringList &files)
{
    // Runs undo on a worker thread of their own already: a thread per archive
    // would only add its start and its end to every one of them.
    if (QThread::currentThread() != thread()) {
        emit outputTextChanged(tr("Removing files extracted from \"%1\"")
            .arg(QFileInfo(arguments().value(0)).fileName()));
        WorkerThread remover(this, files);
        connect(&remover, &WorkerThread::currentFileChanged, this,
            &ExtractArchiveOperation::outputTextChanged, Qt::DirectConnection);
        connect(&remover, &WorkerThread::progressChanged, this,
            &ExtractArchiveOperation::progressChanged, Qt::DirectConnection);
        remover.run();
        return;
    }
    WorkerThread *const thread = new WorkerThread(this, files);
    connect(thread, &WorkerThread::currentFileChanged, this, &ExtractArchiveOperation::outputTextChanged);
    connect(thread, &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    emit outputTextChanged(tr("Removing files extracted from \"%1\"")
        .arg(QFileInfo(arguments().value(0)).fileName()));

    QEventLoop loop;
    connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
    loop.exec();
    thread->wait();
    thread->deleteLater();
}

void ExtractArchiveOperation::deleteDataFile(const QString &fileName)
{
    if (fileName.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "void Tessel::ExtractArchiveOperation::deleteDataFile(const QString &)"
            << "data file name cannot be empty.";
        return;
    }
    RecordJournal::remove(fileName);
    QFile file(fileName);
    if (file.remove()) {
        const QDir dir = QFileInfo(fileName).dir();
        if (dir.exists() && dir.isEmpty())
            dir.rmdir(dir.path());
    } else {
        qCWarning(lcInstallerInstallLog) << "Cannot remove data file" << file.fileName();
    }
}

void ExtractArchiveOperation::setAsideOnUndo(const QString &directory)
{
    m_setAsideDirectory = directory;
}

void ExtractArchiveOperation::removeExtracted(const QStringList &files,
    const std::function<void(const QString &, double)> &progress)
{
    const QString target = cleanAbsolute(arguments().value(1));
    // What lies below the target is looked at and removed (or set aside) in one call
    // per list; the target and the directories above it that the extraction made are
    // few and go one by one.
    QStringList inside;
    QStringList directories;
    for (const QString &file : files) {
        const QString cleaned = cleanAbsolute(file);
        if (!arguments().value(1).isEmpty() && isPathInside(cleaned, target, false)) {
            inside.append(cleaned);
        } else if (isRemovable(file)) {
            directories.append(cleaned);
        } else {
            qCWarning(lcInstallerInstallLog) << "Not removing" << file
                << "outside the directory the archive was extracted to.";
        }
    }
    EntryBatchWrapper batch;
    const QList<EntryBatch::State> states = batch.look(target, inside);
    if (states.size() != inside.size()) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot look at the files extracted from"
            << arguments().value(0) << ":" << batch.errorString();
        m_undoFailures.append(tr("%1 files below %2: %3").arg(inside.size()).arg(native(target),
            batch.errorString()));
        return;
    }
    QStringList entries;
    QList<QFileDevice::Permissions> permissions;
    QStringList belowDirectories;
    for (qsizetype i = 0; i < inside.size(); ++i) {
        progress(inside.at(i), double(i + 1) / double(inside.size() + 1));
        switch (states.at(i).kind) {
        case EntryBatch::Missing:
            break;
        case EntryBatch::Refused:
            qCWarning(lcInstallerInstallLog) << "Not removing" << inside.at(i)
                << "outside the directory the archive was extracted to.";
            break;
        case EntryBatch::Directory:
            belowDirectories.append(inside.at(i));
            permissions.append(QFileDevice::Permissions::fromInt(states.at(i).permissions));
            break;
        default:
            entries.append(inside.at(i));
            break;
        }
    }

    if (m_setAsideDirectory.isEmpty()) {
        const QList<EntryBatch::Outcome> removed = batch.remove(target, entries);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            QString reason;
            if (!removed.at(i).error.isEmpty() && !deleteFileNowOrLater(entries.at(i), &reason))
                m_undoFailures.append(native(entries.at(i)) + QLatin1String(": ") + removed.at(i).error);
        }
    } else {
        setAside(entries);
    }

    // Deepest first, so that each directory is empty when its turn comes.
    QList<qsizetype> order(belowDirectories.size());
    std::iota(order.begin(), order.end(), 0);
    const auto depth = [](const QString &path) { return path.count(QLatin1Char('/')); };
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int da = depth(belowDirectories.at(a));
        const int db = depth(belowDirectories.at(b));
        return da != db ? da > db : belowDirectories.at(a) < belowDirectories.at(b);
    });
    QStringList sorted;
    for (qsizetype i : std::as_const(order))
        sorted.append(belowDirectories.at(i));
    const QList<EntryBatch::Outcome> removed = batch.remove(target, sorted);
    for (qsizetype n = 0; n < sorted.size(); ++n) {
        // One that still holds something keeps what someone else put there.
        if (removed.at(n).error.isEmpty() && !m_setAsideDirectory.isEmpty())
            m_setAside.directories.append({ sorted.at(n), permissions.at(order.at(n)) });
    }

    std::sort(directories.begin(), directories.end(), [&depth](const QString &a, const QString &b) {
        const int da = depth(a);
        const int db = depth(b);
        return da != db ? da > db : a < b;
    });
    for (const QString &directory : std::as_const(directories)) {
        removeSystemGeneratedFiles(directory);
        const QFileDevice::Permissions kept = QFileInfo(directory).permissions();
        if (QDir().rmdir(directory) && !m_setAsideDirectory.isEmpty())
            m_setAside.directories.append({ directory, kept });
    }
    progress(QString(), 1.0);
}

void ExtractArchiveOperation::setAside(const QStringList &files)
{
    // Each keeps its place relative to the target inside the set-aside directory; the
    // paths are clean and inside the target, so the rest of each is its relative path.
    const QString target = cleanAbsolute(arguments().value(1));
    const qsizetype prefix = target.size() + (target.endsWith(QLatin1Char('/')) ? 0 : 1);
    QList<QPair<QString, QString>> moves;
    moves.reserve(files.size());
    for (const QString &file : files)
        moves.append({ file, m_setAsideDirectory + QLatin1Char('/') + file.mid(prefix) });
    EntryBatchWrapper batch;
    const QList<EntryBatch::Outcome> moved = batch.move(target, setAsideRoot(), moves,
        EntryBatch::MoveMode::Exact);
    for (qsizetype i = 0; i < moves.size(); ++i) {
        if (moved.at(i).error.isEmpty()) {
            m_setAside.files.append({ moves.at(i).first, moved.at(i).path });
            continue;
        }
        // Said once it is true: what can be neither set aside nor removed stays.
        if (deleteFileNowOrLater(moves.at(i).first)) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot set aside"
                << native(moves.at(i).first) << ":" << moved.at(i).error << "; it is removed.";
        } else {
            m_undoFailures.append(native(moves.at(i).first) + QLatin1String(": ")
                + moved.at(i).error);
        }
    }
}

QString ExtractArchiveOperation::setAsideRoot() const
{
    // The run's set-aside directory, which holds one directory and one list per operation.
    return m_setAside.root;
}

void ExtractArchiveOperation::setAsideDataFile(const QString &fileName)
{
    // After the files: a kill in between leaves the list naming them for the next undo.
    QList<QPair<QString, QString>> moves;
    for (const QString &path : { fileName, RecordJournal::pathFor(fileName) }) {
        moves.append({ cleanAbsolute(path),
            m_setAsideDirectory + QLatin1String(".list") + path.mid(fileName.size()) });
    }
    EntryBatchWrapper batch;
    const QString resources = cleanAbsolute(installationDirectory());
    const QList<EntryBatch::State> states = batch.look(resources, { moves.at(0).first, moves.at(1).first });
    if (states.size() == moves.size()) {
        for (qsizetype i = moves.size() - 1; i >= 0; --i) {
            if (states.at(i).kind == EntryBatch::Missing)
                moves.removeAt(i);
        }
    }
    const QList<EntryBatch::Outcome> moved = batch.move(resources, setAsideRoot(), moves,
        EntryBatch::MoveMode::Exact);
    for (qsizetype i = 0; i < moves.size(); ++i) {
        const QString &path = moves.at(i).first;
        if (moved.at(i).error.isEmpty()) {
            m_setAside.lists.append({ path, moved.at(i).path });
        } else {
            QFile file(path);
            if (file.remove()) {
                qCWarning(lcInstallerInstallLog).noquote() << "Cannot set aside" << native(path)
                    << ":" << moved.at(i).error << "; it is removed.";
            } else {
                qCWarning(lcInstallerInstallLog).noquote() << "Cannot set aside" << native(path)
                    << ":" << moved.at(i).error << "; it stays:" << file.errorString();
            }
        }
    }
    const QDir dir = QFileInfo(fileName).dir();
    if (dir.exists() && dir.isEmpty())
        dir.rmdir(dir.path());
}

bool ExtractArchiveOperation::putBack()
{
    const SetAside setAside = std::exchange(m_setAside, SetAside());
    QStringList failures;
    EntryBatchWrapper batch;
    const QString aside = setAside.root;
    // Only what the rolled-back run left can be in the way.
    const auto moveBack = [&](const QString &root, const QList<QPair<QString, QString>> &moves) {
        QList<QPair<QString, QString>> back;
        back.reserve(moves.size());
        for (const auto &[place, where] : moves)
            back.append({ where, place });
        const QList<EntryBatch::Outcome> moved = batch.move(aside, root, back,
            EntryBatch::MoveMode::Replace);
        for (qsizetype i = 0; i < back.size(); ++i) {
            if (!moved.at(i).error.isEmpty())
                failures.append(native(back.at(i).second) + QLatin1String(": ") + moved.at(i).error);
        }
    };
    // The list first, then what it names: a kill in between leaves a list for the next undo.
    moveBack(cleanAbsolute(installationDirectory()), setAside.lists);
    QList<QPair<QString, QFileDevice::Permissions>> directories = setAside.directories;
    std::sort(directories.begin(), directories.end(), [](const auto &a, const auto &b) {
        return a.first.count(QLatin1Char('/')) < b.first.count(QLatin1Char('/'));
    });
    for (const auto &[directory, permissions] : std::as_const(directories)) {
        if (!entryExists(directory)) {
            const QString reason = makeDirectory(directory, permissions);
            if (!reason.isEmpty())
                failures.append(native(directory) + QLatin1String(": ") + reason);
        }
    }
    moveBack(cleanAbsolute(arguments().value(1)), setAside.files);
    if (failures.isEmpty())
        return true;
    setError(UserDefinedError, tr("Cannot put back the files extracted from \"%1\": %2")
        .arg(QFileInfo(arguments().value(0)).fileName(), failures.join(QLatin1String("; "))));
    return false;
}

bool ExtractArchiveOperation::putBackFrom(const QString &directory)
{
    // What another run set aside: the folder says what is there.
    SetAside found;
    const QString root = cleanAbsolute(directory);
    const QString target = cleanAbsolute(arguments().value(1));
    // The moves back start in the set-aside folder, which holds this one and its list.
    found.root = parentOf(root);
    // One listing of the whole folder, by the helper where it owns it.
    EntryBatchWrapper batch;
    if (entryExists(root)) {
        const EntryBatch::Listing listing = batch.below(found.root, root);
        if (!listing.second.isEmpty()) {
            // Never half read and then removed: the folder stays for the next run.
            setError(UserDefinedError, tr("Cannot put back the files extracted from \"%1\": %2")
                .arg(QFileInfo(arguments().value(0)).fileName(), listing.second));
            return true;
        }
        for (const auto &[aside, state] : listing.first) {
            if (state.kind != EntryBatch::Directory)
                found.files.append({ target + aside.mid(root.size()), aside });
        }
    }
    const QVariant files = value(scFiles);
    if (files.metaType().id() != QMetaType::QStringList && !files.toString().isEmpty()) {
        QString installDir = installationDirectory();
        QString bundlePath;
        if (isInBundle(installDir, &bundlePath))
            installDir = QDir::cleanPath(bundlePath + QLatin1String("/.."));
        const QString dataFile = rebasePath(files.toString(), installDir);
        for (const QString &path : { dataFile, RecordJournal::pathFor(dataFile) }) {
            const QString aside = root + QLatin1String(".list") + path.mid(dataFile.size());
            if (entryExists(aside))
                found.lists.append({ cleanAbsolute(path), aside });
        }
    }
    m_setAside = found;
    m_setAside.pending = true;
    if (putBack()) {
        const QStringList left = batch.removeTree(parentOf(root), root);
        if (!left.isEmpty()) {
            qCWarning(lcInstallerInstallLog).noquote() << "Cannot remove" << native(root) << ":"
                << left.join(QLatin1String("; "));
        }
    }
    return true;
}

bool ExtractArchiveOperation::undoOperation()
{
    // A retry of a failed undo keeps what the failed one set aside.
    if (!m_setAside.pending || m_setAsideDirectory.isEmpty()) {
        m_setAside = SetAside();
        m_setAside.pending = !m_setAsideDirectory.isEmpty();
        if (m_setAside.pending)
            m_setAside.root = parentOf(cleanAbsolute(m_setAsideDirectory));
    }
    m_undoFailures.clear();
    setError(NoError);
    // Asked for one undo only.
    auto keepNoMore = qScopeGuard([this] { m_setAsideDirectory.clear(); });
    QString installDir = installationDirectory();
    const QVariant files = value(scFiles);
    const bool storedList = files.metaType().id() == QMetaType::QStringList;

    QStringList list;
    if (storedList)
        list = files.toStringList();
    else
        readDataFileContents(installDir, &list);

    // What a later step of an installed package wrote too stays for that one.
    const QSet<QString> later = LumoUpdater::EntryWriters::writtenLater(this, list)
        + LumoUpdater::EntryWriters::entriesUnder(this, list);
    if (!later.isEmpty()) {
        list.erase(std::remove_if(list.begin(), list.end(), [&later](const QString &path) {
            return later.contains(path);
        }), list.end());
    }
    if (!list.isEmpty())
        startUndoProcess(list);
    // The list stays for the next try: what is left is still the installation's.
    if (!m_undoFailures.isEmpty()) {
        // A lost helper fails every file alike: the first ones tell, the rest are counted.
        static constexpr qsizetype Named = 20;
        QString failures = QStringList(m_undoFailures.mid(0, Named)).join(QLatin1String("; "));
        if (m_undoFailures.size() > Named)
            failures += tr("; and %n more", nullptr, int(m_undoFailures.size() - Named));
        setError(UserDefinedError, tr("Cannot remove the files extracted from \"%1\": %2")
            .arg(QFileInfo(arguments().value(0)).fileName(), failures));
        // A retry sets aside as this try did, beside what this one moved, which
        // a rollback puts back.
        keepNoMore.dismiss();
        return false;
    }
    // The later step that holds a file this one went under for brings it up when it goes.
    removeUnder();
    // Files that went under this step come up.
    const QList<QPair<QString, LumoUpdater::UpdateOperation *>> surfacing
        = LumoUpdater::EntryWriters::surfacingAll(this, list);
    for (const auto &[path, step] : surfacing) {
        if (auto *const extract = dynamic_cast<ExtractArchiveOperation *>(step))
            extract->comeUp(path);
    }
    if (!storedList && m_setAside.pending)
        setAsideDataFile(m_dataFileName);
    else if (!storedList)
        deleteDataFile(m_dataFileName);
    if (!installDir.isEmpty())
        QDir().rmdir(installDir + QLatin1Char('/') + scInstallerResources);

    // What the extraction replaced comes back, where no later step took the place.
    QSet<QString> taken;
    for (const QString &path : later)
        taken.insert(cleanAbsolute(QDir::fromNativeSeparators(path)));
    for (const auto &replaced : std::as_const(m_replacedFiles)) {
        if (taken.contains(cleanAbsolute(QDir::fromNativeSeparators(replaced.first))))
            deleteFileNowOrLater(replaced.second);
        else
            m_backupFiles.append(replaced);
    }
    m_replacedFiles.clear();
    restoreBackups(false);
    m_restoredPaths.clear();
    return true;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

quint64 ExtractArchiveOperation::sizeHint()
{
    if (!checkArgumentCount(2))
        return UpdateOperation::sizeHint();
    if (hasValue(scSizeHint))
        return value(scSizeHint).toULongLong();
    const quint64 size = quint64(QFileInfo(arguments().at(0)).size());
    setValue(scSizeHint, QString::number(size));
    return size;
}

auto ExtractArchiveOperation::touchedEntries() -> QList<TouchedEntry>
{
    return { { TouchedEntry::Folder, parsePerformOperationArguments().value(1) } };
}

} // namespace Tessel
