#ifndef TESSEL_ADMINAUTHORIZATION_H
#define TESSEL_ADMINAUTHORIZATION_H

#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Tessel {

class AdminAuthorization
{
public:
    // Starts program with administrator rights after the system has asked the
    // user to authenticate; true when it was started. Does not wait for it.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments);
    static bool hasAdminRights();
};

// Places an alias of target at aliasPath; throws Tessel::Error on failure.
void mkalias(const QString &target, const QString &aliasPath);

// Test seam, not a user setting: the program that asks for the rights and then
// runs the given program ("/usr/bin/pkexec"). Set it before any execute call.
void setAdminAuthorizationLauncher(const QString &launcher);

} // namespace Tessel

#endif // TESSEL_ADMINAUTHORIZATION_H
