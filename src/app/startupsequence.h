#ifndef STARTUPSEQUENCE_H
#define STARTUPSEQUENCE_H

#include "commandlineparser.h"
#include "metaresources.h"
#include "runoncechecker.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

namespace Tessel {
class PackageManagerCore;
}

// What the application object of every run owns, and the start-up sequence that both front
// ends run before any other work. Needs the toolkit's application object to exist.
class StartupSequence
{
    Q_DISABLE_COPY(StartupSequence)

public:
    // Binds the single-instance checker (nothing is created on disk yet) and parses the
    // program's arguments leniently. The raw arguments tell which ones were not valid text.
    StartupSequence(int argc, char **argv);
    // The engine goes first, then the metadata resources and the single-instance lock.
    ~StartupSequence();

    // Reads the payload, constructs the engine and hands it every option. False with a
    // translated refusal in errorMessage; payload errors are thrown as Tessel::Error.
    bool init(QString &errorMessage);

    // Whether the command line asks for a console run.
    bool isCommandLineRun() const;
    QString controlScript() const;

    Tessel::PackageManagerCore *packageManagerCore() const { return m_core.get(); }
    const CommandLineParser &parser() const { return m_parser; }

    // An exception that escaped event delivery: a run in progress fails and rolls back where
    // its flow allows; without a run the program ends with the fatal message.
    void eventDispatchFailed(const QByteArray &what);

private:
    QString untrustedOwnFilesRefusal(const QString &dataFile) const;
    QString runAgain() const;
    bool applyRepositoryOptions(QString &errorMessage);
    bool applyConsoleAnswers(QString &errorMessage);

    MetaResources m_metaResources;
    RunOnceChecker m_runCheck;
    std::unique_ptr<Tessel::PackageManagerCore> m_core;
    CommandLineParser m_parser;
    // The decoded forms of the arguments whose bytes are not valid in the local encoding.
    QStringList m_undecodable;
};

#endif // STARTUPSEQUENCE_H
