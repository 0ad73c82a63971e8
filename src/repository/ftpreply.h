#ifndef TESSEL_FTPREPLY_H
#define TESSEL_FTPREPLY_H

#include "replybuffer.h"

#include <QtCore/QByteArray>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QNetworkReply>

#include <memory>

namespace Tessel {

class NetworkAccessManager;
struct FtpTransfer;

// A download over FTP that behaves like the toolkit's replies: readyRead,
// downloadProgress, errorOccurred and finished; credentials are asked for
// through the manager's authenticationRequired, proxy credentials through its
// proxyAuthenticationRequired; a "Range: bytes=N-" header resumes at N. The
// transfer runs on a thread of its own and hands over data in bounded blocks.
class FtpReply : public QNetworkReply
{
    Q_OBJECT
    Q_DISABLE_COPY(FtpReply)

public:
    FtpReply(const QNetworkRequest &request, NetworkAccessManager *manager);
    ~FtpReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private Q_SLOTS:
    void onTransferEvent();

private:
    void startTransfer();
    void finishWithError(NetworkError code, const QString &text);
    void finishTransfer();

    std::shared_ptr<FtpTransfer> m_transfer;
    ReplyBuffer m_buffer;
    qint64 m_resumeFrom = 0;
    qint64 m_received = 0;
    QString m_user;
    QString m_password;
    QNetworkProxy m_proxy;
    bool m_proxyCredentialsTried = false;
    bool m_done = false;
};

} // namespace Tessel

#endif // TESSEL_FTPREPLY_H
