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

    enum class Start {
        Ready,
        NotStarted, // refused, not to be found, or ended of its own before it was ready
        Lost        // it ran, but was killed or stopped, or not ready in time
    };
    // Starts program and waits, processing events, until it writes the line
    // readyLine on its standard output; input goes to its standard input, so
    // that nothing secret needs to be on a command line. With elevate, the
    // program gets administrator rights: directly when they are held already,
    // else through the launcher and, when that is missing or has no agent to ask
    // the user, through "sudo -n". Once the program runs (the launcher may first
    // wait for the user as long as the user takes), it has readyTimeoutMs.
    static Start startAndWaitUntilReady(QWidget *parent, const QString &program,
        const QStringList &arguments, const QByteArray &input, const QByteArray &readyLine,
        bool elevate, int readyTimeoutMs);
};

// Places an alias of target at aliasPath; throws Tessel::Error on failure.
void mkalias(const QString &target, const QString &aliasPath);

// Test seam, not a user setting: the program that asks for the rights and then
// runs the given program ("/usr/bin/pkexec"). Set it before any execute call.
void setAdminAuthorizationLauncher(const QString &launcher);
// Test seam as well: the sudo program tried after the launcher ("/usr/bin/sudo").
void setAdminAuthorizationSudo(const QString &sudo);

} // namespace Tessel

#endif // TESSEL_ADMINAUTHORIZATION_H
