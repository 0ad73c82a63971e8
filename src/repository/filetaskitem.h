#ifndef TESSEL_FILETASKITEM_H
#define TESSEL_FILETASKITEM_H

#include "abstracttaskdata.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QAuthenticator>

namespace Tessel {

// What to transfer: source, target and whatever the caller attaches by role.
class FileTaskItem : public AbstractTaskData
{
public:
    FileTaskItem() = default;
    FileTaskItem(const QString &source, const QString &target)
    {
        insert(SourceFile, source);
        insert(TargetFile, target);
    }
    ~FileTaskItem() override = default;

    QString source() const { return value(SourceFile).toString(); }
    QString target() const { return value(TargetFile).toString(); }
    // The source with the credentials of the Authenticator role as its user info:
    // what a credentials dialog offers as tried before.
    QUrl sourceWithCredentials() const;
};

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::FileTaskItem)
// The Authenticator role holds one.
Q_DECLARE_METATYPE(QAuthenticator)

inline QUrl Tessel::FileTaskItem::sourceWithCredentials() const
{
    QUrl url(source());
    const QAuthenticator authenticator = value(Authenticator).value<QAuthenticator>();
    url.setUserName(authenticator.user(), QUrl::DecodedMode);
    url.setPassword(authenticator.password(), QUrl::DecodedMode);
    return url;
}

#endif // TESSEL_FILETASKITEM_H
