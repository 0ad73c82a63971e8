// The client side of the helper tests, run as an ordinary user:
//   raw <socket> <key>                 authorizes and holds the connection until input ends
//   elevate <answer> <launcher> <sudo> switches remote mode on as the installer does, then
//                                      shuts the helper down once a line arrives
//   --start-server ...                 becomes the real helper program beside this one
#include "adminauthorization.h"
#include "protocol.h"
#include "remoteclient.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QUuid>
#include <QtNetwork/QLocalSocket>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace Tessel;

static void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

static void waitForLine()
{
    char line[64];
    if (!std::fgets(line, sizeof(line), stdin))
        return;
}

static int raw(const QString &socketName, const QString &key)
{
    QLocalSocket socket;
    socket.connectToServer(socketName);
    if (!socket.waitForConnected(5000)) {
        say(QLatin1String("unreachable"));
        waitForLine();
        return 0;
    }
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream << key;
    sendPacket(&socket, Protocol::Authorize, data);
    socket.flush();
    QByteArray command;
    QByteArray reply;
    while (!receivePacket(&socket, &command, &reply)) {
        if (!socket.waitForReadyRead(5000)) {
            say(QLatin1String("closed"));
            waitForLine();
            return 0;
        }
    }
    bool accepted = false;
    QDataStream replyStream(reply);
    replyStream >> accepted;
    say(accepted ? QLatin1String("authorized") : QLatin1String("refused"));
    waitForLine();
    return 0;
}

static int elevate(const QString &answer, const QString &launcher, const QString &sudo)
{
    setAdminAuthorizationLauncher(launcher);
    setAdminAuthorizationSudo(sudo);
    const QString key = QUuid::createUuid().toString(QUuid::WithBraces);
    RemoteClient &client = RemoteClient::instance();
    client.init(QUuid::createUuid().toString(QUuid::WithBraces), key, Protocol::Production,
        Protocol::SuperUser);
    client.setAuthorizationFallbackDisabled(true);
    int questions = 0;
    client.setQuestionHandler([&](const QString &, const QString &, const QString &text, int, int) {
        ++questions;
        if (text.contains(key))
            say(QLatin1String("key shown"));
        return answer == QLatin1String("retry") ? int(RemoteClient::Retry) : int(RemoteClient::Abort);
    });
    say(QLatin1String("key ") + key);
    say(QLatin1String("socket ") + client.socketName());
    client.setActive(true);
    say(QStringLiteral("questions %1").arg(questions));
    say(client.isActive() ? QLatin1String("active") : QLatin1String("inactive"));
    if (client.isActive()) {
        waitForLine();
        client.shutdown();
        say(QLatin1String("stopped"));
    }
    client.destroy();
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--start-server") == 0) {
        const QByteArray self = QFile::encodeName(QFile::symLinkTarget(QLatin1String("/proc/self/exe")));
        const QByteArray helper = self.left(self.lastIndexOf('/') + 1) + "pivra";
        argv[0] = const_cast<char *>(helper.constData());
        ::execv(helper.constData(), argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("raw") && arguments.size() == 4)
        return raw(arguments.at(2), arguments.at(3));
    if (arguments.value(1) == QLatin1String("elevate") && arguments.size() == 5)
        return elevate(arguments.at(2), arguments.at(3), arguments.at(4));
    return 2;
}
