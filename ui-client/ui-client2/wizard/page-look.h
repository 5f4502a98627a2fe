#pragma once

#include <QString>

class QLabel;
class QWidget;
class QWizard;
class QWizardPage;

// What the task pages share of their look, in units of 96 DPI.
namespace wizardlook {

// A placed widget's height back in units of 96 DPI, for the next offset.
int unscaledHeight(const QWidget* w);
// The page's white title at (8, 18), 580 × 32, and its description under
// it, both wrapping; justify sets the description's alignment.
void placeTitle(QLabel* title, QLabel* description, bool justify);
// A page's explanation: text in the explanation's markup, scaled.
QString detailMarkup(const QString& text);
// The link that stands for one action or place, in the explanation's blue;
// both are escaped here (a folder's name may hold any character).
QString link(const QString& target, const QString& text);
// The wizard's background behind page: image, at its size in logical
// pixels.
void setBackground(QWizard* wizard, const QWizardPage* page, int image);

} // namespace wizardlook
