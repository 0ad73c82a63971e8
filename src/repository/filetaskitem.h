#ifndef TESSEL_FILETASKITEM_H
#define TESSEL_FILETASKITEM_H

#include "abstracttaskdata.h"

#include <QtCore/QMetaType>
#include <QtCore/QString>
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
};

} // namespace Tessel

Q_DECLARE_METATYPE(Tessel::FileTaskItem)
// The Authenticator role holds one.
Q_DECLARE_METATYPE(QAuthenticator)

#endif // TESSEL_FILETASKITEM_H
