/*
 * Keeps the installed packages of one target in a map, read from an XML file and from a journal
 * beside it. refresh() parses the file and folds the journal's records over it. Calls that change
 * packages touch only memory and note names in changedPackages; writeChanges() and
 * writePendingChanges() turn those names into journal records, while writeToDisk() replaces the
 * file and drops the journal. A pending package is listed but unfinished; setAsidePending() may
 * move it to the cut packages, which outlive a whole write as new journal records.
 */
#include "localpackagehub.h"

#include "atomicfile.h"
#include "globals.h"
#include "permissions.h"
#include "recordjournal.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QXmlStreamReader>
#include <QtXml/QDomDocument>

#include <algorithm>

#include "consoleutils.h"

namespace LumoUpdater {

// Compares every field, dates included, so the same package installed on another day counts as
// different. A field added to LocalPackage has to be added here, to both stream operators and to
// the XML code.
bool operator==(const LocalPackage &lhs, const LocalPackage &rhs)
{
    return lhs.name == rhs.name && lhs.title == rhs.title && lhs.description == rhs.description
        && lhs.sortingPriority == rhs.sortingPriority && lhs.treeName == rhs.treeName
        && lhs.version == rhs.version && lhs.inheritVersionFrom == rhs.inheritVersionFrom
        && lhs.dependencies == rhs.dependencies && lhs.autoDependencies == rhs.autoDependencies
        && lhs.lastUpdateDate == rhs.lastUpdateDate && lhs.installDate == rhs.installDate
        && lhs.forcedInstallation == rhs.forcedInstallation
        && lhs.virtualComponent == rhs.virtualComponent
        && lhs.uncompressedSize == rhs.uncompressedSize && lhs.checkable == rhs.checkable
        && lhs.expandedByDefault == rhs.expandedByDefault && lhs.contentSha1 == rhs.contentSha1;
}

struct LocalPackageHub::PackagesInfoData
{
    Q_DECLARE_TR_FUNCTIONS(LocalPackageHub)

public:
    QString error;
    // isValid() accepts this starting value and writing is allowed with it, because a file that
    // does not exist yet is a new installation, not a damaged one.
    LocalPackageHub::Error errorCode = LocalPackageHub::NotYetReadError;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    // The file is older than what is in memory (the journal may hold the rest).
    bool modified = false;
    QMap<QString, LocalPackage> packageInfoMap;

    // What changed since the last write to the file or the journal.
    QSet<QString> changedPackages;
    // Listed by a run that may not have stored their operations yet.
    QSet<QString> pending;
    // Pending at the last read, with stored operations: not listed, kept on disk.
    QMap<QString, LocalPackage> cut;
    bool cleared = false;
    bool applicationChanged = false;
    Tessel::RecordJournal journal;
    // The whole bytes of a journal found at the last read, continued by the next append.
    qint64 journalLength = 0;

    void readPackage(QXmlStreamReader &reader);
    void setInvalidContentError(const QString &detail);
    void foldJournal();
    void resetChanges();
    bool appendChanges(bool pendingOnly);
    bool appendCut();
    // Appends the records to the journal, opened on first use.
    bool appendRecords(const QList<QByteArray> &records);
};

// The stream carries no field names, so the order here must match operator>> exactly, and a change
// to it makes journals already on disk unreadable. treeName goes out as two values, and the casts
// fix the widths of the two numbers whatever the struct uses.
QDataStream &operator<<(QDataStream &out, const LocalPackage &p)
{
    return out << p.name << p.title << p.description << qint32(p.sortingPriority)
               << p.treeName.first << p.treeName.second << p.version << p.inheritVersionFrom
               << p.dependencies << p.autoDependencies << p.lastUpdateDate << p.installDate
               << p.forcedInstallation << p.virtualComponent << quint64(p.uncompressedSize)
               << p.checkable << p.expandedByDefault << p.contentSha1;
}

QDataStream &operator>>(QDataStream &in, LocalPackage &p)
{
    qint32 sortingPriority = 0;
    quint64 size = 0;
    in >> p.name >> p.title >> p.description >> sortingPriority >> p.treeName.first
        >> p.treeName.second >> p.version >> p.inheritVersionFrom >> p.dependencies
        >> p.autoDependencies >> p.lastUpdateDate >> p.installDate >> p.forcedInstallation
        >> p.virtualComponent >> size >> p.checkable >> p.expandedByDefault >> p.contentSha1;
    p.sortingPriority = sortingPriority;
    p.uncompressedSize = size;
    return in;
}

namespace {

// The first byte of a record tells its kind. The numbers are on disk, so existing ones must keep
// their meaning; foldJournal() skips a kind it does not know, and an empty record reads as 0,
// which is none of them.
enum JournalRecord : quint8 {
    PackageRecord = 1,
    RemovedRecord = 2,
    ClearedRecord = 3,
    ApplicationRecord = 4,
    PendingRecord = 5
};


// Both writing and folding go through here. Without a fixed version a stream takes the default of
// the Qt it runs with, and a journal written under one Qt might be misread under another.
QDataStream &versioned(QDataStream &stream)
{
    stream.setVersion(QDataStream::Qt_6_4);
    return stream;
}

// One journal record: what write puts on a versioned stream.
template<typename Write>
QByteArray journalRecord(Write &&write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    write(versioned(out));
    return bytes;
}

} // namespace

// Leaves modified and pending alone: after a journal append the file itself is still behind, and
// an unfinished package stays unfinished.
void LocalPackageHub::PackagesInfoData::resetChanges()
{
    changedPackages.clear();
    cleared = false;
    applicationChanged = false;
}

// Replays the records in the order they were appended over what the file gave, so the last one
// about a package wins. With a at 1.0 and b in the file, a record for a at 2.0 and a removal of b
// leave only a, at 2.0.
void LocalPackageHub::PackagesInfoData::foldJournal()
{
    const Tessel::RecordJournal::Contents contents = Tessel::RecordJournal::read(fileName);
    for (const QByteArray &record : contents.records) {
        QDataStream in(record);
        versioned(in);
        quint8 kind = 0;
        in >> kind;
        if (kind == PackageRecord) {
            LocalPackage package;
            in >> package;
            // A record cut short must not replace a good entry with half-read fields.
            if (in.status() == QDataStream::Ok) {
                packageInfoMap.insert(package.name, package);
                // A package record ends the pending mark; only a PendingRecord after it sets the
                // mark again. Package a, pending a, package a therefore leaves a listed and
                // complete.
                pending.remove(package.name);
            }
        } else if (kind == RemovedRecord) {
            QString name;
            in >> name;
            packageInfoMap.remove(name);
            pending.remove(name);
        } else if (kind == ClearedRecord) {
            packageInfoMap.clear();
            pending.clear();
        } else if (kind == PendingRecord) {
            QString name;
            in >> name;
            if (in.status() == QDataStream::Ok && packageInfoMap.contains(name))
                pending.insert(name);
        } else if (kind == ApplicationRecord) {
            in >> applicationName >> applicationVersion;
        }
    }
    journalLength = contents.validLength;
    // Records alone make a valid installation even when the file does not exist, so the
    // NotYetReadError set by refresh() ends here. That is also why refresh() must not fold after a
    // failed read: the error would be wiped and the damaged file could be overwritten.
    if (!contents.records.isEmpty()) {
        error.clear();
        errorCode = LocalPackageHub::NoError;
    }
}

void LocalPackageHub::PackagesInfoData::setInvalidContentError(const QString &detail)
{
    errorCode = LocalPackageHub::InvalidContentError;
    error = tr("%1 contains invalid content: %2").arg(fileName, detail);
}

static QStringList splitList(const QString &text)
{
    return Tessel::splitCommaList(text);
}

// Only "true" in any case counts; "1" gives false here, whereas the moveChildren attribute takes
// it as true.
static bool isTrue(const QString &text)
{
    return text.toLower() == QLatin1String("true");
}

// Expects the reader on the Package start tag and leaves it on the matching end tag unless the XML
// is broken. readElementText() consumes each child whole, so the loop sees only direct children. A
// later package of the same name replaces the earlier one.
void LocalPackageHub::PackagesInfoData::readPackage(QXmlStreamReader &reader)
{
    LocalPackage info;
    bool hasChildren = false;
    while (reader.readNextStartElement()) {
        hasChildren = true;
        const QStringView tag = reader.name();
        if (tag == QLatin1String("TreeName")) {
            // Attributes belong to the current start tag and are gone once readElementText() has
            // moved on, which is why TreeName and Version are handled apart from the plain text
            // children.
            const QString move = reader.attributes().value(QLatin1String("moveChildren"))
                .toString().toLower();
            // A missing or empty attribute, "0" and "false" mean no; any other value, such as
            // "true" or "1", means yes.
            info.treeName = { reader.readElementText(QXmlStreamReader::IncludeChildElements),
                !(move.isEmpty() || move == QLatin1String("0") || move == QLatin1String("false")) };
            continue;
        }
        if (tag == QLatin1String("Version")) {
            info.inheritVersionFrom = reader.attributes().value(
                QLatin1String("inheritVersionFrom")).toString();
            info.version = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            continue;
        }
        // tag is only a view into the reader's buffer, so the name is copied before
        // readElementText() advances.
        const QString name = tag.toString();
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (name == QLatin1String("Name")) {
            info.name = text;
        } else if (name == QLatin1String("Title")) {
            info.title = text;
        } else if (name == QLatin1String("Description")) {
            info.description = text;
        } else if (name == QLatin1String("SortingPriority")) {
            info.sortingPriority = text.toInt();
        } else if (name == QLatin1String("LastUpdateDate")) {
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        } else if (name == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, Qt::ISODate);
        } else if (name == QLatin1String("Size")) {
            info.uncompressedSize = text.toULongLong();
        } else if (name == QLatin1String("Dependencies")) {
            info.dependencies = splitList(text);
        } else if (name == QLatin1String("AutoDependOn")) {
            info.autoDependencies = splitList(text);
        } else if (name == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = isTrue(text);
        } else if (name == QLatin1String("Virtual")) {
            info.virtualComponent = isTrue(text);
        } else if (name == QLatin1String("Checkable")) {
            info.checkable = isTrue(text);
        } else if (name == QLatin1String("ExpandedByDefault")) {
            info.expandedByDefault = isTrue(text);
        } else if (name == QLatin1String("ContentSha1")) {
            info.contentSha1 = text;
        }
    }
    // An empty Package element adds nothing, and neither does one in which the XML broke off;
    // refresh() then rejects the whole file.
    if (hasChildren && !reader.hasError())
        packageInfoMap.insert(info.name, info);
}

LocalPackageHub::LocalPackageHub()
    : d(new PackagesInfoData)
{
}

// The result is lost here, so a caller that must know whether the file was stored calls
// writeToDisk() itself first.
LocalPackageHub::~LocalPackageHub()
{
    writeToDisk();
}

bool LocalPackageHub::isValid() const
{
    return d->errorCode < CouldNotReadPackageFileError;
}

QStringList LocalPackageHub::packageNames() const
{
    return d->packageInfoMap.keys();
}

LocalPackageHub::Error LocalPackageHub::error() const
{
    return d->errorCode;
}

QString LocalPackageHub::errorString() const
{
    return d->error;
}

QString LocalPackageHub::fileName() const
{
    return d->fileName;
}

// Setting the same name again does not reread the file; refresh() does. A new name discards
// changes not yet written for the old one, so write them first.
void LocalPackageHub::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

QString LocalPackageHub::applicationName() const
{
    return d->applicationName;
}

void LocalPackageHub::setApplicationName(const QString &name)
{
    if (d->applicationName != name)
        d->applicationChanged = true;
    d->applicationName = name;
}

QString LocalPackageHub::applicationVersion() const
{
    return d->applicationVersion;
}

void LocalPackageHub::setApplicationVersion(const QString &version)
{
    if (d->applicationVersion != version)
        d->applicationChanged = true;
    d->applicationVersion = version;
}

QList<LocalPackage> LocalPackageHub::packageInfos() const
{
    return d->packageInfoMap.values();
}

LocalPackage LocalPackageHub::packageInfo(const QString &pkgName) const
{
    return d->packageInfoMap.value(pkgName);
}

QMap<QString, LocalPackage> LocalPackageHub::localPackages() const
{
    return d->packageInfoMap;
}

// For a package already listed only the version and lastUpdateDate change; the other arguments are
// ignored and installDate stays. A new package takes them all and gets today as installDate, with
// lastUpdateDate left invalid. A pending mark is not touched.
void LocalPackageHub::addPackage(const QString &name, const QString &version,
    const QString &title, const std::pair<QString, bool> &treeName, const QString &description,
    int sortingPriority, const QStringList &dependencies, const QStringList &autoDependencies,
    bool forcedInstallation, bool virtualComponent, quint64 uncompressedSize,
    const QString &inheritVersionFrom, bool checkable, bool expandedByDefault,
    const QString &contentSha1)
{
    // A cut package that is installed again must not be written back as pending by appendCut().
    d->cut.remove(name);
    auto it = d->packageInfoMap.find(name);
    if (it != d->packageInfoMap.end()) {
        it->version = version;
        it->lastUpdateDate = QDate::currentDate();
    } else {
        LocalPackage info;
        info.name = name;
        info.version = version;
        info.inheritVersionFrom = inheritVersionFrom;
        info.title = title;
        info.treeName = treeName;
        info.description = description;
        info.sortingPriority = sortingPriority;
        info.dependencies = dependencies;
        info.autoDependencies = autoDependencies;
        info.forcedInstallation = forcedInstallation;
        info.virtualComponent = virtualComponent;
        info.uncompressedSize = uncompressedSize;
        info.installDate = QDate::currentDate();
        info.checkable = checkable;
        info.expandedByDefault = expandedByDefault;
        info.contentSha1 = contentSha1;
        d->packageInfoMap.insert(name, info);
    }
    d->changedPackages.insert(name);
    d->modified = true;
}

// Unlike the overload above, this replaces every field and ends a pending mark.
void LocalPackageHub::addPackage(const LocalPackage &package)
{
    d->packageInfoMap.insert(package.name, package);
    d->pending.remove(package.name);
    d->changedPackages.insert(package.name);
    d->modified = true;
}

bool LocalPackageHub::removePackage(const QString &pkgName)
{
    if (d->packageInfoMap.remove(pkgName) <= 0)
        return false;
    d->pending.remove(pkgName);
    // The name goes into changedPackages although the package is gone: that is how appendChanges()
    // knows to write a RemovedRecord.
    d->changedPackages.insert(pkgName);
    d->modified = true;
    return true;
}

void LocalPackageHub::clearPackageInfos()
{
    d->packageInfoMap.clear();
    // Single changes made before the clear are covered by the ClearedRecord; names added later are
    // recorded after it.
    d->changedPackages.clear();
    d->pending.clear();
    d->cut.clear();
    d->cleared = true;
    d->modified = true;
}

void LocalPackageHub::setPending(const QString &pkgName)
{
    if (!d->packageInfoMap.contains(pkgName) || d->pending.contains(pkgName))
        return;
    d->pending.insert(pkgName);
    d->changedPackages.insert(pkgName);
    d->modified = true;
}

bool LocalPackageHub::isPending(const QString &pkgName) const
{
    return d->pending.contains(pkgName);
}

// Once the package is marked changed, the next full append writes its PackageRecord without a
// PendingRecord, and folding that ends the mark.
void LocalPackageHub::endPending(const QString &pkgName)
{
    if (!d->pending.remove(pkgName))
        return;
    d->changedPackages.insert(pkgName);
    d->modified = true;
}

QStringList LocalPackageHub::pendingPackageNames() const
{
    QStringList names = d->pending.values();
    names.sort();
    return names;
}

// With a and b pending and only b in storedOperationComponents, both leave the listing, a is
// dropped and b moves to cut. Neither modified nor changedPackages is touched, so this alone
// writes nothing to disk.
void LocalPackageHub::setAsidePending(const QSet<QString> &storedOperationComponents)
{
    for (const QString &name : std::as_const(d->pending)) {
        const LocalPackage info = d->packageInfoMap.take(name);
        if (!storedOperationComponents.contains(name)) {
            qCDebug(Tessel::lcInstallerInstallLog).noquote() << "Not listing" << name
                << "from" << d->fileName << ": a run put it on record and ended before it "
                   "stored any of its operations.";
            continue;
        }
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Not listing" << name
            << "as installed: the run that installed it ended before it completed. The next "
               "run that installs, updates or removes components removes what it put down.";
        d->cut.insert(name, info);
    }
    d->pending.clear();
}

// Leaves modified and changedPackages as they are, so this alone causes no write. Once a later
// change sets modified, writeToDisk() writes whatever the map then holds.
void LocalPackageHub::showInstead(const QList<LocalPackage> &packages)
{
    d->packageInfoMap.clear();
    d->pending.clear();
    for (const LocalPackage &package : packages)
        d->packageInfoMap.insert(package.name, package);
}

QStringList LocalPackageHub::cutPackageNames() const
{
    return d->cut.keys();
}

void LocalPackageHub::forgetCutExcept(const QSet<QString> &storedOperationComponents)
{
    for (auto it = d->cut.begin(); it != d->cut.end();) {
        if (storedOperationComponents.contains(it.key()))
            ++it;
        else
            it = d->cut.erase(it);
    }
}

bool LocalPackageHub::writeChanges()
{
    return d->appendChanges(false);
}

bool LocalPackageHub::writePendingChanges()
{
    return d->appendChanges(true);
}

// Builds one batch of records: a clear, the application, then the packages by name. With
// pendingOnly, changed packages that are not pending stay in changedPackages for a later call.
// modified stays set, so writeToDisk() still brings the file up to date.
bool LocalPackageHub::PackagesInfoData::appendChanges(bool pendingOnly)
{
    QStringList names;
    for (const QString &name : std::as_const(changedPackages)) {
        if (!pendingOnly || pending.contains(name))
            names.append(name);
    }
    // A clear goes first whatever follows: appended later it would take away
    // the packages appended before it.
    if (!cleared && (pendingOnly || !applicationChanged) && names.isEmpty())
        return true;
    // A missing file passes, since NotYetReadError is allowed. After a real failure the map
    // started out empty, and records made from it would not describe the installation.
    if (errorCode > NotYetReadError) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Not writing" << fileName
            << "because it could not be read:" << error;
        return false;
    }

    QList<QByteArray> records;
    const auto record = [&records](auto &&write) { records.append(journalRecord(write)); };
    const bool withApplication = cleared || (applicationChanged && !pendingOnly);
    if (cleared)
        record([](QDataStream &out) { out << quint8(ClearedRecord); });
    if (withApplication) {
        record([this](QDataStream &out) {
            out << quint8(ApplicationRecord) << applicationName << applicationVersion;
        });
    }
    std::sort(names.begin(), names.end());
    for (const QString &name : std::as_const(names)) {
        const auto it = packageInfoMap.constFind(name);
        if (it == packageInfoMap.constEnd()) {
            record([&name](QDataStream &out) { out << quint8(RemovedRecord) << name; });
            continue;
        }
        // The package goes before its mark: folding ignores a mark for an unlisted package, and a
        // package record clears one already set.
        record([&it](QDataStream &out) { out << quint8(PackageRecord) << it.value(); });
        if (pending.contains(name))
            record([&name](QDataStream &out) { out << quint8(PendingRecord) << name; });
    }

    // On failure the change flags stay, so the next call tries the same records again.
    if (!appendRecords(records))
        return false;
    if (!pendingOnly) {
        resetChanges();
        return true;
    }
    for (const QString &name : std::as_const(names))
        changedPackages.remove(name);
    cleared = false;
    if (withApplication)
        applicationChanged = false;
    return true;
}

// What a whole write leaves out of the file: the cut packages stay pending.
bool LocalPackageHub::PackagesInfoData::appendCut()
{
    if (cut.isEmpty())
        return true;
    QList<QByteArray> records;
    // As in appendChanges(), each package precedes its mark. On the next read the package is
    // listed and pending again, ready for another setAsidePending().
    for (const LocalPackage &package : std::as_const(cut)) {
        records.append(journalRecord([&package](QDataStream &out) {
            out << quint8(PackageRecord) << package;
        }));
        records.append(journalRecord([&package](QDataStream &out) {
            out << quint8(PendingRecord) << package.name;
        }));
    }
    return appendRecords(records);
}

bool LocalPackageHub::PackagesInfoData::appendRecords(const QList<QByteArray> &records)
{
    if (!journal.isOpen() && !journal.open(fileName, journalLength)) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << journal.errorString();
        return false;
    }
    const bool appended = journal.append(records);
    journalLength = journal.size();
    if (!appended)
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << journal.errorString();
    return appended;
}

// Creates the nodes through the owner document, so the parent must already belong to one. An empty
// text still yields the element; an empty attributeName means no attribute.
static void addTextChildHelper(QDomNode *node, const QString &tag, const QString &text,
    const QString &attributeName = QString(), const QString &attributeValue = QString())
{
    QDomElement domElement = node->ownerDocument().createElement(tag);
    const QDomText domText = node->ownerDocument().createTextNode(text);
    domElement.appendChild(domText);
    if (!attributeName.isEmpty())
        domElement.setAttribute(attributeName, attributeValue);
    node->appendChild(domElement);
}

// Without changes it returns true at once and leaves the journal as it is. Otherwise the file is
// built from the map alone, put in place, and only then is the journal removed; the other way
// round a kill in between would lose the checkpoints.
bool LocalPackageHub::writeToDisk()
{
    if (!d->modified)
        return true;
    const auto written = [this] {
        // The file now holds everything the journal added to it.
        d->journal.close();
        Tessel::RecordJournal::remove(d->fileName);
        // The journal file is gone, so appendCut() has to start a new one from its beginning.
        d->journalLength = 0;
        d->resetChanges();
        // The file lists them as any other: the run that listed them is over.
        d->pending.clear();
        d->modified = false;
        return d->appendCut();
    };
    // With no packages and no file yet, none is created, but a journal left behind by checkpoints
    // still goes.
    if (d->packageInfoMap.isEmpty() && !QFile::exists(d->fileName))
        return written();
    // What is in memory after a failed read is not the whole installation:
    // writing it would turn a damaged record into a lost one.
    if (d->errorCode > NotYetReadError) {
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Not writing" << d->fileName
            << "because it could not be read:" << d->error;
        return false;
    }

    QDomDocument doc;
    QDomElement root = doc.createElement(QLatin1String("Packages"));
    doc.appendChild(root);

    addTextChildHelper(&root, QLatin1String("ApplicationName"), d->applicationName);
    addTextChildHelper(&root, QLatin1String("ApplicationVersion"), d->applicationVersion);

    for (const LocalPackage &info : qAsConst(d->packageInfoMap)) {
        QDomElement package = doc.createElement(QLatin1String("Package"));

        addTextChildHelper(&package, QLatin1String("Name"), info.name);
        addTextChildHelper(&package, QLatin1String("Title"), info.title);
        addTextChildHelper(&package, QLatin1String("Description"), info.description);
        addTextChildHelper(&package, QLatin1String("SortingPriority"),
            QString::number(info.sortingPriority));
        addTextChildHelper(&package, QLatin1String("TreeName"), info.treeName.first,
            QLatin1String("moveChildren"),
            info.treeName.second ? QLatin1String("true") : QLatin1String("false"));
        if (info.inheritVersionFrom.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("Version"), info.version);
        } else {
            addTextChildHelper(&package, QLatin1String("Version"), info.version,
                QLatin1String("inheritVersionFrom"), info.inheritVersionFrom);
        }
        addTextChildHelper(&package, QLatin1String("LastUpdateDate"),
            info.lastUpdateDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QLatin1String("InstallDate"),
            info.installDate.toString(Qt::ISODate));
        addTextChildHelper(&package, QLatin1String("Size"),
            QString::number(info.uncompressedSize));

        // From here on elements are left out at their default, an empty list, false or an empty
        // string, which is what readPackage() keeps when the element is missing.
        if (!info.dependencies.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("Dependencies"),
                info.dependencies.join(QLatin1Char(',')));
        }
        if (!info.autoDependencies.isEmpty()) {
            addTextChildHelper(&package, QLatin1String("AutoDependOn"),
                info.autoDependencies.join(QLatin1Char(',')));
        }
        if (info.forcedInstallation)
            addTextChildHelper(&package, QLatin1String("ForcedInstallation"), QLatin1String("true"));
        if (info.virtualComponent)
            addTextChildHelper(&package, QLatin1String("Virtual"), QLatin1String("true"));
        if (info.checkable)
            addTextChildHelper(&package, QLatin1String("Checkable"), QLatin1String("true"));
        if (info.expandedByDefault)
            addTextChildHelper(&package, QLatin1String("ExpandedByDefault"), QLatin1String("true"));
        if (!info.contentSha1.isEmpty())
            addTextChildHelper(&package, QLatin1String("ContentSha1"), info.contentSha1);

        root.appendChild(package);
    }

    // Write to a temporary file and rename it over the old one only when
    // everything reached the disk: a full disk or a crash keeps the old file.
    QString error;
    if (!Tessel::writeFileAtomically(d->fileName, doc.toByteArray(4),
            QFileDevice::Permissions(int(Tessel::RegularFile)), &error)) {
        // modified and the journal are untouched, so the checkpoints remain and a later call tries
        // again.
        qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Cannot write" << d->fileName
            << ":" << error;
        return false;
    }
    return written();
}

int LocalPackageHub::packageInfoCount() const
{
    return int(d->packageInfoMap.size());
}

// Forgets everything in memory, unwritten changes included, before it reads, so a failed read
// leaves an empty listing. The journal is folded in only when the file was read whole or does not
// exist.
void LocalPackageHub::refresh()
{
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoMap.clear();
    d->pending.clear();
    d->cut.clear();
    d->modified = false;
    d->journal.close();
    d->journalLength = 0;
    d->resetChanges();

    QFile file(d->fileName);
    if (!file.exists()) {
        d->error = PackagesInfoData::tr("The file %1 does not exist.").arg(d->fileName);
        d->errorCode = NotYetReadError;
        // A run killed before it wrote the file whole leaves its records in the journal.
        d->foldJournal();
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        d->error = PackagesInfoData::tr("Cannot open %1.").arg(d->fileName);
        d->errorCode = CouldNotReadPackageFileError;
        return;
    }

    QXmlStreamReader reader(&file);
    bool rootSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        // The first start element is the root; after it the loop handles only the root's children,
        // since each branch below consumes its element whole.
        if (!rootSeen) {
            rootSeen = true;
            if (reader.name() != QLatin1String("Packages")) {
                d->setInvalidContentError(PackagesInfoData::tr(
                    "Root element %1 unexpected, should be 'Packages'.")
                        .arg(reader.name().toString()));
                d->packageInfoMap.clear();
                return;
            }
            continue;
        }
        const QStringView tag = reader.name();
        if (tag == QLatin1String("ApplicationName"))
            d->applicationName = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (tag == QLatin1String("ApplicationVersion"))
            d->applicationVersion = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (tag == QLatin1String("Package"))
            d->readPackage(reader);
        else
            reader.skipCurrentElement();
    }
    // An empty file also ends here. Packages read before the break are dropped, as a partial list
    // would pass for the whole installation.
    if (reader.hasError() || !rootSeen) {
        const QString message = reader.hasError() ? reader.errorString()
            : PackagesInfoData::tr("Premature end of document.");
        d->error = PackagesInfoData::tr("Parse error in %1 at %2, %3: %4")
            .arg(d->fileName, QString::number(reader.lineNumber()),
                QString::number(reader.columnNumber()), message);
        d->errorCode = InvalidXmlError;
        d->applicationName.clear();
        d->applicationVersion.clear();
        d->packageInfoMap.clear();
        return;
    }

    d->error.clear();
    d->errorCode = NoError;
    // The journal comes last, because its records change what the file lists.
    d->foldJournal();
}

} // namespace LumoUpdater
