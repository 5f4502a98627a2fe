#pragma once

#include <QString>

class QTranslator;

// The language code (three lower-case letters, the base name of a
// catalogue in the "texts" resources) for the system's locale.
namespace QuilLocale {

// The system locale's name mapped to a code; "enu" when the language has
// no catalogue here. The locale name and the code go to Qt's debug output.
QString getDefaultLanguage();

// Whether the resources hold ":/<code>.qm".
bool isLanguageInstalled(const QString& code);

// The code whose catalogue start-up installs for the stored choice: the
// system's for "def", otherwise the stored code unchanged (a code without
// a catalogue then installs nothing and the texts stay English).
QString languageToInstall(const QString& choice);

// Loads the catalogue of code into translator and installs it in the
// application when it holds texts: English's has none, and installs
// nothing. The translator must outlive every text looked up.
bool installCatalogue(QTranslator& translator, const QString& code);

} // namespace QuilLocale
