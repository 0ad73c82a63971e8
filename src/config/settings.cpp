/*
 * Reads the installer configuration from XML into a store that can hold several values per key,
 * and gives typed access to it. fromFileAndPrefix walks the top-level elements, hands the
 * structured ones to the reader helpers and stores the others as plain text, then checks the
 * required elements and fills in defaults. Getters convert on each call, so a stored text may
 * serve as a flag, a length or a path. Single values are written by removing the old entry first,
 * while repositories and categories take one entry per item. The update methods edit a working
 * copy and write it back only if something changed.
 */
#include "settings.h"

#include "errors.h"
#include "globals.h"
#include "windowfrontend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>
#include <QtCore/QXmlStreamReader>

#include <cmath>
#include <limits>

namespace Tessel {

namespace {

// These names serve both as the XML element names and as the keys of the store, so renaming one
// changes the file format as well as the lookups.
const QString scName = QStringLiteral("Name");
const QString scVersion = QStringLiteral("Version");
const QString scTitle = QStringLiteral("Title");
const QString scPublisher = QStringLiteral("Publisher");
const QString scProductUrl = QStringLiteral("ProductUrl");
const QString scTargetDir = QStringLiteral("TargetDir");
const QString scAdminTargetDir = QStringLiteral("AdminTargetDir");
const QString scInstallerApplicationIcon = QStringLiteral("InstallerApplicationIcon");
const QString scInstallerWindowIcon = QStringLiteral("InstallerWindowIcon");
const QString scLogo = QStringLiteral("Logo");
const QString scWatermark = QStringLiteral("Watermark");
const QString scBanner = QStringLiteral("Banner");
const QString scBackground = QStringLiteral("Background");
const QString scPageListPixmap = QStringLiteral("PageListPixmap");
const QString scAliasDefinitionsFile = QStringLiteral("AliasDefinitionsFile");
const QString scStartMenuDir = QStringLiteral("StartMenuDir");
const QString scMaintenanceToolName = QStringLiteral("MaintenanceToolName");
const QString scMaintenanceToolIniFile = QStringLiteral("MaintenanceToolIniFile");
const QString scMaintenanceToolAlias = QStringLiteral("MaintenanceToolAlias");
const QString scRemoveTargetDir = QStringLiteral("RemoveTargetDir");
const QString scLocalCacheDir = QStringLiteral("LocalCacheDir");
const QString scPersistentLocalCache = QStringLiteral("PersistentLocalCache");
const QString scRunProgram = QStringLiteral("RunProgram");
const QString scRunProgramArguments = QStringLiteral("RunProgramArguments");
const QString scRunProgramDescription = QStringLiteral("RunProgramDescription");
const QString scDependsOnLocalInstallerBinary = QStringLiteral("DependsOnLocalInstallerBinary");
const QString scAllowSpaceInPath = QStringLiteral("AllowSpaceInPath");
const QString scAllowNonAsciiCharacters = QStringLiteral("AllowNonAsciiCharacters");
const QString scAllowRepositoriesForOfflineInstaller = QStringLiteral("AllowRepositoriesForOfflineInstaller");
const QString scDisableAuthorizationFallback = QStringLiteral("DisableAuthorizationFallback");
const QString scDisableCommandLineInterface = QStringLiteral("DisableCommandLineInterface");
const QString scWizardStyle = QStringLiteral("WizardStyle");
const QString scStyleSheet = QStringLiteral("StyleSheet");
const QString scTitleColor = QStringLiteral("TitleColor");
const QString scWizardDefaultWidth = QStringLiteral("WizardDefaultWidth");
const QString scWizardDefaultHeight = QStringLiteral("WizardDefaultHeight");
const QString scWizardMinimumWidth = QStringLiteral("WizardMinimumWidth");
const QString scWizardMinimumHeight = QStringLiteral("WizardMinimumHeight");
const QString scWizardShowPageList = QStringLiteral("WizardShowPageList");
const QString scProductImages = QStringLiteral("ProductImages");
const QString scRepositorySettingsPageVisible = QStringLiteral("RepositorySettingsPageVisible");
const QString scTargetConfigurationFile = QStringLiteral("TargetConfigurationFile");
const QString scRemoteRepositories = QStringLiteral("RemoteRepositories");
const QString scTranslations = QStringLiteral("Translations");
const QString scUrlQueryString = QStringLiteral("UrlQueryString");
const QString scControlScript = QStringLiteral("ControlScript");
const QString scCreateLocalRepository = QStringLiteral("CreateLocalRepository");
const QString scInstallActionColumnVisible = QStringLiteral("InstallActionColumnVisible");
const QString scSupportsModify = QStringLiteral("SupportsModify");
const QString scAllowUnstableComponents = QStringLiteral("AllowUnstableComponents");
const QString scSaveDefaultRepositories = QStringLiteral("SaveDefaultRepositories");
const QString scRepositoryCategories = QStringLiteral("RepositoryCategories");

// Keys that are not in knownElements(). The code sets most of them itself; an element of such a
// name in the file is reported as unexpected, though tolerant mode goes on to store the text of
// the older Uninstaller names.
const QString scPrefix = QStringLiteral("Prefix");
const QString scRepositories = QStringLiteral("Repositories");
const QString scUserRepositories = QStringLiteral("UserRepositories");
const QString scTemporaryRepositories = QStringLiteral("TemporaryRepositories");
const QString scRepositoryCategoryDisplayName = QStringLiteral("RepositoryCategoryDisplayName");
const QString scUninstallerName = QStringLiteral("UninstallerName");
const QString scUninstallerIniFile = QStringLiteral("UninstallerIniFile");
const QString scLocalCachePath = QStringLiteral("LocalCachePath");
const QString scProxyType = QStringLiteral("ProxyType");
const QString scFtpProxy = QStringLiteral("FtpProxy");
const QString scHttpProxy = QStringLiteral("HttpProxy");

// The elements accepted at the top level. A new element has to be listed here as well, or strict
// mode rejects the file and tolerant mode logs a warning for it.
const QStringList &knownElements()
{
    static const QStringList elements {
        scName, scVersion, scTitle, scPublisher, scProductUrl, scTargetDir, scAdminTargetDir,
        scInstallerApplicationIcon, scInstallerWindowIcon, scLogo, scWatermark, scBanner,
        scBackground, scPageListPixmap, scAliasDefinitionsFile, scStartMenuDir,
        scMaintenanceToolName, scMaintenanceToolIniFile, scMaintenanceToolAlias,
        scRemoveTargetDir, scLocalCacheDir, scPersistentLocalCache, scRunProgram,
        scRunProgramArguments, scRunProgramDescription, scDependsOnLocalInstallerBinary,
        scAllowSpaceInPath, scAllowNonAsciiCharacters, scAllowRepositoriesForOfflineInstaller,
        scDisableAuthorizationFallback, scDisableCommandLineInterface, scWizardStyle,
        scStyleSheet, scTitleColor, scWizardDefaultWidth, scWizardDefaultHeight,
        scWizardMinimumWidth, scWizardMinimumHeight, scWizardShowPageList, scProductImages,
        scRepositorySettingsPageVisible, scTargetConfigurationFile, scRemoteRepositories,
        scTranslations, scUrlQueryString, scControlScript, scCreateLocalRepository,
        scInstallActionColumnVisible, scSupportsModify, scAllowUnstableComponents,
        scSaveDefaultRepositories, scRepositoryCategories
    };
    return elements;
}

QString unexpectedElement(const QXmlStreamReader &reader)
{
    return QStringLiteral("Unexpected element \"%1\".").arg(reader.name().toString());
}

QString unexpectedAttribute(const QXmlStreamReader &reader)
{
    return QStringLiteral("Unexpected attribute for element \"%1\".").arg(reader.name().toString());
}

// Strict: the reader stops with the message. Tolerant: logged, reading goes on.
void raiseError(QXmlStreamReader &reader, const QString &error, Settings::ParseMode mode)
{
    if (mode == Settings::Strict) {
        // A raised error makes the reader report its end, so the reading loops finish by
        // themselves and fromFileAndPrefix throws once they have returned.
        reader.raiseError(error);
        return;
    }
    // The device is a file when called from fromFileAndPrefix; for another device the name in the
    // log stays empty.
    const QFile *file = qobject_cast<const QFile *>(reader.device());
    qCWarning(lcInstallerInstallLog).noquote().nospace()
        << "Ignoring following settings reader error in "
        << (file ? file->fileName() : QString()) << ", line " << reader.lineNumber()
        << ", column " << reader.columnNumber() << ": " << error;
}

// Reports attributes on the element the reader stands on; true when there were any.
bool checkAttributes(QXmlStreamReader &reader, Settings::ParseMode mode)
{
    // The argument list reader gives up its list on a true result. The other callers ignore the
    // result: in tolerant mode they go on reading the element, and in strict mode the raised error
    // ends their loops.
    if (reader.attributes().isEmpty())
        return false;
    raiseError(reader, unexpectedAttribute(reader), mode);
    return true;
}

// After a logged fault in a list, skip the offending element and the rest of
// the list so that reading resumes with the list's next sibling.
void skipRestOfList(QXmlStreamReader &reader)
{
    // In strict mode the error has already stopped the reader, so there is nothing left to skip.
    if (reader.hasError())
        return;
    // The first call runs to the end of the offending element, the second to the end of the list
    // around it.
    reader.skipCurrentElement();
    reader.skipCurrentElement();
}

// Accepts two notations, which may be mixed: child elements named childName, and bare text split
// at whitespace. The bare text "-a -b" gives two entries, while a child element holding "-a -b"
// gives one with the space kept. After a fault the entries read so far are returned.
QStringList readArgumentAttributes(QXmlStreamReader &reader, Settings::ParseMode mode,
                                   const QString &childName)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QStringList entries;
    while (!reader.atEnd()) {
        // Steps through all tokens instead of using readNextStartElement, which would pass over
        // the bare text between the children.
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (checkAttributes(reader, mode)) {
                skipRestOfList(reader);
                return entries;
            }
            if (reader.name() != childName) {
                raiseError(reader, unexpectedElement(reader), mode);
                skipRestOfList(reader);
                return entries;
            }
            // Reads up to the end tag of the child, so an end element met by the switch is the end
            // of the list itself.
            entries.append(reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            if (reader.hasError())
                return entries;
            break;
        case QXmlStreamReader::Characters:
            // Indentation and line breaks between child elements arrive as characters too and must
            // not become entries.
            if (!reader.isWhitespace())
                entries.append(reader.text().toString().split(whitespace, Qt::SkipEmptyParts));
            break;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::Invalid:
            return entries;
        default:
            break;
        }
    }
    return entries;
}

// A child element inside the text is an error in both parse modes, because the reader raises it
// itself without going through raiseError.
QString readPlainText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

// Expects the reader on the start of a repository element and leaves it on its end. Children may
// come in whatever order; a repeated one overwrites the earlier value, and a missing one leaves
// the value set at construction.
Repository readRepository(QXmlStreamReader &reader, Settings::ParseMode mode)
{
    Repository repository(QUrl(), true, false);
    while (reader.readNextStartElement()) {
        checkAttributes(reader, mode);
        const QStringView name = reader.name();
        if (name == QLatin1String("Url")) {
            repository.setUrl(QUrl(readPlainText(reader), QUrl::TolerantMode));
        } else if (name == QLatin1String("Username")) {
            repository.setUsername(readPlainText(reader));
        } else if (name == QLatin1String("Password")) {
            repository.setPassword(readPlainText(reader));
        } else if (name == QLatin1String("DisplayName")) {
            repository.setDisplayName(readPlainText(reader));
        } else if (name == QLatin1String("Enabled")) {
            bool ok = false;
            const int enabled = readPlainText(reader).toInt(&ok, 10);
            // Enabled is a number: "1" switches the repository on, while "0", an empty text and
            // the word "true" switch it off, the last two because they do not parse as an integer.
            repository.setEnabled(ok && enabled != 0);
        } else {
            raiseError(reader, unexpectedElement(reader), mode);
            reader.skipCurrentElement();
        }
    }
    return repository;
}

// The children of a RemoteRepositories element. The category outputs are
// null for the top-level element, which belongs to no category.
QSet<Repository> readRepositories(QXmlStreamReader &reader, Settings::ParseMode mode,
                                  QString *displayName = nullptr, bool *preselected = nullptr,
                                  QString *tooltip = nullptr)
{
    // All three outputs must be given for the category elements to be recognised; otherwise
    // DisplayName, Tooltip and Preselected are reported as unexpected.
    const bool inCategory = displayName && preselected && tooltip;
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        checkAttributes(reader, mode);
        const QStringView name = reader.name();
        if (inCategory && name == QLatin1String("DisplayName")) {
            *displayName = readPlainText(reader);
        } else if (inCategory && name == QLatin1String("Tooltip")) {
            *tooltip = readPlainText(reader);
        } else if (inCategory && name == QLatin1String("Preselected")) {
            *preselected = readPlainText(reader) == QLatin1String("true");
        } else if (name == QLatin1String("Repository")) {
            Repository repository = readRepository(reader, mode);
            // Uses the display name read so far, so DisplayName has to stand before the
            // repositories that are to receive it here.
            if (inCategory && !displayName->isEmpty())
                repository.setCategoryName(*displayName);
            repositories.insert(repository);
        } else {
            raiseError(reader, unexpectedElement(reader), mode);
            reader.skipCurrentElement();
        }
    }
    return repositories;
}

// Maps each image to its link. An image without a Url gets an empty link, and when the same image
// appears twice the later link wins.
QMap<QString, QVariant> readProductImages(QXmlStreamReader &reader, Settings::ParseMode mode)
{
    QMap<QString, QVariant> images;
    while (reader.readNextStartElement()) {
        checkAttributes(reader, mode);
        if (reader.name() != QLatin1String("ProductImage")) {
            raiseError(reader, unexpectedElement(reader), mode);
            reader.skipCurrentElement();
            // The unknown element has been skipped as a whole, so in tolerant mode the loop
            // carries on with its next sibling.
            continue;
        }
        QString image;
        QString url;
        while (reader.readNextStartElement()) {
            checkAttributes(reader, mode);
            if (reader.name() == QLatin1String("Image")) {
                image = readPlainText(reader);
            } else if (reader.name() == QLatin1String("Url")) {
                url = readPlainText(reader);
            } else {
                raiseError(reader, unexpectedElement(reader), mode);
                reader.skipCurrentElement();
            }
        }
        images.insert(image, url);
    }
    return images;
}

// Turns a configured length into pixels. "640" and "640px" both give 640; "1.5em" gives 24 if the
// frontend reports 16 for the em length. Text that does not parse gives 0, and so does "12.5px",
// because pixel values must be whole numbers.
int lengthToInt(const QVariant &variant)
{
    QString length = variant.toString().trimmed();
    const bool em = length.endsWith(QLatin1String("em"));
    const bool ex = !em && length.endsWith(QLatin1String("ex"));
    if (em || ex) {
        // Font metrics need the GUI; a console run has no font to measure.
        const QObject *application = QCoreApplication::instance();
        const WindowFrontend *frontend = WindowFrontend::instance();
        if (!frontend || !application || !application->inherits("QGuiApplication"))
            return 0;
        length.chop(2);
        // A factor that does not parse becomes 0 and so yields 0 pixels.
        const double factor = length.toDouble();
        const double pixels = std::round(factor * frontend->fontLength(em));
        // Checked before the cast, because converting a double outside the range of int, or one
        // that is not finite, is undefined behaviour in C++.
        if (!std::isfinite(pixels) || pixels > std::numeric_limits<int>::max()
            || pixels < std::numeric_limits<int>::min()) {
            return 0;
        }
        return int(pixels);
    }
    if (length.endsWith(QLatin1String("px")))
        length.chop(2);
    bool ok = false;
    const int pixels = length.toInt(&ok, 10);
    return ok ? pixels : 0;
}

// Collapses equal values into one. A stored value that cannot be converted to T enters the set as
// a default-constructed T.
template<typename T>
QSet<T> variantListToSet(const QVariantList &values)
{
    QSet<T> set;
    for (const QVariant &value : values)
        set.insert(value.value<T>());
    return set;
}

} // namespace

class Settings::Private : public QSharedData
{
public:
    // One key may hold several values, which the repository and category sets rely on. For a
    // single lookup the hash returns the value inserted last.
    QMultiHash<QString, QVariant> m_data;
    // While set, repositories() returns the temporary repositories alone. Each call of
    // addTemporaryRepositories sets it anew.
    bool m_replacementRepos = false;

    // An empty value stays empty instead of turning into the bare prefix directory. With the
    // prefix ":/metadata/installer-config", "logo.png" becomes
    // ":/metadata/installer-config/logo.png", while absolute paths, resource paths starting with
    // ":/" among them, are returned unchanged.
    QString absolutePathFromKey(const QString &key, const QString &suffix = QString()) const
    {
        const QString value = m_data.value(key).toString();
        if (value.isEmpty())
            return QString();
        const QString path = value + suffix;
        if (QFileInfo(path).isRelative())
            return m_data.value(scPrefix).toString() + QLatin1Char('/') + path;
        return path;
    }

    // The removal is needed because insert() on a multi hash adds a further value beside the old
    // one instead of overwriting it.
    void replaceAll(const QString &key, const QVariant &value)
    {
        m_data.remove(key);
        m_data.insert(key, value);
    }

    // Adds to what the key already holds, without looking for equal items; these collapse when the
    // values are read back as a set.
    template<typename T>
    void addAll(const QString &key, const QSet<T> &set)
    {
        for (const T &item : set)
            m_data.insert(key, QVariant::fromValue(item));
    }

    RepositoryUpdateResult updateRepositories(const QString &key, const RepositoryChanges &changes);
};

Settings::Settings()
    : d(new Private)
{
    RepositoryCategory::registerMetaType();
}

Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;
Settings::~Settings() = default;

// Throws Error when the file cannot be opened, when reading ended in an error, or when Name or
// Version is missing or empty. The parse mode decides about unexpected elements and attributes;
// malformed XML, a wrong root element and a repeated element fail in both modes.
Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode parseMode)
{
    static const QString overrideConfig = QStringLiteral(":/overrideconfig.xml");
    // An override configuration in the resources takes precedence over the file the caller asked
    // for.
    QFile file(QFileInfo::exists(overrideConfig) ? overrideConfig : path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QCoreApplication::translate("Settings",
            "Cannot open settings file %1 for reading: %2").arg(path, file.errorString()));
    }

    // The stream reader expands only internal entities and caps their size;
    // it never loads an external entity or DTD.
    QXmlStreamReader reader(&file);
    // The error raised here keeps the loop below from running, and the check after the loop turns
    // it into an exception.
    if (reader.readNextStartElement() && reader.name() != QLatin1String("Installer")) {
        reader.raiseError(QStringLiteral("Unexpected element \"%1\" as root element.")
                              .arg(reader.name().toString()));
    }

    Settings s;
    // Stored ahead of the elements, since relative paths are resolved against it. It also means
    // that an element named Prefix would count as already defined.
    s.d->m_data.insert(scPrefix, prefix);
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        // Tolerant mode only logs here and goes on, so the text of an unknown element still
        // reaches the store through the last branch below.
        if (!knownElements().contains(name))
            raiseError(reader, unexpectedElement(reader), parseMode);
        if (!reader.attributes().isEmpty())
            raiseError(reader, unexpectedAttribute(reader), parseMode);
        // Raised on the reader directly, so it is fatal in tolerant mode too. The test works only
        // while the defaults are still missing from the store, which is why they are filled in
        // after the loop.
        if (s.d->m_data.contains(name))
            reader.raiseError(QStringLiteral("Element \"%1\" has been defined before.").arg(name));

        if (name == scTranslations) {
            s.setTranslations(readArgumentAttributes(reader, parseMode, QStringLiteral("Translation")));
        } else if (name == scRunProgramArguments) {
            s.setRunProgramArguments(readArgumentAttributes(reader, parseMode, QStringLiteral("Argument")));
        } else if (name == scProductImages) {
            s.setProductImages(readProductImages(reader, parseMode));
        } else if (name == scRemoteRepositories) {
            // Kept under the key Repositories, not under the element name, so
            // defaultRepositories() is the way to read them back.
            s.addDefaultRepositories(readRepositories(reader, parseMode));
        } else if (name == scRepositoryCategories) {
            // Collected first and stored together after the inner loop, so the store is written
            // once for the whole group.
            QSet<RepositoryCategory> categories;
            QString groupTitle;
            while (reader.readNextStartElement()) {
                checkAttributes(reader, parseMode);
                if (reader.name() == QLatin1String("RepositoryCategoryDisplayname")) {
                    groupTitle = readPlainText(reader);
                } else if (reader.name() == scRemoteRepositories) {
                    // Within the categories, each RemoteRepositories element describes one
                    // category. The three outputs start afresh for each, so a category without
                    // Preselected is disabled.
                    QString displayName;
                    QString tooltip;
                    bool preselected = false;
                    const QSet<Repository> members = readRepositories(reader, parseMode,
                        &displayName, &preselected, &tooltip);
                    RepositoryCategory category;
                    category.setRepositories(members, false);
                    category.setDisplayName(displayName);
                    category.setTooltip(tooltip);
                    category.setEnabled(preselected);
                    categories.insert(category);
                } else {
                    raiseError(reader, unexpectedElement(reader), parseMode);
                    reader.skipCurrentElement();
                }
            }
            s.addRepositoryCategories(categories);
            if (!groupTitle.isEmpty())
                s.setRepositoryCategoryDisplayName(groupTitle);
        } else {
            // Child elements of a plain element are skipped without an error, and only the text
            // directly inside it is kept.
            s.d->replaceAll(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }

    // Covers malformed XML as well as the errors raised above; the position is where the reader
    // stopped.
    if (reader.hasError()) {
        throw Error(QStringLiteral("Error in %1, line %2, column %3: %4").arg(path)
                        .arg(reader.lineNumber()).arg(reader.columnNumber()).arg(reader.errorString()));
    }
    if (s.d->m_data.value(scName).toString().isEmpty())
        throw Error(QStringLiteral("Missing or empty <Name> tag in %1.").arg(file.fileName()));
    if (s.d->m_data.value(scVersion).toString().isEmpty())
        throw Error(QStringLiteral("Missing or empty <Version> tag in %1.").arg(file.fileName()));

    // Two kinds of defaults follow. Those guarded by contains() apply only when the element is
    // absent, so an empty element keeps its empty value. Those guarded by isEmpty() also replace
    // an empty element.
    QMultiHash<QString, QVariant> &data = s.d->m_data;
    if (!data.contains(scInstallerApplicationIcon))
        data.insert(scInstallerApplicationIcon, QStringLiteral(":/installer"));
    // The suffix is part of this default because installerWindowIcon() adds none, whereas
    // installerApplicationIcon() appends it to the default above.
    if (!data.contains(scInstallerWindowIcon))
        data.insert(scInstallerWindowIcon, QString(QStringLiteral(":/installer") + systemIconSuffix()));
    if (!data.contains(scRemoveTargetDir))
        data.insert(scRemoveTargetDir, QStringLiteral("true"));

    // The older element names only reach the store in tolerant mode. An empty
    // older name would leave the maintenance tool without a file name.
    if (data.value(scMaintenanceToolName).toString().isEmpty()) {
        const QString older = data.value(scUninstallerName).toString();
        s.d->replaceAll(scMaintenanceToolName, older.isEmpty() ? QStringLiteral("maintenancetool") : older);
    }
    if (data.value(scTargetConfigurationFile).toString().isEmpty())
        s.d->replaceAll(scTargetConfigurationFile, QStringLiteral("components.xml"));
    // Has to follow the maintenance tool name, since the default is built from it: with neither
    // name configured, "maintenancetool" leads to "maintenancetool.ini".
    if (data.value(scMaintenanceToolIniFile).toString().isEmpty()) {
        const QString older = data.value(scUninstallerIniFile).toString();
        s.d->replaceAll(scMaintenanceToolIniFile, older.isEmpty()
            ? data.value(scMaintenanceToolName).toString() + QLatin1String(".ini") : older);
    }

    // Stored as real entries, so value() and containsValue() see them too. They can differ from
    // the fallback in the getter: allowUnstableComponents() is false after a file without that
    // element has been read, but true on a default-constructed object.
    const QList<QPair<QString, bool>> flagDefaults {
        { scDependsOnLocalInstallerBinary, false },
        { scRepositorySettingsPageVisible, true },
        { scCreateLocalRepository, false },
        { scInstallActionColumnVisible, false },
        { scAllowUnstableComponents, false },
        { scSaveDefaultRepositories, true }
    };
    for (const auto &flag : flagDefaults) {
        if (!data.contains(flag.first))
            data.insert(flag.first, flag.second);
    }
    return s;
}

// Returns the value inserted last if the key holds several; values() gives all of them.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->m_data.value(key, defaultValue);
}

QVariantList Settings::values(const QString &key, const QVariantList &defaultValue) const
{
    // A multi hash lists the values of a key from the latest insertion to the earliest. The
    // default is used only when there is none.
    const QVariantList list = d->m_data.values(key);
    return list.isEmpty() ? defaultValue : list;
}

bool Settings::containsValue(const QString &key) const
{
    return d->m_data.contains(key);
}

// These getters return the text as written, with variable references still in it, and an empty
// text for a missing entry. Replacing the references is up to the caller.
QString Settings::applicationName() const { return d->m_data.value(scName).toString(); }
QString Settings::version() const { return d->m_data.value(scVersion).toString(); }
QString Settings::title() const { return d->m_data.value(scTitle).toString(); }
QString Settings::publisher() const { return d->m_data.value(scPublisher).toString(); }
QString Settings::url() const { return d->m_data.value(scProductUrl).toString(); }
QString Settings::targetDir() const { return d->m_data.value(scTargetDir).toString(); }
QString Settings::adminTargetDir() const { return d->m_data.value(scAdminTargetDir).toString(); }
QString Settings::startMenuDir() const { return d->m_data.value(scStartMenuDir).toString(); }
QString Settings::maintenanceToolName() const { return d->m_data.value(scMaintenanceToolName).toString(); }
QString Settings::maintenanceToolIniFile() const { return d->m_data.value(scMaintenanceToolIniFile).toString(); }
QString Settings::maintenanceToolAlias() const { return d->m_data.value(scMaintenanceToolAlias).toString(); }
QString Settings::removeTargetDir() const { return d->m_data.value(scRemoveTargetDir).toString(); }
QString Settings::runProgram() const { return d->m_data.value(scRunProgram).toString(); }
QString Settings::runProgramDescription() const { return d->m_data.value(scRunProgramDescription).toString(); }
QString Settings::wizardStyle() const { return d->m_data.value(scWizardStyle).toString(); }
QString Settings::titleColor() const { return d->m_data.value(scTitleColor).toString(); }
QString Settings::configurationFileName() const { return d->m_data.value(scTargetConfigurationFile).toString(); }

// Left as written: the caller resolves it inside the payload's configuration
// resources, never against the working directory.
QString Settings::controlScript() const { return d->m_data.value(scControlScript).toString(); }

QStringList Settings::runProgramArguments() const
{
    const QVariant value = d->m_data.value(scRunProgramArguments);
    // An absent entry cannot be converted and gives an empty list.
    return value.canConvert<QStringList>() ? value.toStringList() : QStringList();
}

// Paths that are relative in the configuration come back joined to the prefix, and an unset one
// comes back empty, so callers can test for that.
QString Settings::logo() const { return d->absolutePathFromKey(scLogo); }
QString Settings::watermark() const { return d->absolutePathFromKey(scWatermark); }
QString Settings::banner() const { return d->absolutePathFromKey(scBanner); }
QString Settings::background() const { return d->absolutePathFromKey(scBackground); }
QString Settings::pageListPixmap() const { return d->absolutePathFromKey(scPageListPixmap); }
QString Settings::styleSheet() const { return d->absolutePathFromKey(scStyleSheet); }
QString Settings::aliasDefinitionsFile() const { return d->absolutePathFromKey(scAliasDefinitionsFile); }
QString Settings::installerWindowIcon() const { return d->absolutePathFromKey(scInstallerWindowIcon); }

QString Settings::installerApplicationIcon() const
{
    // The configured icon is named without its suffix: "app" is looked up as "app.icns" below the
    // prefix.
    return d->absolutePathFromKey(scInstallerApplicationIcon, systemIconSuffix());
}

QString Settings::systemIconSuffix()
{
    return QStringLiteral(".icns");
}

// A flag read from XML is still text here. QVariant takes an empty text, "0" and "false" in
// whatever case as false and all other text as true, so "no" would count as true. The second
// argument to value() applies only when the entry is absent.
bool Settings::wizardShowPageList() const { return d->m_data.value(scWizardShowPageList, true).toBool(); }
bool Settings::allowSpaceInPath() const { return d->m_data.value(scAllowSpaceInPath, true).toBool(); }
bool Settings::allowNonAsciiCharacters() const { return d->m_data.value(scAllowNonAsciiCharacters, false).toBool(); }
bool Settings::allowRepositoriesForOfflineInstaller() const { return d->m_data.value(scAllowRepositoriesForOfflineInstaller, true).toBool(); }
bool Settings::disableAuthorizationFallback() const { return d->m_data.value(scDisableAuthorizationFallback, false).toBool(); }
bool Settings::disableCommandLineInterface() const { return d->m_data.value(scDisableCommandLineInterface, false).toBool(); }
bool Settings::dependsOnLocalInstallerBinary() const { return d->m_data.value(scDependsOnLocalInstallerBinary, false).toBool(); }
bool Settings::createLocalRepository() const { return d->m_data.value(scCreateLocalRepository, false).toBool(); }
bool Settings::installActionColumnVisible() const { return d->m_data.value(scInstallActionColumnVisible, false).toBool(); }
bool Settings::supportsModify() const { return d->m_data.value(scSupportsModify, true).toBool(); }
bool Settings::repositorySettingsPageVisible() const { return d->m_data.value(scRepositorySettingsPageVisible, true).toBool(); }
bool Settings::persistentLocalCache() const { return d->m_data.value(scPersistentLocalCache, true).toBool(); }
bool Settings::allowUnstableComponents() const { return d->m_data.value(scAllowUnstableComponents, true).toBool(); }
bool Settings::saveDefaultRepositories() const { return d->m_data.value(scSaveDefaultRepositories, true).toBool(); }

int Settings::wizardDefaultWidth() const
{
    // The default depends on the page list: 800 pixels wide when it is shown, otherwise 0. The
    // number passes through lengthToInt like a configured text.
    return lengthToInt(d->m_data.value(scWizardDefaultWidth, wizardShowPageList() ? 800 : 0));
}

// A result of 0 can mean that nothing was configured, but also that the text could not be turned
// into pixels.
int Settings::wizardDefaultHeight() const { return lengthToInt(d->m_data.value(scWizardDefaultHeight, 0)); }
int Settings::wizardMinimumWidth() const { return lengthToInt(d->m_data.value(scWizardMinimumWidth, 0)); }
int Settings::wizardMinimumHeight() const { return lengthToInt(d->m_data.value(scWizardMinimumHeight, 0)); }

QStringList Settings::translations() const
{
    const QVariant value = d->m_data.value(scTranslations);
    return value.canConvert<QStringList>() ? value.toStringList() : QStringList();
}

QMap<QString, QVariant> Settings::productImages() const
{
    const QVariant value = d->m_data.value(scProductImages);
    // An absent entry gives an empty map.
    return value.canConvert<QVariantMap>() ? value.toMap() : QVariantMap();
}

QString Settings::repositoryCategoryDisplayName() const
{
    const QString name = d->m_data.value(scRepositoryCategoryDisplayName).toString();
    // Falls back to the translated word when the name is missing or empty. The translation happens
    // at the time of the call and is not stored.
    return name.isEmpty() ? QCoreApplication::translate("Settings", "Categories") : name;
}

QString Settings::localCacheDir() const
{
    // A version 3 UUID is computed from its input alone, so the same application name leads to the
    // same cache directory on each run. Changing the name moves the default cache elsewhere.
    const QString fallback = QLatin1String("orvokit/")
        + QUuid::createUuidV3(QUuid(), applicationName().toUtf8()).toString(QUuid::WithoutBraces);
    return d->m_data.value(scLocalCacheDir, fallback).toString();
}

QString Settings::localCachePath() const
{
    // A stored path replaces the whole default, so the cache directory name plays no part once a
    // path has been set.
    return d->m_data.value(scLocalCachePath, defaultLocalCachePath()).toString();
}

QString Settings::defaultLocalCachePath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QLatin1Char('/')
        + localCacheDir();
}

Settings::ProxyType Settings::proxyType() const
{
    // setProxyType stores the type as a plain integer, hence the cast back.
    return ProxyType(d->m_data.value(scProxyType, NoProxy).toInt());
}

QNetworkProxy Settings::ftpProxy() const
{
    const QVariant value = d->m_data.value(scFtpProxy);
    // Without a stored proxy a default-constructed one is returned, whose password is empty;
    // holdsSecret() relies on that.
    return value.canConvert<QNetworkProxy>() ? value.value<QNetworkProxy>() : QNetworkProxy();
}

QNetworkProxy Settings::httpProxy() const
{
    const QVariant value = d->m_data.value(scHttpProxy);
    return value.canConvert<QNetworkProxy>() ? value.value<QNetworkProxy>() : QNetworkProxy();
}

bool Settings::hasReplacementRepos() const
{
    return d->m_replacementRepos;
}

// These setters drop the earlier value first, so an override made at run time leaves no configured
// value behind it.
void Settings::setTranslations(const QStringList &translations) { d->replaceAll(scTranslations, translations); }
void Settings::setRunProgramArguments(const QStringList &arguments) { d->replaceAll(scRunProgramArguments, arguments); }
void Settings::setRepositoryCategoryDisplayName(const QString &displayName) { d->replaceAll(scRepositoryCategoryDisplayName, displayName); }
void Settings::setRepositorySettingsPageVisible(bool visible) { d->replaceAll(scRepositorySettingsPageVisible, visible); }
void Settings::setPersistentLocalCache(bool persistent) { d->replaceAll(scPersistentLocalCache, persistent); }
void Settings::setAllowUnstableComponents(bool allow) { d->replaceAll(scAllowUnstableComponents, allow); }
void Settings::setSaveDefaultRepositories(bool save) { d->replaceAll(scSaveDefaultRepositories, save); }
void Settings::setLocalCacheDir(const QString &dir) { d->replaceAll(scLocalCacheDir, dir); }
void Settings::setLocalCachePath(const QString &path) { d->replaceAll(scLocalCachePath, path); }
void Settings::setProxyType(ProxyType type) { d->replaceAll(scProxyType, int(type)); }
// The proxy is stored whole, including its user name and password, which is why holdsSecret()
// looks at it.
void Settings::setFtpProxy(const QNetworkProxy &proxy) { d->replaceAll(scFtpProxy, QVariant::fromValue(proxy)); }
void Settings::setHttpProxy(const QNetworkProxy &proxy) { d->replaceAll(scHttpProxy, QVariant::fromValue(proxy)); }

void Settings::setProductImages(const QMap<QString, QVariant> &images)
{
    d->m_data.insert(scProductImages, images);
}

// Repository sets and categories

QSet<Repository> Settings::repositories() const
{
    // In replacement mode the default and user repositories stay in the store but are left out of
    // the result. Otherwise the three sets are merged, and equal repositories appear once.
    // Categories are not part of either result.
    if (d->m_replacementRepos)
        return temporaryRepositories();
    QSet<Repository> all = defaultRepositories();
    all.unite(userRepositories());
    all.unite(temporaryRepositories());
    return all;
}

bool Settings::holdsSecret() const
{
    // Collects the sets itself instead of calling repositories(), which would hide the default and
    // user sets in replacement mode and leaves out the categories.
    QSet<Repository> all = defaultRepositories();
    all.unite(userRepositories());
    all.unite(temporaryRepositories());
    const QSet<RepositoryCategory> categories = repositoryCategories();
    for (const RepositoryCategory &category : categories)
        all.unite(category.repositories());
    for (const Repository &repository : std::as_const(all)) {
        // A password can be stored in its own field or be embedded in the URL, so both places are
        // checked.
        if (!repository.password().isEmpty() || !repository.url().password().isEmpty())
            return true;
    }
    return !ftpProxy().password().isEmpty() || !httpProxy().password().isEmpty();
}

QSet<Repository> Settings::defaultRepositories() const
{
    // Builds a new set on each call; changing the result does not touch the store.
    return variantListToSet<Repository>(d->m_data.values(scRepositories));
}

QSet<Repository> Settings::userRepositories() const
{
    return variantListToSet<Repository>(d->m_data.values(scUserRepositories));
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return variantListToSet<Repository>(d->m_data.values(scTemporaryRepositories));
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    // Clearing first is what sets this apart from addDefaultRepositories, which keeps the present
    // entries. The other set and add pairs work in the same way.
    d->m_data.remove(scRepositories);
    addDefaultRepositories(repositories);
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    d->addAll(scRepositories, repositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->m_data.remove(scUserRepositories);
    addUserRepositories(repositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    d->addAll(scUserRepositories, repositories);
}

void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->m_data.remove(scTemporaryRepositories);
    addTemporaryRepositories(repositories, replace);
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    // The latest call decides for the whole set: adding repositories with replace false ends a
    // replacement mode that an earlier call had started.
    d->m_replacementRepos = replace;
    d->addAll(scTemporaryRepositories, repositories);
}

namespace {

using WorkingMap = QMultiHash<QUrl, Repository>;

// Compares with dot segments resolved, so the path "/a/../b" matches "/b". The hash lookup of the
// working map would compare the URLs as they stand, which is why the callers loop over all
// entries.
bool urlsMatch(const QUrl &a, const QUrl &b)
{
    return a.matches(b, QUrl::NormalizePathSegments);
}

// Applies replacements, then removals, then additions, whatever order they were put into the hash.
// Replacing A by B and removing B in the same batch therefore leaves neither, while removing A and
// adding A puts the new A in. Returns true as soon as one change took effect.
bool applyRepositoryChanges(WorkingMap &working, const Settings::RepositoryChanges &changes)
{
    bool changed = false;

    // values() lists the most recently added change first.
    const auto replacements = changes.values(QStringLiteral("replace"));
    for (const auto &change : replacements) {
        for (auto it = working.cbegin(); it != working.cend(); ++it) {
            if (urlsMatch(it.key(), change.first.url())) {
                // Copied because remove() destroys the entry that the key belongs to, while its
                // iterator still points there.
                const QUrl found = it.key();
                working.remove(found);
                working.insert(change.second.url(), change.second);
                changed = true;
                // The iterator is no longer valid after the removal and insertion, so the search
                // must end here. A replacement thus acts on the first match it finds.
                break;
            }
        }
    }

    const auto removals = changes.values(QStringLiteral("remove"));
    for (const auto &change : removals) {
        // Unlike a replacement, a removal goes through the whole map and takes out all matches.
        // erase() returns the next position, so the loop advances only when nothing was erased.
        for (auto it = working.begin(); it != working.end();) {
            if (urlsMatch(it.key(), change.first.url())) {
                it = working.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }

    const auto additions = changes.values(QStringLiteral("add"));
    for (const auto &change : additions) {
        bool present = false;
        // Entries added earlier in this loop are seen too. Of two additions with matching URLs the
        // more recent one gets in, since values() lists it first.
        for (auto it = working.cbegin(); it != working.cend() && !present; ++it)
            present = urlsMatch(it.key(), change.first.url());
        if (!present) {
            working.insert(change.first.url(), change.first);
            changed = true;
        }
    }
    return changed;
}

} // namespace

// Works on a copy of the entries under the key, so the store stays untouched when no change
// applies. The result tells the caller whether there is anything new to act on.
Settings::RepositoryUpdateResult Settings::Private::updateRepositories(const QString &key,
                                                                       const RepositoryChanges &changes)
{
    if (changes.isEmpty())
        return Unchanged;

    WorkingMap working;
    const QVariantList stored = m_data.values(key);
    for (const QVariant &value : stored) {
        const Repository repository = value.value<Repository>();
        // Keyed by URL, with several entries per URL allowed, so repositories that differ only in
        // other fields are all kept.
        working.insert(repository.url(), repository);
    }
    if (!applyRepositoryChanges(working, changes))
        return Unchanged;

    m_data.remove(key);
    const QList<Repository> result = working.values();
    // The passage through a set merges repositories that have become equal by the changes.
    addAll(key, QSet<Repository>(result.cbegin(), result.cend()));
    return Changed;
}

Settings::RepositoryUpdateResult Settings::updateDefaultRepositories(const RepositoryChanges &changes)
{
    // Affects the default repositories alone; user repositories and the members of categories have
    // update methods of their own.
    return d->updateRepositories(scRepositories, changes);
}

Settings::RepositoryUpdateResult Settings::updateUserRepositories(const RepositoryChanges &changes)
{
    return d->updateRepositories(scUserRepositories, changes);
}

QSet<RepositoryCategory> Settings::repositoryCategories() const
{
    return variantListToSet<RepositoryCategory>(d->m_data.values(scRepositoryCategories));
}

QMap<QString, RepositoryCategory> Settings::organizedRepositoryCategories() const
{
    QMap<QString, RepositoryCategory> map;
    const QSet<RepositoryCategory> categories = repositoryCategories();
    // The map is sorted by display name. Of two categories with the same name only the one visited
    // last remains, and the order of the set does not fix which that is.
    for (const RepositoryCategory &category : categories)
        map.insert(category.displayname(), category);
    return map;
}

void Settings::setRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    d->m_data.remove(scRepositoryCategories);
    addRepositoryCategories(categories);
}

void Settings::addRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    d->addAll(scRepositoryCategories, categories);
}

// Swaps a repository for its replacement in each category that contains it. Removals and additions
// in the changes are ignored, and a batch without a replacement returns Unchanged at once.
Settings::RepositoryUpdateResult Settings::updateRepositoryCategories(const RepositoryChanges &changes)
{
    const QString replace = QStringLiteral("replace");
    if (changes.isEmpty() || !changes.contains(replace))
        return Unchanged;

    // Only the most recent replacement applies to categories.
    const QPair<Repository, Repository> change = changes.value(replace);
    bool changed = false;
    QList<RepositoryCategory> working;
    const QSet<RepositoryCategory> categories = repositoryCategories();
    // Taken by value because the members are changed below, while the elements of a set are
    // constant.
    for (RepositoryCategory category : categories) {
        QSet<Repository> members = category.repositories();
        // Membership goes by the equality of Repository itself, not by urlsMatch as for the plain
        // repository sets.
        if (members.contains(change.first)) {
            members.remove(change.first);
            members.insert(change.second);
            category.setRepositories(members, true);
            changed = true;
        }
        // Unchanged categories are collected as well, because the write at the end replaces all
        // stored ones.
        working.append(category);
    }
    if (!changed)
        return Unchanged;

    // Reached only after a real change, so the stored categories are left alone otherwise.
    setRepositoryCategories(QSet<RepositoryCategory>(working.cbegin(), working.cend()));
    return Changed;
}

} // namespace Tessel
