#ifndef TESSEL_TARGETDIRECTORYPAGE_H
#define TESSEL_TARGETDIRECTORYPAGE_H

#include "packagemanagerpage.h"

#include <QtCore/QTimer>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
QT_END_NAMESPACE

namespace Tessel {

// Where the installer puts the product; the path is checked after a pause in
// typing and stored in "TargetDir" on leaving.
class TargetDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TargetDirectoryPage)

public:
    explicit TargetDirectoryPage(PackageManagerCore *core);

    QString targetDir() const;
    void setTargetDir(const QString &dirName);

    void initializePage() override;
    bool validatePage() override;
    bool isComplete() const override;

protected:
    void entering() override;
    void leaving() override;

private Q_SLOTS:
    void dirRequested();

private:
    QLabel *m_msgLabel = nullptr;
    QLineEdit *m_lineEdit = nullptr;
    QLabel *m_warningLabel = nullptr;
    QTimer m_textChangeTimer;
};

} // namespace Tessel

#endif // TESSEL_TARGETDIRECTORYPAGE_H
