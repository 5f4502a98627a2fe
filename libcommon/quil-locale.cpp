/*
 * Chooses a translation catalogue and installs it. languageToInstall resolves "def" through the
 * system locale, which CodeForLocaleName maps to a code, and installCatalogue then loads that
 * code's resource. Only the system's choice falls back to "enu"; a stored code is passed on
 * unchecked.
 */
#include "libcommon/quil-locale.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocale>
#include <QTranslator>
#include <utility>

namespace QuilLocale {

namespace {

// Language part of a locale name to its catalogue's code.
constexpr std::pair<const char*, const char*> kLanguageCodes[] = {
    {"en", "enu"}, {"zh", "chs"}, {"ja", "jpn"}, {"de", "deu"}, {"ko", "krn"}, {"fr", "fra"}, {"it", "ita"},
    {"es", "esn"}, {"pt", "ptb"}, {"ru", "rus"}, {"da", "dan"}, {"no", "nor"}, {"nb", "nor"}, {"nn", "nor"},
    {"sv", "sve"}, {"nl", "nld"}, {"pl", "plk"}, {"hu", "hun"}, {"tr", "trk"}, {"cs", "csy"},
};

QString CodeForLocaleName(const QString& name)
{
    // Compared in lower case, as getDefaultLanguage passes the name. These regions must be tested
    // before the table, whose "zh" row would give "chs".
    if (name == QLatin1String("zh_tw") || name == QLatin1String("zh_hk") || name == QLatin1String("zh_mo")) {
        return QStringLiteral("cht");
    }
    // Other Portuguese locales, such as "pt_br", go on to the table and get "ptb".
    if (name == QLatin1String("pt") || name == QLatin1String("pt_pt")) {
        return QStringLiteral("ptg");
    }
    // "de_at" is cut to "de", which the table turns into "deu".
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    for (const auto& [part, code] : kLanguageCodes) {
        if (language == QLatin1String(part)) {
            return QString::fromLatin1(code);
        }
    }
    return QStringLiteral("enu");
}

} // namespace

QString getDefaultLanguage()
{
    const QString name = QLocale::system().name().toLower();
    QString code = CodeForLocaleName(name);
    // A mapped language may still lack a catalogue in the resources.
    if (!isLanguageInstalled(code)) {
        code = QStringLiteral("enu");
    }
    qDebug() << "system locale" << name << "language" << code;
    return code;
}

bool isLanguageInstalled(const QString& code)
{
    return QFile::exists(QStringLiteral(":/") + code + QStringLiteral(".qm"));
}

QString languageToInstall(const QString& choice)
{
    return choice == QLatin1String("def") ? getDefaultLanguage() : choice;
}

bool installCatalogue(QTranslator& translator, const QString& code)
{
    // An empty translator is turned away before it reaches the application.
    if (!translator.load(QStringLiteral(":/") + code + QStringLiteral(".qm")) || translator.isEmpty())
        return false;
    return QCoreApplication::installTranslator(&translator);
}

} // namespace QuilLocale
