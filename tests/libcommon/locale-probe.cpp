// Starts the language as driftvale-ui does and prints, tab-separated, the
// stored choice, the code installed and the "Cancel" button's text:
//   dv-locale-probe [ROOT]
// Qt reads the system locale once per process, so each locale is a run.
#include <QCoreApplication>
#include <QTranslator>
#include <cstdio>

#include "libcommon/language-settings.h"
#include "libcommon/quil-locale.h"
#include "ui-client/ui-client2/texts/str-table.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        CLanguageSettings::initializeFromRoot(QString::fromLocal8Bit(argv[1]));
    }
    const QString code = QuilLocale::languageToInstall(CLanguageSettings::getLanguage());
    QTranslator translator;
    QuilLocale::installCatalogue(translator, code);
    StrTable::InitStrTable();
    std::printf("%s\t%s\t%s\n", CLanguageSettings::getLanguage().toUtf8().constData(),
                code.toUtf8().constData(), StrTable::LoadStr(StrTable::btn_cancel).toUtf8().constData());
    return 0;
}
