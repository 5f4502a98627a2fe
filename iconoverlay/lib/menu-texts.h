#pragma once

#include <string>

// The labels of the context submenu come from the catalogues of the text
// domain "nautilus_driftvale" under
// "~/.Driftvale/Driftvale.app/icon-overlay/current/locale". The domain is
// bound once per process and asked by name, so the file manager's own
// domain and locale stay as they are. Tooltips and the root are not
// translated.
namespace IconOverlay {

extern const char kTextDomain[];

// Binds the domain (UTF-8) on the first call; later calls do nothing.
void BindMenuCatalogue();
// The label in the user's language, or msgid itself.
std::string MenuText(const char* msgid);

} // namespace IconOverlay
