/*
 * Binds the submenu's message catalogue and looks labels up in it; BindMenuCatalogue has to run
 * before MenuText can find translations in that folder.
 */
#include "iconoverlay/lib/menu-texts.h"

#include <libintl.h>

#include <mutex>

#include "lib/util/home-dir.h"

namespace IconOverlay {

const char kTextDomain[] = "nautilus_driftvale";

void BindMenuCatalogue()
{
    static std::once_flag bound;
    std::call_once(bound, [] {
        ustring home;
        // Returning here still uses up the once flag, so an unknown home folder is not tried
        // again.
        if (GetCurrentUserHomePath(home) != 0)
            return;
        const std::string folder = std::string(home.c_str(), home.length()) +
                                   "/.Driftvale/Driftvale.app/icon-overlay/current/locale";
        bindtextdomain(kTextDomain, folder.c_str());
        bind_textdomain_codeset(kTextDomain, "UTF-8");
    });
}

std::string MenuText(const char* msgid)
{
    return dgettext(kTextDomain, msgid);
}

} // namespace IconOverlay
