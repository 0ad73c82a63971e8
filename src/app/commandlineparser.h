#ifndef COMMANDLINEPARSER_H
#define COMMANDLINEPARSER_H

#include <QtCore/QCommandLineParser>

// The program's option table.
class CommandLineParser : public QCommandLineParser
{
public:
    CommandLineParser();
};

#endif // COMMANDLINEPARSER_H
