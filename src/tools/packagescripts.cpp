/*
 * Copies the files that a package element names, scripts and other kinds, from the package's meta
 * folder into the component's metadata folder. A script must first pass a test run: testScript()
 * wraps it in a function and evaluates it, under the lock of scriptTestMutex(), in an engine
 * shared by the whole process. testScriptEngine() creates that engine at the first test and has
 * makeInert() replace its dialog and desktop objects before a script runs. A failed test or a
 * pattern without a match ends the copying with an exception.
 */
#include "repositorygen.h"

#include "errors.h"
#include "pathutils.h"
#include "repositorygenhelpers.h"
#include "scriptengine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtQml/QJSValue>

namespace TesselTools {

namespace {

using Tessel::native;

QMutex &scriptTestMutex()
{
    static QMutex mutex;
    return mutex;
}

// Scripts are only test-run here: dialogs, message boxes and desktop services
// answer without showing, asking or opening anything.
void makeInert(Tessel::ScriptEngine *engine)
{
    // inert() keeps the property names and swaps functions for ones returning a fixed answer, so a
    // script can still call them and gets false, an empty string or 0.
    engine->evaluate(QStringLiteral(
        "(function(global) {"
        "  function inert(object, answer) {"
        "    var copy = {};"
        "    for (var key in object) {"
        "      var value = object[key];"
        "      copy[key] = typeof value === 'function' ? function() { return answer; } : value;"
        "    }"
        "    return copy;"
        "  }"
        "  global.QDesktopServices = inert(QDesktopServices, false);"
        "  global.QFileDialog = inert(QFileDialog, '');"
        "  global.QMessageBox = inert(QMessageBox, 0);"
        "})(this);"));
}

// Made once and kept; it goes with the application object.
Tessel::ScriptEngine *testScriptEngine()
{
    // QPointer turns null when the application object deletes the engine, so a later call creates
    // a new one. The check is not locked here: the caller must hold scriptTestMutex().
    static QPointer<Tessel::ScriptEngine> engine;
    if (!engine) {
        engine = new Tessel::ScriptEngine(nullptr);
        engine->setParent(QCoreApplication::instance());
        makeInert(engine);
    }
    return engine;
}

// Empty when the script loads; else the reason. Any thrown value fails the
// test, not only error objects.
QString testScript(const QString &script, const QString &path)
{
    // The script starts on the program's first line, so reported line numbers match the file. The
    // inner function keeps var and function declarations local: a Component declared by one script
    // cannot satisfy the check for the next. Wrapping the thrown value tells even "throw null"
    // apart from the null of success.
    const QString program = QLatin1String("(function() { try { (function() {") + script
        + QLatin1String(";    if (typeof Component == \"undefined\")        throw \"Missing "
                        "Component constructor. Please check your script.\";})();"
                        " } catch (e) { return { thrown: e }; } return null; })();");

    QMutexLocker locker(&scriptTestMutex());
    QJSValue result = testScriptEngine()->evaluate(program, path, 1);
    // A syntax error keeps the whole program from running, so evaluate() returns the error itself,
    // without the wrapper object.
    if (!result.isError()) {
        if (!result.isObject())
            return QString();
        result = result.property(QLatin1String("thrown"));
    }
    QString text = result.toString();
    // Empty text means success to the caller, so a thrown empty string needs a text of its own.
    if (text.isEmpty())
        return QLatin1String("Unknown error.");
    if (result.isError()) {
        text += QLatin1String(" on line number: ")
            + result.property(QLatin1String("lineNumber")).toString();
    }
    return text;
}

} // namespace

void copyScriptFiles(const QDomNodeList &packageChildren, const PackageInfo &info,
    bool &hasDownloadableArchives, const QString &metaDir)
{
    for (int i = 0; i < packageChildren.count(); ++i) {
        const QDomNode node = packageChildren.at(i);
        if (node.nodeName() != QLatin1String("Script"))
            continue;
        const QString scriptName = node.toElement().text();
        if (scriptName.isEmpty())
            continue;
        // The name goes into both the source and the target path, so it is checked before either
        // is built.
        requirePlainSegment(scriptName, QString::fromLatin1("Invalid script name \"%1\" of "
            "component \"%2\".").arg(scriptName, info.name));

        const QString path = QString::fromLatin1("%1/meta/%2").arg(info.directory, scriptName);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            throw Tessel::Error(QString::fromLatin1("Cannot open component script at \"%1\".")
                .arg(native(path)));
        }
        const QString script = QString::fromUtf8(file.readAll());
        // A plain text search: a mention in a comment counts too. The flag is only raised here, so
        // the caller must set its starting value.
        if (script.contains(QLatin1String("addDownloadableArchive"))
            || script.contains(QLatin1String("removeDownloadableArchive"))) {
            hasDownloadableArchives = true;
        }

        const QString failure = testScript(script, path);
        if (!failure.isEmpty()) {
            throw Tessel::Error(QString::fromLatin1("Exception while loading component script at "
                "\"%1\": %2").arg(native(path), failure));
        }
        copyWithException(path, QString::fromLatin1("%1/%2/%3").arg(metaDir, info.name, scriptName),
            QLatin1String("script"));
    }
}

QStringList copyFilesFromNode(const QString &listElement, const QString &itemElement,
    const QString &attribute, const QString &kind, const QDomNode &packageElement,
    const PackageInfo &info, const QString &metaDir)
{
    QStringList copied;
    const QDir metaFolder(QString::fromLatin1("%1/meta").arg(info.directory));
    // If the package has no such list element, there are no items and the result is empty, without
    // an exception.
    const QDomNodeList items = packageElement.firstChildElement(listElement).childNodes();
    for (int i = 0; i < items.count(); ++i) {
        const QDomNode item = items.at(i);
        if (item.nodeName() != itemElement)
            continue;
        const QString pattern = attribute.isEmpty() ? item.toElement().text()
                                                    : item.toElement().attribute(attribute);
        // Only files directly in the meta folder can match, not those in its subfolders.
        const QStringList files = metaFolder.entryList(QStringList(pattern), QDir::Files,
            QDir::Name | QDir::IgnoreCase);
        if (files.isEmpty()) {
            throw Tessel::Error(QString::fromLatin1("Cannot find any %1 matching \"%2\" while "
                "copying %1 of \"%3\".").arg(kind, pattern, info.name));
        }
        for (const QString &file : files) {
            // Two patterns may name the same file: it is copied once.
            if (copied.contains(file))
                continue;
            copyWithException(metaFolder.filePath(file),
                QString::fromLatin1("%1/%2/%3").arg(metaDir, info.name, file), kind);
            copied.append(file);
        }
    }
    return copied;
}

} // namespace TesselTools
