#ifndef TESSEL_LOCALECHOICE_H
#define TESSEL_LOCALECHOICE_H

#include <QtCore/QLocale>
#include <QtCore/QStringList>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

// The language of a graphical run: which locale, and which compiled-in catalogues to install.
// Every translator is a child of the given owner (the application object) and lives as long.
class LocaleChoice
{
public:
    // True when the locale can be used; its toolkit catalogue, then the program's, are then
    // installed. False, with nothing installed, when the toolkit has no catalogue for it and
    // its language is not English.
    static bool localeFound(const QLocale &locale, QObject *owner);

    // The configured catalogues win; else the lang option (a null text when not given); else
    // the first usable of the user-interface languages. English when nothing fits.
    static QLocale chooseLocale(const QStringList &configuredTranslations, const QString &language,
        const QStringList &uiLanguages, QObject *owner);
};

#endif // TESSEL_LOCALECHOICE_H
