#ifndef HELPERPROCESS_H
#define HELPERPROCESS_H

#include "protocol.h"

#include <QtCore/QDataStream>
#include <QtCore/QProcess>
#include <QtNetwork/QLocalSocket>

// A helper of the helper benchmarks: started from the product program with its
// key on standard input, and shut down through the protocol.
namespace HelperProcess {

inline bool startAndWait(QProcess &process, const QString &program, const QStringList &arguments,
    const QByteArray &input)
{
    process.start(program, arguments);
    if (!process.waitForStarted())
        return false;
    process.write(input);
    process.closeWriteChannel();
    QByteArray output;
    while (!output.contains("READY\n")) {
        if (!process.waitForReadyRead(30000))
            return false;
        output += process.readAllStandardOutput();
    }
    return true;
}

// The helper logs each command it has no handler for; the wire is measured, not the log.
// The benchmark's client sends no keep-alive, so the helper's idle end is put off.
inline bool start(QProcess &helper, const QString &pivra, const QString &socket, const QString &key)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String("QT_LOGGING_RULES"), QLatin1String("orvo.server.debug=false"));
    environment.insert(QLatin1String("ORVO_HELPER_IDLE_MS"), QLatin1String("3600000"));
    helper.setProcessEnvironment(environment);
    helper.setStandardErrorFile(QProcess::nullDevice());
    return startAndWait(helper, pivra, { QLatin1String("--start-server"),
        QLatin1String("PRODUCTION,") + socket + QLatin1String(",-") }, key.toUtf8() + '\n');
}

inline void shutdown(QProcess &helper, const QString &socket, const QString &key)
{
    QLocalSocket connection;
    connection.connectToServer(socket);
    connection.waitForConnected(5000);
    QByteArray keyData;
    QDataStream stream(&keyData, QIODevice::WriteOnly);
    stream << key;
    Tessel::sendPacket(&connection, Tessel::Protocol::Authorize, keyData);
    Tessel::sendPacket(&connection, Tessel::Protocol::Shutdown, QByteArray());
    connection.flush();
    connection.waitForDisconnected(5000);
    helper.waitForFinished(10000);
}

} // namespace HelperProcess

#endif // HELPERPROCESS_H
