#include "ui-client/ui-client2/texts/str-table.h"

#include <QCoreApplication>
#include <algorithm>

// The catalogues' resource set, packed by rcc under the name "texts".
int qInitResources_texts();

namespace StrTable {

// Generated from strings.tsv (str-table-texts.cpp).
extern const char* const kEnglishTexts[NUM_STRING_IDS];
extern const char* const kKeys[NUM_STRING_IDS];

const char* stab[NUM_STRING_IDS];
const char* ktab[NUM_STRING_IDS];

namespace {

// The catalogues are in the resources as soon as the program is loaded,
// before start-up picks one: this file is linked wherever a text is shown.
[[maybe_unused]] const int kTextsRegistered = qInitResources_texts();

} // namespace

void InitStrTable()
{
    std::copy(std::begin(kEnglishTexts), std::end(kEnglishTexts), std::begin(stab));
    std::copy(std::begin(kKeys), std::end(kKeys), std::begin(ktab));
}

QString LoadStr(int id)
{
    QString text = QCoreApplication::translate("global", stab[id]);
    text.replace(QLatin1String("\\n"), QLatin1String("\n"));
    text.replace(QLatin1String("\\t"), QLatin1String("\t"));
    return text;
}

} // namespace StrTable
