/*
 * Turns raw option and positional texts into maps, lists and pairs by splitting them at commas and
 * equals signs. The functions are static and keep no state; results go back by value, except that
 * message-box answers pass one at a time to the caller's callback. Malformed user arguments and
 * file-dialog answers are skipped silently, while a bad message-box answer ends the parse with a
 * refusal text.
 */
#include "optionvalues.h"

#include "commandlineoptions.h"
#include "commandlineparser.h"
#include "globals.h"
#include "messageboxbuttons.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QMetaEnum>

QHash<QString, QString> OptionValues::userArguments(const QStringList &positionalArguments)
{
    QHash<QString, QString> values;
    for (const QString &argument : positionalArguments) {
        // Only the first equals sign separates, so "a=b=c" gives key "a" with value "b=c", and
        // "a=" gives "a" with an empty value. A word without one, such as a console command, is no
        // user argument.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        values.insert(argument.left(equals), argument.mid(equals + 1));
    }
    return values;
}

QStringList OptionValues::repositories(const QString &list)
{
    const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries)
        qCDebug(Tessel::lcInstallerInstallLog) << "Adding custom repository:" << CommandLineParser::maskSecrets(entry);
    return entries;
}

QString OptionValues::setMessageBoxAutomaticAnswers(const QStringList &list, const MessageBoxAnswerStore &store)
{
    for (const QString &entry : list) {
        const QStringList parts = entry.split(QLatin1Char('='));
        if (parts.size() < 2) {
            return QCoreApplication::translate("QObject", "Incorrect arguments for %1")
                .arg(CommandLineOptions::scMessageAutomaticAnswerLong);
        }
        const QString buttonName = QLatin1String("QMessageBox::") + parts.at(1);
        bool found = false;
        // The lookup takes the qualified name: "id=Yes" is searched as "QMessageBox::Yes". The
        // separate flag reports failure, since the number alone could not.
        const int button = Tessel::MessageBoxButtons::keyToValue(buttonName.toLocal8Bit(), &found);
        if (!found)
            return QCoreApplication::translate("QObject", "Invalid button value %1 ").arg(buttonName);
        store(parts.at(0), button);
    }
    return QString();
}

QList<QPair<QString, QString>> OptionValues::fileDialogAutomaticAnswers(const QString &value)
{
    QList<QPair<QString, QString>> answers;
    const QStringList entries = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        const QStringList parts = entry.split(QLatin1Char('='));
        if (parts.size() < 2)
            continue;
        answers.append(qMakePair(parts.at(0), parts.at(1)));
    }
    return answers;
}

QString OptionValues::controlScript(const CommandLineParser &parser, const QString &configuredControlScript)
{
    if (parser.isSet(CommandLineOptions::scScriptLong)) {
        const QString script = parser.value(CommandLineOptions::scScriptLong);
        if (!QFileInfo::exists(script))
            qCDebug(Tessel::lcInstallerInstallLog) << "Script file does not exist.";
        return script;
    }
    // The configured name is relative to the installer-config folder of the registered metadata,
    // hence the resource prefix.
    if (!configuredControlScript.isEmpty())
        return QLatin1String(":/metadata/installer-config/") + configuredControlScript;
    return QString();
}
