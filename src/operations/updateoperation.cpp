/*
 * Holds what an update step needs besides its actual work: name, arguments, named values, error
 * state and files to be deleted later, plus the XML form from which another run can restore the
 * step. toXml() turns paths below TargetDir into a relocation token and fromXml() puts a directory
 * in its place, so an installation can be moved between runs. Writer and readers, storedValue()
 * among them, must agree on isStreamedType() and the stream version. The name is not stored: an
 * object needs it before fromXml(), which treats Execute differently.
 */
#include "updateoperation.h"

#include "errors.h"
#include "fileutils.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "secretvariables.h"
#include "utils.h"

#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QXmlStreamReader>

namespace Tessel {

const QString scRelocatable = QStringLiteral("@RELOCATABLE_PATH@");

// Compares cleaned forms, so with /opt/app the path /opt/app/bin/../lib becomes the token plus
// /lib. A path outside the directory, or an empty argument, comes back unchanged, which
// relocateArgument() uses to see that nothing was replaced.
QString relocatePath(const QString &path, const QString &installDir, bool cleanPath)
{
    if (path.isEmpty() || installDir.isEmpty())
        return path;
    const QString cleanedPath = QDir::cleanPath(path);
    const QString cleanedDir = QDir::cleanPath(installDir);
    if (!isPathInside(cleanedPath, cleanedDir, true))
        return path;

    QString rest;
    if (cleanPath) {
        // With / as directory and /usr/x as path, cutting one character leaves usr/x; the
        // separator is put back so that rebasePath() accepts what follows the token.
        rest = cleanedPath.mid(cleanedDir.size());
        // The root directory keeps its separator in the rest.
        if (cleanedDir.endsWith(QLatin1Char('/')))
            rest.prepend(QLatin1Char('/'));
    } else {
        // Uncleaned forms are kept exactly; they must share the text of the directory.
        if (!path.startsWith(installDir))
            return path;
        rest = path.mid(installDir.size());
    }
    return scRelocatable + rest;
}

QString rebasePath(const QString &path, const QString &installDir, bool cleanPath)
{
    if (!path.startsWith(scRelocatable) || installDir.isEmpty())
        return path;
    const QString rest = path.mid(scRelocatable.size());
    // A token that runs straight into other text does not stand for the directory, and the path
    // stays as it is.
    if (!rest.isEmpty() && rest.at(0) != QLatin1Char('/') && rest.at(0) != QLatin1Char('\\'))
        return path;
    if (cleanPath)
        return QDir::cleanPath(installDir + rest);
    return installDir + rest;
}

} // namespace Tessel

namespace LumoUpdater {

// The rest of an argument below the installation directory with what gives it its
// meaning kept: a trailing separator or "." (a directory's content rather than the
// directory, a link followed) and ".." after a name (the kernel resolves it after
// that name, which may be a link). Empty and inner "." segments go. Null when a
// ".." would climb above the directory: that form only the cleaned path keeps.
static QString argumentRest(const QString &rest)
{
    // A non-empty rest begins with a separator, so segment 0 is empty and the loop starts at 1.
    // For /a/./b/ the segments are empty, a, ., b and empty; a, b and the last empty one are kept
    // and join to /a/b/.
    const QStringList segments = rest.split(QLatin1Char('/'));
    QStringList kept;
    int depth = 0;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString &segment = segments.at(i);
        const bool last = i == segments.size() - 1;
        if (segment.isEmpty() || (segment == QLatin1String(".") && !last)) {
            if (last)
                kept.append(QString());
            continue;
        }
        // depth counts the names entered and not left again: /a/../b never falls below 0 and is
        // kept as written, while /a/../../x reaches -1 at the second ".." and gives null.
        if (segment == QLatin1String("..") && --depth < 0)
            return QString();
        if (segment != QLatin1String("..") && segment != QLatin1String("."))
            ++depth;
        kept.append(segment);
    }
    if (kept == QStringList(QString()))
        return QStringLiteral("/");
    // Empty but not null: the argument is the directory itself, whereas null sends
    // relocateArgument() to the cleaned form.
    return kept.isEmpty() ? QStringLiteral("") : QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

static QString relocateArgument(const QString &argument, const QString &installDir)
{
    const QString relocated = Tessel::relocatePath(argument, installDir);
    if (relocated == argument)
        return relocated;
    const QString dir = QDir::cleanPath(installDir);
    // Only a text that names the directory as it is can keep its own rest.
    const bool root = dir == QLatin1String("/");
    // /opt/app2/../app/x lies below /opt/app once cleaned and even begins with its text, yet does
    // not name it that way; the test for a separator turns it down.
    const bool named = argument.startsWith(dir)
        && (root || argument.size() == dir.size() || argument.at(dir.size()) == QLatin1Char('/'));
    const QString rest = named ? argumentRest(argument.mid(root ? 0 : dir.size())) : QString();
    if (!rest.isNull())
        return Tessel::scRelocatable + rest;
    // The cleaned form loses a final separator: with /opt/app, /opt/./app/data/ becomes the token
    // plus /data, and the separator is added again here because it marks a directory's content.
    const bool directoryItself = argument.endsWith(QLatin1Char('/'))
        || argument.endsWith(QLatin1String("/."));
    return directoryItself && !relocated.endsWith(QLatin1Char('/')) ? relocated + QLatin1Char('/')
                                                                    : relocated;
}

// Reads what relocateArgument() wrote, and the cleaned forms of earlier releases
// (whose rest is clean already), without cleaning the rest again.
static QString rebaseArgument(const QString &text, const QString &installDir)
{
    const QString rebased = Tessel::rebasePath(text, installDir);
    if (rebased == text)
        return rebased;
    const QString rest = text.mid(Tessel::scRelocatable.size());
    if (rest.isEmpty())
        return rebased;
    // The rest starts with a separator here, so below / it is already the full path; putting the
    // directory before it would double the separator.
    const QString dir = QDir::cleanPath(installDir);
    return dir == QLatin1String("/") ? rest : dir + rest;
}

// Divides an argument list: what stands before it belongs to performing, and its presence lets
// skipUndoOperation() drop the undo.
static const QString scUndoOperation = QStringLiteral("UNDOOPERATION");
// Key of the core pointer among the values; toXml() leaves it out, since a pointer means nothing
// to a later run.
static const QString scInstaller = QStringLiteral("installer");
// Stored forms are read by later runs of possibly newer builds.
static const QDataStream::Version scDataStreamVersion = QDataStream::Qt_6_0;

QString backupFileName(const QString &path)
{
    try {
        return Tessel::generateTemporaryFileName(path);
    } catch (const Tessel::Error &) {
        return QString();
    }
}

UpdateOperation::UpdateOperation(Tessel::PackageManagerCore *core)
    : m_group(InstallGroup)
    , m_error(NoError)
    , m_core(core)
    , m_requiresUnreplacedVariables(false)
{
    qRegisterMetaType<LumoUpdater::UpdateOperation *>("LumoUpdater::UpdateOperation *");
    qRegisterMetaType<Tessel::PackageManagerCore *>("Tessel::PackageManagerCore*");
    m_values.insert(scInstaller, QVariant::fromValue(core));
}

UpdateOperation::~UpdateOperation()
{
    // Files that deleteFileNowOrLater() could only rename are handed over when the operation goes
    // away, so a core that was given must outlive its operations.
    if (m_core)
        m_core->addFilesForDelayedDeletion(m_delayedDeletionFiles);
}

quint64 UpdateOperation::sizeHint()
{
    return 1;
}

QString UpdateOperation::name() const
{
    return m_name;
}

void UpdateOperation::setName(const QString &name)
{
    m_name = name;
}

UpdateOperation::OperationGroup UpdateOperation::group() const
{
    return m_group;
}

void UpdateOperation::setGroup(OperationGroup group)
{
    m_group = group;
}

QString UpdateOperation::operationCommand() const
{
    // Both texts go in with one arg() call, so a %1 or %2 inside the name or an argument is not
    // taken for a place marker.
    return QStringLiteral("%1 %2").arg(m_name, m_arguments.join(QLatin1Char(' ')));
}

QStringList UpdateOperation::arguments() const
{
    return m_arguments;
}

void UpdateOperation::setArguments(const QStringList &args)
{
    m_arguments = args;
}

void UpdateOperation::clear()
{
    m_arguments.clear();
}

bool UpdateOperation::hasValue(const QString &name) const
{
    return m_values.contains(name);
}

QVariant UpdateOperation::value(const QString &name) const
{
    return m_values.value(name);
}

void UpdateOperation::setValue(const QString &name, const QVariant &value)
{
    m_values.insert(name, value);
}

void UpdateOperation::clearValue(const QString &name)
{
    m_values.remove(name);
}

int UpdateOperation::error() const
{
    return m_error;
}

QString UpdateOperation::errorString() const
{
    return m_errorString;
}

void UpdateOperation::setError(int error, const QString &errorString)
{
    m_error = error;
    // A null text keeps the previous message, so setError(NoError) resets the code but not
    // errorString(); an empty text that is not null clears it.
    if (!errorString.isNull())
        m_errorString = errorString;
}

void UpdateOperation::setErrorString(const QString &errorString)
{
    m_errorString = errorString;
}

bool UpdateOperation::requiresUnreplacedVariables() const
{
    return m_requiresUnreplacedVariables;
}

void UpdateOperation::setRequiresUnreplacedVariables(bool isRequired)
{
    m_requiresUnreplacedVariables = isRequired;
}

Tessel::PackageManagerCore *UpdateOperation::packageManager() const
{
    return m_core;
}

QStringList UpdateOperation::filesForDelayedDeletion() const
{
    return m_delayedDeletionFiles;
}

void UpdateOperation::registerForDelayedDeletion(const QStringList &files)
{
    m_delayedDeletionFiles << files;
}

QStringList UpdateOperation::parsePerformOperationArguments() const
{
    // For a, b, UNDOOPERATION, c the index is 2 and a, b remain; a list without the marker is
    // returned whole.
    const int index = m_arguments.indexOf(scUndoOperation);
    if (index < 0)
        return m_arguments;
    return m_arguments.mid(0, index);
}

QString UpdateOperation::argumentKeyValue(const QString &key, const QString &defaultValue) const
{
    // The arguments behind the undo marker are searched too. With the key mode, mode=a=b gives
    // a=b, and mode= gives an empty text rather than the default.
    const QString prefix = key + QLatin1Char('=');
    QString result = defaultValue;
    bool found = false;
    for (const QString &argument : m_arguments) {
        if (!argument.startsWith(prefix))
            continue;
        if (found) {
            qCWarning(Tessel::lcInstallerInstallLog).noquote().nospace()
                << "There are multiple keys in the arguments calling " << m_name << ". "
                << "Only the first found " << key << " is used: " << m_arguments.join(QLatin1String("; "));
            break;
        }
        found = true;
        result = argument.mid(prefix.size());
    }
    return result;
}

bool UpdateOperation::checkArgumentCount(int minArgCount, int maxArgCount, const QString &argDescription)
{
    // Arguments from the undo marker on do not count.
    const int argCount = parsePerformOperationArguments().count();
    if (argCount >= minArgCount && argCount <= maxArgCount)
        return true;

    QString expected;
    // The order of the tests picks the wording: 1 and 1 give "exactly 1", 0 and 1 give "not more
    // than 1" before "0 or 1" could be chosen, and 1 and 2 give "1 or 2".
    if (minArgCount == maxArgCount)
        expected = tr("exactly %1").arg(minArgCount);
    else if (maxArgCount == INT_MAX)
        expected = tr("at least %1").arg(minArgCount);
    else if (minArgCount == 0)
        expected = tr("not more than %1").arg(maxArgCount);
    else if (maxArgCount == minArgCount + 1)
        expected = tr("%1 or %2").arg(minArgCount).arg(maxArgCount);
    else
        expected = tr("%1 to %2").arg(minArgCount).arg(maxArgCount);

    if (argDescription.isEmpty()) {
        setError(InvalidArguments, tr("Invalid arguments in %1: %n arguments given, "
            "%2 arguments expected.", nullptr, argCount).arg(m_name, expected));
    } else {
        setError(InvalidArguments, tr("Invalid arguments in %1: %n arguments given, "
            "%2 arguments expected in the form: %3.", nullptr, argCount)
            .arg(m_name, expected, argDescription));
    }
    return false;
}

bool UpdateOperation::checkArgumentCount(int argCount)
{
    return checkArgumentCount(argCount, argCount);
}

bool UpdateOperation::skipUndoOperation() const
{
    // In a cancelled or failed run the undo is a rollback and must not be skipped, so the marker
    // counts only in other states.
    if (m_core && (m_core->status() == Tessel::PackageManagerCore::Canceled
                   || m_core->status() == Tessel::PackageManagerCore::Failure)) {
        return false;
    }
    return m_arguments.contains(scUndoOperation);
}

bool UpdateOperation::variableReplacement(QString *variableValue) const
{
    if (!m_core || !variableValue)
        return false;
    const QString cleaned = QDir::cleanPath(*variableValue);
    // Looks the value up backwards: if the core finds it under X_OLD and also holds X, it is
    // replaced by the present value of X. When false is returned, the caller's text is unchanged.
    QString key = m_core->key(cleaned);
    if (!key.endsWith(QLatin1String("_OLD")))
        return false;
    key.chop(4);
    if (!m_core->containsValue(key))
        return false;
    *variableValue = m_core->replaceVariables(QLatin1Char('@') + key + QLatin1Char('@'));
    qCDebug(Tessel::lcInstallerInstallLog) << "Running above operation with replaced value: "
        << Tessel::loggableVariableValue(key, cleaned) << "has been replaced with"
        << Tessel::loggableVariableValue(key, *variableValue);
    return true;
}

void UpdateOperation::setAsideOnUndo(const QString &)
{
}

bool UpdateOperation::putBackFrom(const QString &)
{
    return false;
}

bool UpdateOperation::deleteFileNowOrLater(const QString &file, QString *errorString)
{
    if (file.isEmpty())
        return true;
    QFile target(file);
    // A file that is already gone counts as deleted.
    if (target.remove() || !Tessel::entryExists(file))
        return true;

    // A file that cannot be deleted now, such as a running program on Windows, may still be
    // renamed. Moving it to the temporary directory frees the old path at once and leaves the
    // deletion for later.
    const QString newName = backupFileName(QDir::tempPath() + QLatin1Char('/')
        + QFileInfo(file).fileName());
    if (!newName.isEmpty() && QFile::rename(file, newName)) {
        registerForDelayedDeletion(QStringList(newName));
        return true;
    }
    if (errorString) {
        *errorString = tr("Renaming file \"%1\" to \"%2\" failed: %3").arg(
            QDir::toNativeSeparators(file), QDir::toNativeSeparators(newName), target.errorString());
    }
    return false;
}

// -- XML form

static QString encodeVariant(const QVariant &variant)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(scDataStreamVersion);
    stream << variant;
    return QString::fromLatin1(bytes.toBase64());
}

static QVariant decodeVariant(const QString &text)
{
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    QDataStream stream(bytes);
    stream.setVersion(scDataStreamVersion);
    QVariant variant;
    stream >> variant;
    return variant;
}

// A type the stored form writes as Base64 of the data stream.
static bool isStreamedType(QMetaType type)
{
    // QStringList is named although it can convert to a string, because that conversion works for
    // a single item only. A type name unknown on reading gives an invalid type and is taken as
    // streamed too.
    return !type.isValid() || type.id() == QMetaType::QStringList
        || !QMetaType::canConvert(type, QMetaType::fromType<QString>());
}

QDomDocument UpdateOperation::toXml() const
{
    return toXml(QStringList());
}

QDomDocument UpdateOperation::toXml(const QStringList &valuesLeftOut) const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("operation"));
    doc.appendChild(root);

    // Without a core the target is empty and relocatePath() leaves every path as it is.
    const QString target = m_core ? m_core->value(QStringLiteral("TargetDir")) : QString();
    // Arguments of Execute keep their text exactly; only a leading TargetDir is replaced.
    const bool cleanArguments = m_name != QLatin1String("Execute");

    QDomElement args = doc.createElement(QStringLiteral("arguments"));
    for (const QString &argument : m_arguments) {
        QDomElement arg = doc.createElement(QStringLiteral("argument"));
        arg.appendChild(doc.createTextNode(cleanArguments ? relocateArgument(argument, target)
                                                          : Tessel::relocatePath(argument, target, false)));
        args.appendChild(arg);
    }
    root.appendChild(args);

    if (m_values.isEmpty())
        return doc;

    QDomElement values = doc.createElement(QStringLiteral("values"));
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        if (it.key() == scInstaller || valuesLeftOut.contains(it.key()))
            continue;
        const QVariant &variant = it.value();
        QDomElement value = doc.createElement(QStringLiteral("value"));
        value.setAttribute(QStringLiteral("name"), it.key());
        value.setAttribute(QStringLiteral("type"), QString::fromLatin1(variant.typeName()));

        QString text;
        // Each item is relocated before encoding, because the Base64 text hides the paths from a
        // later replacement.
        if (variant.metaType().id() == QMetaType::QStringList) {
            QStringList list = variant.toStringList();
            for (QString &item : list)
                item = Tessel::relocatePath(item, target);
            text = encodeVariant(QVariant(list));
        } else if (!isStreamedType(variant.metaType())) {
            text = Tessel::relocatePath(variant.toString(), target);
        } else {
            text = encodeVariant(variant);
        }
        value.appendChild(doc.createTextNode(text));
        values.appendChild(value);
    }
    root.appendChild(values);
    return doc;
}

static QString lookUpInstallationDirectory()
{
    const QString dir = QCoreApplication::applicationDirPath();
    QString bundlePath;
    // A bundle is a directory of its own: for the bundle /x/Tool.app the result is /x, the
    // directory that holds it.
    if (Tessel::isInBundle(dir, &bundlePath))
        return QDir::cleanPath(bundlePath + QLatin1String("/.."));
    return dir;
}

// The program's directory does not change while it runs: look it up once, not once
// per stored operation (each look-up walks the path up to the root).
static QString installationDirectory()
{
    // applicationDirPath() depends on the application object, so a result from before it exists is
    // not cached for the rest of the run.
    if (!QCoreApplication::instance())
        return lookUpInstallationDirectory();
    static const QString dir = lookUpInstallationDirectory();
    return dir;
}

static QVariant storedVariant(const QString &typeName, const QString &text,
    const QString &target)
{
    const QMetaType type = QMetaType::fromName(typeName.toLatin1());
    // Mirrors the choice in toXml(): the type name alone decides between stream and plain text.
    if (isStreamedType(type)) {
        QVariant variant = decodeVariant(text);
        if (variant.metaType().id() == QMetaType::QStringList) {
            QStringList list = variant.toStringList();
            for (QString &item : list)
                item = Tessel::rebasePath(item, target);
            variant = list;
        }
        return variant;
    }
    if (type.id() == QMetaType::QString)
        return Tessel::rebasePath(text, target);
    // Other plain-text types come back as a string: an int stored as 5 becomes a QString variant
    // whose toInt() gives 5.
    return text;
}

static void warnParseError(const QString &errorMessage, qint64 errorLine, qint64 errorColumn)
{
    qCWarning(Tessel::lcInstallerInstallLog).noquote() << "Error parsing xml error="
        << errorMessage << "line=" << errorLine << "column=" << errorColumn;
}

QStringList UpdateOperation::createdPaths()
{
    return QStringList();
}

QList<UpdateOperation::TouchedEntry> UpdateOperation::touchedEntries()
{
    return {};
}

QStringList UpdateOperation::writtenEntries()
{
    QStringList entries;
    const QList<TouchedEntry> touched = touchedEntries();
    for (const TouchedEntry &entry : touched) {
        if (entry.kind == TouchedEntry::Written)
            entries.append(entry.path);
        else if (entry.kind == TouchedEntry::Setting)
            entries.append(entry.setting);
    }
    return entries;
}

bool UpdateOperation::fromXml(const QString &xml)
{
    QDomDocument doc;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    if (!doc.setContent(xml, &errorMessage, &errorLine, &errorColumn)) {
        warnParseError(errorMessage, errorLine, errorColumn);
        return false;
    }
    return fromXml(doc);
}

bool UpdateOperation::storedValue(const QString &xml, const QString &name, QVariant *value,
    bool *found)
{
    *value = QVariant();
    *found = false;
    // Read as the document would be: without namespaces, the first element the
    // root, its first "values" child the values, the last value of a name wins.
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    bool inValues = false;
    bool valuesSeen = false;
    int depth = 0;
    QString typeName;
    QString text;
    // depth is 1 at the root, 2 at values and 3 at value. Parsing runs on after a match, so a
    // later value of the same name overwrites type and text, and an error further down is still
    // noticed.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 2 && !valuesSeen && reader.qualifiedName() == QLatin1String("values")) {
                inValues = valuesSeen = true;
            } else if (depth == 3 && inValues && reader.qualifiedName() == QLatin1String("value")
                && reader.attributes().value(QLatin1String("name")) == name) {
                typeName = reader.attributes().value(QLatin1String("type")).toString();
                // This also consumes the end tag, so the EndElement case does not see it and depth
                // is lowered here.
                text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                *found = !reader.hasError();
                --depth;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 2)
                inValues = false;
            --depth;
            break;
        default:
            break;
        }
    }
    // *found may already be true from a value before the error, so callers must look at the
    // returned result first.
    if (reader.hasError()) {
        warnParseError(reader.errorString(), reader.lineNumber(), reader.columnNumber());
        return false;
    }
    // Decoded once, for the value that won, and against the running program's directory: a static
    // method has no relocation base to use.
    if (*found)
        *value = storedVariant(typeName, text, installationDirectory());
    return true;
}

bool UpdateOperation::fromXml(const QDomDocument &doc)
{
    QString target = m_relocationBase.isEmpty() ? installationDirectory() : m_relocationBase;
    const QDomElement root = doc.documentElement();

    QStringList args;
    const QDomElement argsElement = root.firstChildElement(QStringLiteral("arguments"));
    for (QDomNode node = argsElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement arg = node.toElement();
        if (arg.isNull() || arg.tagName() != QLatin1String("argument"))
            continue;
        const QString text = arg.text();
        bool cleanPath = true;
        // A backslash after the token means the path was stored with native separators. Cleaning
        // would rewrite them on Windows, so the rest is kept and the directory is made native as
        // well: C:/App and \bin\x.exe give C:\App\bin\x.exe.
        if (m_name == QLatin1String("Execute") && text.startsWith(Tessel::scRelocatable)
            && text.size() > Tessel::scRelocatable.size()
            && text.at(Tessel::scRelocatable.size()) == QLatin1Char('\\')) {
            cleanPath = false;
            target = QDir::toNativeSeparators(target);
        }
        // Outside Execute, a trailing separator or a ".." can carry meaning; rebaseArgument()
        // keeps it where rebasePath() would clean it away.
        args.append(cleanPath && m_name != QLatin1String("Execute")
                ? rebaseArgument(text, target) : Tessel::rebasePath(text, target, cleanPath));
    }
    // Arguments and values are replaced, not added to. The core pointer among the values goes too,
    // while packageManager() still works, as it reads m_core.
    m_arguments = args;
    m_values.clear();

    const QDomElement valuesElement = root.firstChildElement(QStringLiteral("values"));
    for (QDomNode node = valuesElement.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement value = node.toElement();
        if (value.isNull() || value.tagName() != QLatin1String("value"))
            continue;
        m_values.insert(value.attribute(QStringLiteral("name")),
            storedVariant(value.attribute(QStringLiteral("type")), value.text(), target));
    }
    return true;
}

} // namespace LumoUpdater
