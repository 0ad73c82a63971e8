#ifndef TESSEL_COMMANDLINEPARSER_H
#define TESSEL_COMMANDLINEPARSER_H

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <memory>

class CommandLineParserPrivate;

// The program's option table: the toolkit parser plus per-option context flags and an
// argument list for logging in which secret values are masked.
class CommandLineParser : public QCommandLineParser
{
    Q_DECLARE_TR_FUNCTIONS(CommandLineParser)
    Q_DISABLE_COPY(CommandLineParser)

public:
    enum OptionContextFlag {
        CommandLineOnly = 0x1,
        MaskedValue = 0x2
    };
    Q_DECLARE_FLAGS(OptionContextFlags, OptionContextFlag)

    CommandLineParser();
    ~CommandLineParser();

    bool addOptionWithContext(const QCommandLineOption &option, OptionContextFlags flags);
    OptionContextFlags optionContextFlags(const QString &option) const;

    // The process arguments for logging, masked as maskedArguments() does.
    QStringList arguments() const;
    QStringList maskedArguments(const QStringList &arguments) const;

    // One argument with URL user info and the values of password-like key=value pairs
    // replaced by "******".
    static QString maskSecrets(const QString &argument);

private:
    std::unique_ptr<CommandLineParserPrivate> d;
    QHash<QString, OptionContextFlags> m_optionContextFlagsNameHash;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CommandLineParser::OptionContextFlags)

namespace Tessel {

// The options of the list that are set, in list order, when two or more are set.
QStringList checkMutualOptions(const CommandLineParser &parser, const QStringList &options);

} // namespace Tessel

#endif // TESSEL_COMMANDLINEPARSER_H
