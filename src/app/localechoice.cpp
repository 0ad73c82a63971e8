/*
 * Finds catalogues in the compiled-in resources, installs them as translators and returns the
 * matching locale. Configured names are loaded directly, while a given language or the user's
 * languages go through localeFound(), which installs as it tests. The search therefore has to stop
 * at the first success.
 */
#include "localechoice.h"

#include "globals.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTranslator>

#include <memory>

namespace {

const QLatin1String scOverrideFolder(":/translations_new");
const QLatin1String scFolder(":/translations");

bool loadCatalogue(QTranslator *translator, const QLocale &locale, const QString &fileName)
{
    const QLatin1String prefix("_");
    // Folder order outweighs exactness: for de_AT, a qt_de in the override folder wins over a
    // qt_de_AT in the other.
    return translator->load(locale, fileName, prefix, scOverrideFolder)
        || translator->load(locale, fileName, prefix, scFolder);
}

// Keeps a loaded translator alive as a child of owner and installs it.
void install(std::unique_ptr<QTranslator> translator, QObject *owner)
{
    translator->setParent(owner);
    // Qt asks the translator installed last first, so call order decides between catalogues
    // holding the same text.
    QCoreApplication::installTranslator(translator.release());
}

} // namespace

bool LocaleChoice::localeFound(const QLocale &locale, QObject *owner)
{
    auto toolkit = std::make_unique<QTranslator>();
    if (loadCatalogue(toolkit.get(), locale, QLatin1String("qt"))) {
        install(std::move(toolkit), owner);
    } else if (locale.language() != QLocale::English) {
        qCWarning(Tessel::lcDeveloperBuild) << "Could not load Qt translation for language"
                                            << QLocale::languageToString(locale.language());
        return false;
    }

    // A missing program catalogue is only logged; the locale still counts as found.
    auto program = std::make_unique<QTranslator>();
    if (loadCatalogue(program.get(), locale, QLatin1String("orvo"))) {
        install(std::move(program), owner);
    } else {
        qCWarning(Tessel::lcDeveloperBuild) << "Could not load Orvo translation for language"
                                            << QLocale::languageToString(locale.language());
    }
    return true;
}

QLocale LocaleChoice::chooseLocale(const QStringList &configuredTranslations, const QString &language,
    const QStringList &uiLanguages, QObject *owner)
{
    if (!configuredTranslations.isEmpty()) {
        for (const QString &name : configuredTranslations) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(name, scFolder))
                install(std::move(translator), owner);
        }
        // The first name alone sets the locale, even if its load failed: qt_de_AT gives de_AT.
        return QLocale(configuredTranslations.first().section(QLatin1Char('_'), 1));
    }

    if (!language.isNull()) {
        const QLocale locale(language);
        // A given language without a toolkit catalogue ends in English; uiLanguages is not tried.
        return localeFound(locale, owner) ? locale : QLocale(QLocale::English);
    }

    // English passes without a catalogue, so in the list en, de German is never reached.
    for (const QString &name : uiLanguages) {
        const QLocale locale(name);
        if (localeFound(locale, owner))
            return locale;
    }
    return QLocale(QLocale::English);
}
