/*
 * Loads what a component brings along besides its archives: scripts, forms, translations and
 * license texts. A script is evaluated into one of two contexts, install or post-load, and
 * callScriptMethod() later picks the context for each hook, so a script must be loaded before its
 * hooks can answer. File names are checked to be plain path segments before they are joined to a
 * folder. What follows a bad name differs: scripts go through scriptLoadingFailed(), forms and
 * licenses throw, and translations are merely skipped.
 */
#include "component.h"

#include "component_p.h"
#include "errors.h"
#include "globals.h"
#include "packagemanagercore.h"
#include "pathutils.h"
#include "scriptengine.h"
#include "settings.h"
#include "utils.h"
#include "windowfrontend.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QTranslator>

namespace Tessel {

namespace {

QString clearCacheHint()
{
    return QCoreApplication::translate("Tessel::Component",
        "This may be solved by restarting the application after clearing the cache from:");
}

} // namespace

void Component::loadComponentScript(bool postLoad)
{
    const QString fileName = d->m_scripts.value(postLoad ? QLatin1String("postLoadScript")
                                                         : QLatin1String("installScript"))
                                 .toString();
    // Having no script is normal: the method returns without an error and without emitting
    // loaded().
    if (d->m_localTempPath.isEmpty() || fileName.isEmpty())
        return;

    // The component name is checked too, because it becomes a folder in the script's path.
    if (!isPlainPathSegment(fileName) || !isPlainPathSegment(name())) {
        scriptLoadingFailed(ComponentPrivate::invalidFileNameMessage(fileName, name()), postLoad);
        return;
    }
    evaluateComponentScript(
        QString::fromLatin1("%1/%2/%3").arg(d->m_localTempPath, name(), fileName), postLoad);
}

void Component::evaluateComponentScript(const QString &fileName, bool postLoad)
{
    try {
        const QJSValue context = d->scriptEngine()->loadInContext(QLatin1String("Component"),
            fileName,
            // The name comes from repository metadata: injected as a literal only.
            QString::fromLatin1("var component = installer.componentByName(%1); component.name;")
                .arg(ScriptEngine::stringLiteral(name())));
        // The two contexts are kept apart, so a post-load script adds to the install script
        // instead of replacing it.
        if (postLoad)
            d->m_postLoadScriptContext = context;
        else
            d->m_scriptContext = context;
    } catch (const Error &error) {
        scriptLoadingFailed(error.message(), postLoad);
        return;
    }
    // Comes after the context is stored, since languageChanged() calls the script's retranslateUi
    // hook through it.
    emit loaded();
    languageChanged();
}

// Marks the component unstable in every case and then either goes on or throws. Only a failed
// install script can be tolerated, and only if the settings allow unstable components; a failed
// post-load script always throws. The mark is set before the throw, so it remains when a caller
// catches the error.
void Component::scriptLoadingFailed(const QString &message, bool postLoad)
{
    qCWarning(lcDeveloperBuild).noquote() << message;
    setUnstable(Component::ScriptLoadingFailed, message);
    if (!postLoad && d->m_core->settings().allowUnstableComponents()) {
        // Listeners get the same signal as after a successful load, although no new context was
        // stored.
        emit loaded();
        languageChanged();
        return;
    }
    throw Error(message);
}

// The choice is made for each method: the post-load script wins if it defines a callable of that
// name, otherwise the install script is asked. If both define "createOperations", only the
// post-load one runs. Without a usable context the result is undefined, which callers such as
// createOperations() take as a request for the default behavior.
QJSValue Component::callScriptMethod(const QString &methodName, const QJSValueList &arguments) const
{
    QJSValue context = d->m_scriptContext;
    if (!d->m_postLoadScriptContext.isUndefined()
        && d->m_postLoadScriptContext.property(methodName).isCallable()) {
        context = d->m_postLoadScriptContext;
    }
    if (context.isUndefined())
        return QJSValue();
    return d->scriptEngine()->callScriptMethod(context, methodName, arguments);
}

void Component::languageChanged()
{
    callScriptMethod(QLatin1String("retranslateUi"));
}

void Component::loadUserInterfaces(const QDir &directory, const QStringList &uis)
{
    // Without widgets the forms are not needed, so their names are not checked either.
    if (!WindowFrontend::widgetsAvailable())
        return;

    // All names are checked before the first form is loaded, so a bad one throws before any widget
    // has been made.
    for (const QString &ui : uis) {
        if (!isPlainPathSegment(ui))
            throw Error(ComponentPrivate::invalidFileNameMessage(ui, name()));
    }

    // The names act as filters on the folder's files, so a listed form that has no file is passed
    // over without an error.
    QDirIterator it(directory.path(), uis, QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QCoreApplication::translate("Tessel::Component",
                "Cannot open the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(it.fileName(), file.errorString(), clearCacheHint(),
                    d->m_core->settings().localCachePath()));
        }

        QString loadError;
        QWidget *const widget = WindowFrontend::instance()->loadForm(&file, &loadError);
        if (!widget) {
            throw Error(QCoreApplication::translate("Tessel::Component",
                "Cannot load the requested UI file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(it.fileName(), loadError, clearCacheHint(),
                    d->m_core->settings().localCachePath()));
        }
        d->scriptEngine()->newQObject(widget, true);
        // The form's object name is the key, not its file name; a later form with the same object
        // name takes the place of the earlier one.
        d->m_userInterfaces.insert(widget->objectName(), widget);
    }
}

void Component::loadTranslations(const QDir &directory, const QStringList &qms)
{
    const QStringList translations = d->m_core->settings().translations();
    // Hyphens are used throughout, so "de_DE" and "de-DE" compare alike. "en" stands in if the
    // system reports no language.
    QString lang = QLocale().uiLanguages().value(0, QLatin1String("en"));
    lang.replace(QLatin1Char('_'), QLatin1Char('-'));

    QStringList filters;
    for (const QString &qm : qms) {
        // This step never fails; a name that would leave the folder is dropped.
        if (isPlainPathSegment(qm))
            filters.append(qm);
        else
            qCWarning(lcInstallerInstallLog).noquote() << ComponentPrivate::invalidFileNameMessage(qm, name());
    }
    // Needed because an empty filter list would make the iterator return every file in the folder.
    if (filters.isEmpty())
        return;

    QDirIterator it(directory.path(), filters, QDir::Files);
    while (it.hasNext()) {
        const QString filePath = it.next();
        const QString base = it.fileInfo().baseName();
        bool use = false;
        // Translations named in the settings replace the system language as the measure. Without
        // them, a file is used if the language starts with its base name: "de.qm" suits "de-DE",
        // while "fr.qm" does not. With them, the entry "orvo_de" selects "de.qm".
        if (!translations.isEmpty()) {
            for (const QString &translation : translations) {
                if (translation.startsWith(QLatin1String("orvo_") + base, Qt::CaseInsensitive)) {
                    use = true;
                    break;
                }
            }
        } else {
            use = lang.startsWith(base, Qt::CaseInsensitive);
        }
        if (!use)
            continue;

        // An installed translator belongs to the component and goes with it. One that fails to
        // load is deleted at once, so that it does not linger until then.
        auto *translator = new QTranslator(this);
        if (translator->load(filePath))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
}

// Reads each license text, in the user's language where a translated file exists, and keeps it in
// memory for the license operation that operations() makes. A bad name or an unreadable file
// throws; licenses stored before that stay in place.
void Component::loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash)
{
    QString folder = directory;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');

    for (auto it = licenseHash.cbegin(); it != licenseHash.cend(); ++it) {
        QVariantMap license = it.value().toMap();
        const QString fileName = license.value(QLatin1String("file")).toString();
        if (!isPlainPathSegment(fileName))
            throw Error(ComponentPrivate::invalidFileNameMessage(fileName, name()));

        QString chosen = folder + fileName;
        // The name is split at its first dot, so "license.txt" becomes "license" and "txt", and a
        // candidate "de" leads to "license_de.txt".
        const QString base = fileName.section(QLatin1Char('.'), 0, 0);
        const QString suffix = fileName.section(QLatin1Char('.'), 1);
        const QStringList languages = QLocale().uiLanguages();
        bool found = false;
        for (const QString &language : languages) {
            // English ends the search, and the plain file is used. For the languages French,
            // English, German with no French file, the German one is therefore not considered.
            if (QLocale(language).language() == QLocale::English)
                break;
            const QStringList candidates = localeCandidates(QString(language).replace(
                QLatin1Char('_'), QLatin1Char('-')));
            for (const QString &candidate : candidates) {
                const QString path = QString::fromLatin1("%1%2_%3.%4")
                    .arg(folder, base, candidate, suffix);
                if (QFileInfo::exists(path)) {
                    chosen = path;
                    found = true;
                    break;
                }
            }
            if (found)
                break;
        }

        QFile file(chosen);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QCoreApplication::translate("Tessel::Component",
                "Cannot open the requested license file \"%1\": %2.\n\n%3 \"%4\"")
                .arg(file.fileName(), file.errorString(), clearCacheHint(),
                    d->m_core->settings().localCachePath()));
        }
        // Only the content comes from the translated file; "file" keeps the name it had in the
        // metadata.
        license.insert(QLatin1String("content"), QString::fromUtf8(file.readAll()));
        d->m_licenses.insert(it.key(), license);
    }
}

QStringList Component::userInterfaces() const
{
    return d->m_userInterfaces.keys();
}

QWidget *Component::userInterface(const QString &name) const
{
    // An unknown name gives null.
    return d->m_userInterfaces.value(name).data();
}

QHash<QString, QVariantMap> Component::licenses() const
{
    return d->m_licenses;
}

void Component::setValidatorCallbackName(const QString &name)
{
    d->m_validatorCallbackName = name;
}

bool Component::validatePage()
{
    if (d->m_validatorCallbackName.isEmpty())
        return true;
    // A callback that returns nothing, or that no loaded script can answer, yields undefined and
    // so false: the page then counts as not valid. Without a callback name it is valid.
    return callScriptMethod(d->m_validatorCallbackName).toBool();
}

} // namespace Tessel
