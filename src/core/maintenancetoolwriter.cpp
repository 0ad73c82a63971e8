/*
 * Writes the maintenance tool into the target directory: app bundle, executable, and the data with
 * resources and performed operations. Inside write(), writeSteps() fixes the order: place an
 * executable, open the resources, write the data, write the settings, then rename the new files
 * over the old ones. The steps share members: m_newExecutable says that an executable waits to be
 * swapped in, m_dataFileWritten that the data has its own file, and m_toolPath may move to a
 * replacement bundle and back. When the data file cannot be written, the data is appended to the
 * executable instead.
 */
#include "maintenancetoolwriter.h"

#include "adminrightsscope.h"
#include "atomicfile.h"
#include "binarycontent.h"
#include "binaryformat.h"
#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "pathutils.h"
#include "permissions.h"
#include "progresscoordinator.h"
#include "recordjournal.h"
#include "selfrestarter.h"
#include "settings.h"
#include "updateoperation.h"
#include "utils.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTextStream>
#include <QtXml/QDomDocument>

#include <cstring>
#include <memory>

namespace Tessel {

namespace {

// One value for the whole process, shared by all writers. While it is empty, faultPoint() does
// nothing.
QString &faultStep()
{
    static QString step;
    return step;
}

// text takes the file name and the error string.
void openOrThrow(AtomicFile *file, DefaultFilePermissions permissions, const QString &text)
{
    if (!file->openForWriting(QFileDevice::Permissions(int(permissions))))
        throw Error(text.arg(file->targetFileName(), file->errorString()));
}

void commitOrThrow(AtomicFile *file, const QString &text)
{
    // Both values go into one arg() call, so a "%2" inside a file name is not taken for a
    // placeholder.
    if (!file->commit())
        throw Error(text.arg(file->targetFileName(), file->errorString()));
}

// The bytes of an executable before any payload appended to it.
qint64 executablePartSize(QFile *file)
{
    // With a payload of 2000 bytes ending at offset 12000, the executable part is the first 10000
    // bytes. A file in which no layout can be read counts whole.
    try {
        const BinaryLayout layout = BinaryContent::binaryLayout(file, BinaryCookie);
        return layout.contentEnd - layout.contentSize;
    } catch (const Error &) {
        return file->size();
    }
}

} // namespace

MaintenanceToolWriter::MaintenanceToolWriter(PackageManagerCorePrivate *d)
    : d(d)
    , m_core(d->core())
{
}

MaintenanceToolWriter::~MaintenanceToolWriter() = default;

void MaintenanceToolWriter::setFault(const QString &step)
{
    faultStep() = step;
}

// Throws the same error type as a real write failure, so the callers' handling decides what
// follows: "datafile" is caught in writeDataFile() and leads to the appended form, while
// "settings" and "rename" end the whole write.
void MaintenanceToolWriter::faultPoint(const QString &step) const
{
    if (!faultStep().isEmpty() && faultStep() == step)
        throw Error(tr("Write failed at %1: No space left on device").arg(step));
}

// The session's operations are committed only after every step has succeeded. A failure sets the
// Failure status and reaches the caller as an Error; both outcomes clear the need-to-write flag.
void MaintenanceToolWriter::write(const QList<LumoUpdater::UpdateOperation *> &performedOperations)
{
    if (d->maintenanceToolWritingDisabled()) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return;
    }
    // A copy of its own, because writeAppBundle() may append the operation that creates the bundle
    // directory, and the stored data has to contain it.
    m_performed = performedOperations;
    {
        const AdminRightsScope rights(m_core, !d->directoryWritable(d->targetDir()));
        try {
            writeSteps();
        } catch (const Error &error) {
            d->setStatus(PackageManagerCore::Failure);
            d->setNeedToWriteMaintenanceTool(false);
            throw Error(error.message());
        }
    }
    m_core->commitSessionOperations();
    d->setNeedToWriteMaintenanceTool(false);
}

void MaintenanceToolWriter::writeSteps()
{
    m_target = d->targetDir();
    // Comes before any path is built from these names, since later steps create, rename and delete
    // at those paths.
    checkNames();
    m_toolPath = d->maintenanceToolName();
    // An installer that already placed the tool in this run, and has no replacement for it,
    // rewrites just the data and leaves the executable alone.
    const bool keepExecutable = d->isInstaller() && d->maintenanceToolPlaced()
        && m_core->pivraBinary().isEmpty() && entryExists(m_toolPath);
    if (!keepExecutable)
        placeExecutable();

    // Runs after placeExecutable(), because openBundledResources() looks at m_newExecutable to
    // decide whether it still has to write an executable.
    if (!openStoredResources())
        openBundledResources(keepExecutable);

    // Stored in the order they changed the disk, across components: undone
    // backwards, steps on one file come off in turn. Grouped by component, they
    // would not.
    m_core->setValue(QLatin1String("installedOperationAreSorted"), QLatin1String("true"));

    m_datPath = d->datFileName();
    m_dataFileWritten = writeDataFile();
    if (!m_dataFileWritten)
        appendDataToExecutable();
    // The input may be the very data file that commitDataFile() is about to replace or remove, so
    // reading ends here.
    m_input->close();

    if (m_newExecutable)
        recordAlias();

    // Neither the old data file nor the old tool binary has been replaced yet; the new ones wait
    // under ".new" names. A failure while writing the settings therefore leaves both old ones in
    // place.
    faultPoint(QLatin1String("settings"));
    d->writeMaintenanceConfigFiles();

    // Built this late because the steps above may have changed m_toolPath. A replacement bundle
    // "New.app" gives "New.dat" in the target directory.
    m_finalDat = m_target + QLatin1Char('/') + QFileInfo(m_toolPath).baseName()
        + QLatin1String(".dat");
    if (m_dataFileWritten)
        commitDataFile();
    dropConsumedReplacement();
    swapInExecutable();
    if (d->isInstaller())
        d->setMaintenanceToolPlaced(true);
}

void MaintenanceToolWriter::checkNames() const
{
    // The path is cleaned first so that a spelling such as "/tmp/.." is recognised as the root
    // directory too.
    if (m_target.isEmpty() || QDir::cleanPath(m_target) == QLatin1String("/"))
        throw Error(tr("The target directory is not set."));
    const QString configuredName = d->data().settings().maintenanceToolName();
    if (!isPlainPathSegment(configuredName)
        || !isPlainPathSegment(QCoreApplication::applicationName())) {
        throw Error(tr("The maintenance tool name \"%1\" is not a plain file name.")
            .arg(configuredName));
    }
}

// Handles three cases. A usable replacement is installed; one that exists but is neither a
// temporary file of the engine nor inside a bundle is dropped with a warning; a missing or unset
// one leaves just the bundle to prepare. In the last two cases m_newExecutable stays false, so a
// later step either writes the program's own executable or keeps the old one.
void MaintenanceToolWriter::placeExecutable()
{
    const QString replacement = d->data().replaceVariables(m_core->pivraBinary());
    if (!replacement.isEmpty() && QFileInfo::exists(replacement)
        && !d->isEngineTemporaryFile(replacement) && !isInBundle(replacement)) {
        qCWarning(lcInstallerInstallLog).noquote() << "The replacement" << replacement
            << "was not downloaded by the installer and is not used.";
        m_core->setPivraBinary(QString());
        writeAppBundle(m_performed);
    } else if (!replacement.isEmpty() && QFileInfo::exists(replacement)) {
        qCDebug(lcInstallerInstallLog).noquote() << "Got a replacement pivra binary:"
            << replacement;
        useReplacementBinary(replacement);
        m_core->setPivraBinary(QString());
    } else {
        if (!replacement.isEmpty()) {
            qCWarning(lcInstallerInstallLog).noquote()
                << "The current maintenance tool could not be updated." << replacement
                << "does not exist. Please fix the \"setPivraBinary(<temp_pivra_binary_path>)\" "
                   "call in your script.";
        }
        writeAppBundle(m_performed);
    }
}

void MaintenanceToolWriter::useReplacementBinary(const QString &replacement)
{
    // A replacement inside a bundle is not copied. The whole bundle stays where it is until
    // swapInExecutable() moves it, and m_toolPath follows it so that the data file is named after
    // it.
    if (isInBundle(replacement, &m_replacementBundle)) {
        m_toolPath = m_replacementBundle;
        m_newExecutable = true;
        return;
    }
    writeAppBundle(m_performed);
    try {
        QFile file(replacement);
        openForRead(&file);
        writeBinary(&file, file.size(), true);
        // Set after writeBinary() has returned, so a failed write does not make swapInExecutable()
        // look for a new executable.
        m_newExecutable = true;
        qCDebug(lcInstallerInstallLog) << "Wrote the binary with the new replacement.";
    } catch (const Error &error) {
        // The old executable stays; the data is written for it.
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
    }
    // The replacement is removed whether or not it could be written. Failing to remove it is
    // logged and does not fail the write.
    QFile file(replacement);
    if (file.remove()) {
        qCDebug(lcInstallerInstallLog).noquote() << "Removed pivra binary"
            << replacement << "after updating the maintenance tool.";
    } else {
        qCDebug(lcInstallerInstallLog).noquote() << "Cannot remove pivra binary"
            << replacement << "after updating the maintenance tool:"
            << file.errorString();
    }
}

// On true, m_input is open and m_layout describes it. On false neither may be used until
// openBundledResources() has set both anew.
bool MaintenanceToolWriter::openStoredResources()
{
    const QString datFile = d->datFileName();
    if (d->isInstaller()) {
        // One this installer wrote itself earlier in the run is no surprise.
        if (QFileInfo::exists(datFile) && !d->maintenanceToolPlaced()) {
            qCWarning(lcInstallerInstallLog).noquote() << "Found binary data file"
                << datFile << "but deliberately not used. Running as installer "
                   "requires to read the resources from the application binary.";
        }
        return false;
    }
    try {
        m_input = std::make_unique<QFile>(datFile);
        openForRead(m_input.get());
        // A separate data file ends with DataFileCookie, the value writeDataFile() appends last;
        // data carried by an executable ends with BinaryCookie.
        m_layout = BinaryContent::binaryLayout(m_input.get(), DataFileCookie);
        return true;
    } catch (const Error &) {
        // A missing or damaged data file: the bundle's resources serve instead.
        return false;
    }
}

void MaintenanceToolWriter::openBundledResources(bool keepExecutable)
{
    m_input = std::make_unique<QFile>(QFileInfo(d->installerBinaryPath()).absolutePath()
        + QLatin1String("/../Resources/installer.dat"));
    openForRead(m_input.get());
    m_layout = BinaryContent::binaryLayout(m_input.get(), BinaryCookie);
    if (keepExecutable)
        return;
    // No replacement supplied an executable, so the running program becomes the tool. Its
    // executable part alone is copied, because a payload behind it would end up in front of the
    // data that appendDataToExecutable() may add.
    if (!m_newExecutable) {
        QFile self(d->installerBinaryPath());
        openForRead(&self);
        writeBinary(&self, executablePartSize(&self), true);
    }
    m_newExecutable = true;
}

// Writes the complete data beside the current file as ".new"; commitDataFile() renames it later.
// An Error does not leave this method: false tells writeSteps() to append the data to the
// executable.
bool MaintenanceToolWriter::writeDataFile()
{
    const QString datNew = m_datPath + QLatin1String(".new");
    // What a write killed before this one left; the run holds the target's lock.
    removeLeftTemporaries(datNew);
    try {
        // Owner-only from its creation on when it carries a password.
        AtomicFile file(datNew);
        openOrThrow(&file, dataHoldsSecret() ? OwnerOnlyFile : RegularFile,
            tr("Cannot open file \"%1\" for writing: %2"));
        writeBinaryData(&file, m_input.get(), m_performed, m_layout);
        // The cookie closes the file and is the last of the 24 trailer bytes that
        // writeBinaryData() has already counted.
        appendInt64(&file, qint64(DataFileCookie));
        faultPoint(QLatin1String("datafile"));
        commitOrThrow(&file, tr("Cannot write maintenance tool data to %1: %2"));
        return true;
    } catch (const Error &) {
        // The tool then carries its data itself.
        QFile::remove(datNew);
        return false;
    }
}

bool MaintenanceToolWriter::dataHoldsSecret() const
{
    // The data carries the configuration file whole: a password in it counts even
    // after the stored repositories, which hold none, replaced the configured ones.
    return d->data().configurationHoldsSecret() || m_core->settings().holdsSecret();
}

void MaintenanceToolWriter::appendDataToExecutable()
{
    // Without a freshly written executable, or with a bundle as replacement, there is no ".new"
    // file to append to. One is made from the program's own executable part, with the old payload
    // cut off.
    if (!m_newExecutable || !m_replacementBundle.isEmpty()) {
        QFile exe(d->isInstaller() ? d->installerBinaryPath() : m_toolPath);
        openForRead(&exe);
        const BinaryLayout own = BinaryContent::binaryLayout(&exe, BinaryCookie);
        writeBinary(&exe, own.contentEnd - own.contentSize, false);
        // Giving up the bundle sends swapInExecutable() to the branch that renames the ".new"
        // file, and the tool path returns to the configured name to match.
        m_replacementBundle.clear();
        m_toolPath = d->maintenanceToolName();
    }
    QFile out(m_toolPath + QLatin1String(".new"));
    openForAppend(&out);
    // writeBinaryData() takes the current position as the zero point of its offsets, so it must
    // stand at the end of the executable part.
    if (!out.seek(out.size())) {
        throw Error(tr("Failed to seek in file %1: %2").arg(out.fileName(),
            out.errorString()));
    }
    writeBinaryData(&out, m_input.get(), m_performed, m_layout);
    appendInt64(&out, qint64(BinaryCookie));
    if (!out.flush()) {
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(out.fileName(),
            out.errorString()));
    }
    m_newExecutable = true;
}

// Sets the value before the configuration files are written. The alias itself is written at the
// end of swapInExecutable(), once the tool is in place.
void MaintenanceToolWriter::recordAlias()
{
    d->deleteMaintenanceToolAlias();
    const QString alias = d->maintenanceToolAliasPath();
    if (!alias.isEmpty())
        m_core->setValue(QLatin1String("CreatedMaintenanceToolAlias"), alias);
}

void MaintenanceToolWriter::commitDataFile()
{
    faultPoint(QLatin1String("rename"));
    PackageManagerCorePrivate::passCheckpoint();
    QString error;
    if (!renameOverwrite(m_datPath + QLatin1String(".new"), m_finalDat, &error)) {
        throw Error(tr("Cannot write maintenance tool data to %1: %2").arg(m_finalDat,
            error));
    }
    // The data now holds every operation that a journal added to the earlier one.
    RecordJournal::remove(m_finalDat);
    // The earlier data file had another name if the tool's base name changed, say "Old.dat" beside
    // a new "New.dat". It is removed with its journal, provided that it lies inside the target
    // directory.
    if (m_datPath != m_finalDat && isPathInside(m_datPath, m_target, false)) {
        QFile::remove(m_datPath);
        RecordJournal::remove(m_datPath);
    }
    d->setDatFileName(m_finalDat);
}

// Waits until the data is complete: when writeDataFile() fails, writeBinaryData() runs a second
// time and needs the replacement file again. Clearing the value keeps a later write from looking
// for the deleted file.
void MaintenanceToolWriter::dropConsumedReplacement()
{
    if (m_consumedResourceReplacement.isEmpty())
        return;
    QFile::remove(m_consumedResourceReplacement);
    m_consumedResourceReplacement.clear();
    m_core->setValue(QLatin1String("DefaultResourceReplacement"), QString());
}

void MaintenanceToolWriter::swapInExecutable()
{
    // A canceled or failed run does not ask for a restart.
    const bool hardRestart = d->statusCanceledOrFailed() ? false : d->needsHardRestart();
    qCDebug(lcInstallerInstallLog).noquote() << "Maintenance tool hard restart:"
        << (hardRestart ? "true." : "false.");

    // Only the data changed, so there is nothing to rename, but a requested restart still has to
    // be arranged.
    if (!m_newExecutable) {
        if (hardRestart)
            SelfRestarter::setRestartOnQuit(true);
        return;
    }
    if (!m_replacementBundle.isEmpty()) {
        deferredRename(m_replacementBundle, m_target + QLatin1Char('/')
            + QFileInfo(m_replacementBundle).fileName(), hardRestart);
    } else if (d->isInstaller()) {
        QString error;
        // An installer throws when the tool cannot be put in place, whereas deferredRename() logs
        // the failure and keeps the old tool.
        if (!renameOverwrite(m_toolPath + QLatin1String(".new"), m_toolPath, &error)) {
            throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(m_toolPath,
                error));
        }
    } else {
        deferredRename(m_toolPath + QLatin1String(".new"), m_toolPath, hardRestart);
    }
    // A tool that now carries its data must not find an older data file first.
    if (!m_dataFileWritten && !entryExists(m_toolPath + QLatin1String(".new"))
        && isPathInside(m_finalDat, m_target, false)) {
        // A ".new" file that is still there means the rename did not happen. The old tool then
        // remains and keeps its data file, which is why the condition checks for it.
        QFile::remove(m_finalDat);
        RecordJournal::remove(m_finalDat);
    }
    d->writeMaintenanceToolAlias(QFileInfo(m_toolPath).fileName());
}

// Writes resource segments, operations, collections and then the index of their ranges. The caller
// appends the cookie. Ranges are relative to the position at entry, so the same layout works in a
// file of its own and behind an executable: a segment at 5000 to 5300 after a 5000-byte executable
// is stored as 0 to 300.
void MaintenanceToolWriter::writeBinaryData(QFileDevice *output, QFile *input,
    const QList<LumoUpdater::UpdateOperation *> &performed, const BinaryLayout &layout)
{
    const qint64 start = output->pos();
    QList<Range<qint64>> written;
    // A copy, so that a second run after a failed data file starts again from the full list.
    QList<Range<qint64>> segments = layout.metaResourceSegments;

    const QString replacement = m_core->value(QLatin1String("DefaultResourceReplacement"));
    if (!replacement.isEmpty()) {
        QFile file(replacement);
        // Only a file the engine fetched itself may replace the configuration.
        if (d->isEngineTemporaryFile(replacement) && file.open(QIODevice::ReadOnly)) {
            const qint64 pos = output->pos();
            appendData(output, &file, file.size());
            written.append(Range<qint64>::fromStartAndEnd(pos, output->pos()));
            // The replacement takes the place of the first segment: from A and B the output gets
            // the replacement and B, and the stored count remains two.
            if (!segments.isEmpty())
                segments.removeFirst();
            // Remembered rather than deleted here, because this output may still fail.
            m_consumedResourceReplacement = replacement;
        } else {
            qCWarning(lcInstallerInstallLog) << "Cannot replace default resource with"
                << QDir::toNativeSeparators(replacement);
        }
    }

    for (const Range<qint64> &segment : std::as_const(segments)) {
        if (!input->seek(segment.start())) {
            throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(),
                input->errorString()));
        }
        // The segment moves to a new offset in the output, so that position goes into the index,
        // not the one read from the input.
        const qint64 pos = output->pos();
        appendData(output, input, segment.length());
        written.append(Range<qint64>::fromStartAndLength(pos, segment.length()));
    }

    const qint64 operationsStart = output->pos();
    // The count stands before and after the entries, and the operations range covers both copies.
    appendInt64(output, performed.count());
    for (LumoUpdater::UpdateOperation *operation : performed) {
        appendString(output, operation->name());
        appendString(output, operation->toXml().toString(1));
        // Lets pending events run between operations. Nothing reached from there may change the
        // list that this loop walks.
        QCoreApplication::processEvents();
    }
    appendInt64(output, performed.count());
    const qint64 operationsEnd = output->pos();

    // This zero lies between the two ranges. collectionsStart is taken after it, so the
    // collections range spans just the two values that follow.
    appendInt64(output, 0);
    const qint64 collectionsStart = output->pos();
    appendInt64(output, 0);
    appendInt64(output, 0);
    const qint64 collectionsEnd = output->pos();

    // The index order is fixed: collections range, one range for each written segment, operations
    // range, then the segment count. A reader going back from the end needs the count to know how
    // many ranges precede it.
    appendInt64Range(output, Range<qint64>::fromStartAndEnd(collectionsStart - start,
        collectionsEnd - start));
    for (const Range<qint64> &range : std::as_const(written))
        appendInt64Range(output, range.moved(-start));
    appendInt64Range(output, Range<qint64>::fromStartAndEnd(operationsStart - start,
        operationsEnd - start));
    appendInt64(output, written.count());
    // The size includes the three 8-byte values that end the data: this one, the marker and the
    // caller's cookie. With 1000 bytes written so far, 1024 is stored.
    appendInt64(output, output->pos() - start + 24);
    appendInt64(output, UninstallerMarker);
}

// Copies the first size bytes of input to the tool's ".new" file; the tool in use is not touched.
// With writeBinaryLayout it also writes the bundle's installer.dat, which requires the tool to lie
// in a Contents/MacOS directory.
void MaintenanceToolWriter::writeBinary(QFile *input, qint64 size, bool writeBinaryLayout)
{
    const QString newPath = d->maintenanceToolName() + QLatin1String(".new");
    qCDebug(lcInstallerInstallLog) << "Writing maintenance tool:" << newPath;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        tr("Writing maintenance tool."));

    // Callers may have read the layout from this file before, which moves its position.
    if (!input->seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input->fileName(),
            input->errorString()));
    }

    const QString dir = QFileInfo(newPath).path();
    if (writeBinaryLayout) {
        if (!dir.endsWith(QLatin1String("Contents/MacOS")))
            throw Error(tr("Maintenance tool is not a bundle"));
        // For a tool in "/T/Tool.app/Contents/MacOS" this gives "/T/Tool.app/Contents/Resources".
        const QString resources = QDir::cleanPath(dir + QLatin1String("/../Resources"));
        if (!QDir().mkpath(resources))
            throw Error(tr("Cannot create directory \"%1\".").arg(resources));
        AtomicFile dat(resources + QLatin1String("/installer.dat"));
        openOrThrow(&dat, RegularFile, tr("Cannot write maintenance tool data to %1: %2"));
        TesselTools::createMTDatFile(dat);
        commitOrThrow(&dat, tr("Cannot write maintenance tool data to %1: %2"));
    }

    if (!QDir().mkpath(dir))
        throw Error(tr("Cannot create directory \"%1\".").arg(dir));
    // The tool may come to carry its data: then it is its owner's alone, from
    // its creation on, when that holds a password.
    // Written beside the old tool under a temporary name and committed whole.
    AtomicFile out(newPath);
    openOrThrow(&out, dataHoldsSecret() ? OwnerOnlyExecutable : ExecutableFile,
        tr("Cannot write maintenance tool to \"%1\": %2"));
    appendData(&out, input, size);
    faultPoint(QLatin1String("executable"));
    if (!out.commit()) {
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(newPath,
            out.errorString()));
    }
}

// Prepares the bundle around the executable, which writeBinary() adds separately. A maintenance
// tool gets no further than making sure the directory exists; an installer running from a bundle
// also copies its own property list, icon, frameworks and plugins.
void MaintenanceToolWriter::writeAppBundle(
    QList<LumoUpdater::UpdateOperation *> &performedOperations)
{
    using Op = LumoUpdater::UpdateOperation;
    // Runs an owned operation of the given type; the engine deletes it at teardown.
    const auto run = [this](const QString &type, const QStringList &arguments, bool backup) {
        Op *op = d->createOwnedOperation(type);
        if (!op)
            return op;
        op->setArguments(arguments);
        // The backup has to come before the operation changes the disk.
        if (backup)
            PackageManagerCorePrivate::performOperationThreaded(op, Op::Backup);
        PackageManagerCorePrivate::performOperationThreaded(op, Op::Perform);
        return op;
    };

    const QString toolName = d->maintenanceToolName();
    const QString exeDir = QFileInfo(toolName).path();
    if (!QFileInfo(exeDir).isDir()) {
        if (Op *mkdir = d->takeOwnedOperation(run(QLatin1String("Mkdir"), { exeDir }, true))) {
            // Stored with the session, so that an uninstallation removes it again.
            d->performedOperationsCurrentSession().append(mkdir);
            // Also added to the list the data is written from; otherwise the stored operations
            // would lack this one.
            performedOperations.append(mkdir);
        }
    }

    const QString program = d->installerBinaryPath();
    const QString sourceDir = QFileInfo(program).absolutePath();
    if (!d->isInstaller() || !isInBundle(sourceDir))
        return;
    const QString sourceName = QFileInfo(program).fileName();
    const QString toolBaseName = QFileInfo(toolName).baseName();

    run(QLatin1String("Copy"), { sourceDir + QLatin1String("/../PkgInfo"),
        exeDir + QLatin1String("/../PkgInfo") }, true);
    const QString plistSource = sourceDir + QLatin1String("/../Info.plist");
    const QString plistTarget = exeDir + QLatin1String("/../Info.plist");
    run(QLatin1String("Copy"), { plistSource, plistTarget }, true);
    {
        QFile in(plistSource);
        openForRead(&in);
        AtomicFile out(plistTarget);
        openOrThrow(&out, RegularFile, tr("Cannot open file \"%1\" for writing: %2"));
        QTextStream reader(&in);
        QTextStream writer(&out);
        // Matches the whole element, so "<string>setup</string>" becomes "<string>Tool</string>"
        // while "<string>setup.icns</string>" stays as it is. That agrees with the icon, which is
        // copied below under its old name.
        const QString from = QLatin1String("<string>") + sourceName + QLatin1String("</string>");
        const QString to = QLatin1String("<string>") + toolBaseName + QLatin1String("</string>");
        while (!reader.atEnd())
            writer << reader.readLine().replace(from, to) << '\n';
        // The stream buffers its text; without the flush, the end of the list could be missing
        // from the committed file.
        writer.flush();
        commitOrThrow(&out, tr("Cannot open file \"%1\" for writing: %2"));
    }

    if (Op *nib = d->createOwnedOperation(QLatin1String("Mkdir"))) {
        nib->setArguments({ exeDir + QLatin1String("/../Resources/qt_menu.nib") });
        if (!nib->performOperation())
            qCWarning(lcInstallerInstallLog) << "ERROR in Mkdir operation:" << nib->errorString();
    }
    run(QLatin1String("CopyDirectory"), { sourceDir + QLatin1String("/../Resources/qt_menu.nib"),
        exeDir + QLatin1String("/../Resources/qt_menu.nib") }, false);
    run(QLatin1String("Mkdir"), { QFileInfo(exeDir).path() + QLatin1String("/Resources") }, true);
    const QString icon = QLatin1String("/../Resources/") + sourceName + QLatin1String(".icns");
    run(QLatin1String("Copy"), { sourceDir + icon, exeDir + icon }, true);
    run(QLatin1String("CopyDirectory"), { sourceDir + QLatin1String("/../Frameworks"),
        exeDir + QLatin1String("/../Frameworks") }, false);
    run(QLatin1String("CopyDirectory"), { sourceDir + QLatin1String("/../plugins"),
        exeDir + QLatin1String("/../plugins") }, false);
}

// Moves source over target, within the target directory only. Failures are logged, not thrown, and
// leave source where it was, so callers must check the disk if the outcome matters to them.
void MaintenanceToolWriter::deferredRename(const QString &source, const QString &target,
    bool restart)
{
    if (source == target)
        return;
    const QString targetRoot = QDir::cleanPath(d->targetDir());
    if (!isPathInside(QDir::cleanPath(target), targetRoot, false)) {
        qCWarning(lcInstallerInstallLog).noquote() << "Not replacing" << target
            << "since it is not inside the target directory.";
        return;
    }

    QString error;
    const QFileInfo sourceInfo(source);
    // isDir() follows links, so a link to a directory is excluded here and renamed in one step
    // like a file.
    if (sourceInfo.isDir() && !sourceInfo.isSymLink()) {
        // A directory cannot be swapped in one step: the old one moves aside first
        // and comes back when the new one cannot take its place.
        const QString aside = LumoUpdater::backupFileName(target);
        const bool hadOld = entryExists(target);
        if (hadOld && !renameOverwrite(target, aside, &error)) {
            qCDebug(lcInstallerInstallLog).noquote() << "Failed to rename maintenancetool from :"
                << source << " to " << target << error;
            return;
        }
        if (!renameOverwrite(source, target, &error)) {
            qCDebug(lcInstallerInstallLog).noquote() << "Failed to rename maintenancetool from :"
                << source << " to " << target << error;
            // Puts the old directory back, so a failed move does not leave the target without a
            // tool.
            if (hadOld)
                renameOverwrite(aside, target, nullptr);
            return;
        }
        // The old directory is deleted only once the new one has taken its place.
        if (hadOld && isPathInside(aside, targetRoot, false))
            removeDirectory(aside, true);
        const QString parent = QDir::cleanPath(sourceInfo.absolutePath());
        // rmdir() removes empty directories only, so a parent that still holds other files
        // survives.
        if (isPathInside(parent, targetRoot, false))
            QDir().rmdir(parent);
    } else if (!renameOverwrite(source, target, &error)) {
        qCDebug(lcInstallerInstallLog).noquote() << "Failed to rename maintenancetool from :"
            << source << " to " << target << error;
        return;
    }
    // Every failure above has returned already, so a restart is requested only when the new tool
    // is in place.
    if (restart && !d->isInstaller())
        SelfRestarter::setRestartOnQuit(true);
}

} // namespace Tessel
