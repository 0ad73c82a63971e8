#include "remoteserverconnection.h"

#include "globals.h"
#include "helperintervals.h"
#include "helperplatform.h"
#include "libarchivearchive.h"
#include "permissionsettings.h"
#include "protocol.h"
#include "remoteserverreply.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtCore/private/qfsfileengine_p.h>
#include <QtNetwork/QLocalSocket>

namespace Tessel {

// Compares without leaving the position of the first difference in the timing.
static bool sameKey(const QString &given, const QString &expected)
{
    if (given.size() != expected.size())
        return false;
    ushort difference = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= given.at(i).unicode() ^ expected.at(i).unicode();
    return difference == 0;
}

RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor,
        const QString &authorizationKey, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_authorizationKey(authorizationKey)
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

RemoteServerConnection::~RemoteServerConnection()
{
    m_archive.reset();
    m_engine.reset();
    m_process.reset();
}

void RemoteServerConnection::run()
{
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState,
            QIODevice::ReadWrite)) {
        return;
    }
    bool authorized = false;
    std::unique_ptr<PermissionSettings> settings;
    const QDeadlineTimer firstPacket(HelperIntervals::firstPacket());

    // Kept across requests, so that large requests reuse one buffer.
    QByteArray commandBytes;
    QByteArray data;
    while (socket.state() == QLocalSocket::ConnectedState) {
        bool tooLarge = false;
        const qint32 limit = authorized ? Protocol::MaxPacketSize
                                        : Protocol::MaxUnauthorizedPacketSize;
        if (!receivePacket(&socket, &commandBytes, &data, limit, &tooLarge)) {
            if (tooLarge) {
                qCDebug(lcServer) << "Packet too large, closing connection" << objectName();
                socket.close();
                break;
            }
            if (!authorized && firstPacket.hasExpired()) {
                qCDebug(lcServer) << "No authorization in time, closing connection" << objectName();
                socket.close();
                break;
            }
            socket.waitForReadyRead(250);
            QCoreApplication::processEvents();
            continue;
        }

        const QString command = QString::fromLatin1(commandBytes);
        QDataStream stream(data);
        RemoteServerReply reply(&socket);

        if (authorized && command == QLatin1String(Protocol::Shutdown)) {
            authorized = false;
            reply.send(true);
            socket.close();
            emit shutdownRequested();
            break;
        }
        if (command == QLatin1String(Protocol::Authorize)) {
            QString key;
            stream >> key;
            authorized = sameKey(key, m_authorizationKey);
            reply.send(authorized);
            if (!authorized) {
                socket.waitForBytesWritten(1000);
                socket.close();
                break;
            }
            HelperPlatform::Peer peer;
            if (HelperPlatform::peer(m_socketDescriptor, &peer))
                emit this->authorized(peer.pid);
            continue;
        }
        if (!authorized) {
            socket.close();
            qCDebug(lcServer) << "Authorization failed.";
            break;
        }

        if (command == QLatin1String(Protocol::Create)) {
            handleCreate(stream, settings);
        } else if (command == QLatin1String(Protocol::GetQProcessSignals)
            || command == QLatin1String(Protocol::GetAbstractArchiveSignals)) {
            // Without a signal queue of that kind the default reply answers.
        } else if (command.isEmpty()) {
            // Answered by the default reply alone.
        } else if (command.startsWith(QLatin1String(Protocol::QProcess))) {
            handleQProcess(&reply, command, stream);
        } else if (command.startsWith(QLatin1String(Protocol::QSettings))) {
            handleQSettings(&reply, command, stream, settings.get());
        } else if (command.startsWith(QLatin1String(Protocol::QAbstractFileEngine))) {
            handleQFSFileEngine(&reply, command, stream);
        } else if (command.startsWith(QLatin1String(Protocol::AbstractArchive))) {
            handleArchive(&reply, command, stream);
        } else {
            qCDebug(lcServer) << "Unknown command:" << command;
        }
    }
    settings.reset();
}

void RemoteServerConnection::handleCreate(QDataStream &data,
    std::unique_ptr<PermissionSettings> &settings)
{
    QString type;
    data >> type;
    if (type == QLatin1String(Protocol::QProcess)) {
        m_process = std::make_unique<QProcess>();
    } else if (type == QLatin1String(Protocol::QSettings)) {
        QVariant application, organization, scope, format, fileName;
        data >> application >> organization >> scope >> format >> fileName;
        const int formatNumber = format.toInt();
        const int scopeNumber = scope.toInt();
        // Only the formats every build has; an unregistered custom one has no reader.
        if ((formatNumber != QSettings::NativeFormat && formatNumber != QSettings::IniFormat)
            || (scopeNumber != QSettings::UserScope && scopeNumber != QSettings::SystemScope)) {
            qCDebug(lcServer) << "Unsupported settings format or scope for Create command:"
                << formatNumber << scopeNumber;
            return;
        }
        std::unique_ptr<PermissionSettings> created;
        if (!fileName.toString().isEmpty()) {
            created = std::make_unique<PermissionSettings>(fileName.toString(),
                QSettings::Format(formatNumber));
        } else {
            created = std::make_unique<PermissionSettings>(QSettings::Format(formatNumber),
                QSettings::Scope(scopeNumber), organization.toString(), application.toString());
        }
        settings = std::move(created);
    } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
        m_engine = std::make_unique<QFSFileEngine>();
    } else if (type == QLatin1String(Protocol::AbstractArchive)) {
        m_archive = std::make_unique<LibArchiveArchive>();
    } else {
        qCDebug(lcServer) << "Unknown type for Create command:" << type;
    }
}

void RemoteServerConnection::handleQProcess(RemoteServerReply *reply, const QString &command,
    QDataStream &data)
{
    Q_UNUSED(reply)
    Q_UNUSED(data)
    qCDebug(lcServer) << "Unknown QProcess command:" << command;
}

void RemoteServerConnection::handleQSettings(RemoteServerReply *reply, const QString &command,
    QDataStream &data, PermissionSettings *settings)
{
    Q_UNUSED(reply)
    Q_UNUSED(data)
    Q_UNUSED(settings)
    qCDebug(lcServer) << "Unknown QSettings command:" << command;
}

void RemoteServerConnection::handleQFSFileEngine(RemoteServerReply *reply, const QString &command,
    QDataStream &data)
{
    Q_UNUSED(reply)
    Q_UNUSED(data)
    qCDebug(lcServer) << "Unknown QAbstractFileEngine command:" << command;
}

void RemoteServerConnection::handleArchive(RemoteServerReply *reply, const QString &command,
    QDataStream &data)
{
    Q_UNUSED(reply)
    Q_UNUSED(data)
    qCDebug(lcServer) << "Unknown AbstractArchive command:" << command;
}

} // namespace Tessel
