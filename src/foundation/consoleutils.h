#ifndef TESSEL_CONSOLEUTILS_H
#define TESSEL_CONSOLEUTILS_H

#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
struct QMetaObject;
QT_END_NAMESPACE

namespace Tessel {

// Strings that a package directory name must not contain.
extern const QStringList scReservedCharsInComponentName;

// Asks on the console for a user name and a password; the password is read
// with terminal echo switched off.
void askForCredentials(QString *user, QString *password, const QString &userTitle,
    const QString &passwordTitle);

// Splits a comma-separated list: the separator is a comma and at most one
// blank after it; empty entries are dropped.
QStringList splitCommaList(const QString &value);

QString htmlToString(const QString &html);
// Text escaped for rich text (&quot;, &amp;, &#39;…) as plain text; tags and line breaks stay.
QString unescapeHtml(const QString &escaped);
QString enumToString(const QMetaObject &metaObject, const char *enumName, int value);
bool containsReservedCharacters(QString *errorMessage, const QStringList &names);

} // namespace Tessel

#endif // TESSEL_CONSOLEUTILS_H
