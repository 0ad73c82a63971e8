/*
 * Pairs a line edit with a list of existing folders, where the edit's text alone decides the name
 * that is stored.
 */
#ifndef TESSEL_STARTMENUDIRECTORYPAGE_H
#define TESSEL_STARTMENUDIRECTORYPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLineEdit;
class QListWidget;
class QListWidgetItem;
QT_END_NAMESPACE

namespace Tessel {

// The program-menu folder for the shortcuts, stored in "StartMenuDir".
class StartMenuDirectoryPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StartMenuDirectoryPage)

public:
    explicit StartMenuDirectoryPage(PackageManagerCore *core);

    QString startMenuDir() const;
    void setStartMenuDir(const QString &startMenuDir);

protected:
    void leaving() override;

private Q_SLOTS:
    void currentItemChanged(QListWidgetItem *current);

private:
    // The folder that leaving() puts before the chosen name, fixed in the constructor: the user's
    // own, or the shared one for all users.
    QString m_startMenuPath;
    QLineEdit *m_lineEdit = nullptr;
    QListWidget *m_listWidget = nullptr;
};

} // namespace Tessel

#endif // TESSEL_STARTMENUDIRECTORYPAGE_H
