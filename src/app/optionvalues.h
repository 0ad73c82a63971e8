#ifndef TESSEL_OPTIONVALUES_H
#define TESSEL_OPTIONVALUES_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QStringList>

#include <functional>

class CommandLineParser;

// The small structured values of the command line, turned into what the engine takes.
class OptionValues
{
public:
    // The key=value positional arguments; a later name replaces an earlier value.
    static QHash<QString, QString> userArguments(const QStringList &positionalArguments);

    // The repository texts of one option value, each logged (with its user info masked).
    static QStringList repositories(const QString &list);

    // Stores one automatic answer: a message-box identifier and a QMessageBox::StandardButton.
    using MessageBoxAnswerStore = std::function<void(const QString &identifier, int button)>;
    // The auto-answer entries; an empty result when all were stored, else the refusal for the
    // first bad entry (the entries before it stay stored).
    static QString setMessageBoxAutomaticAnswers(const QStringList &list, const MessageBoxAnswerStore &store);

    // The file-query value as (identifier, answer) pairs in order; entries without "=" are skipped.
    static QList<QPair<QString, QString>> fileDialogAutomaticAnswers(const QString &value);

    // The control script: the script option's value, else the configured script inside the
    // payload's metadata, else empty.
    static QString controlScript(const CommandLineParser &parser, const QString &configuredControlScript);
};

#endif // TESSEL_OPTIONVALUES_H
