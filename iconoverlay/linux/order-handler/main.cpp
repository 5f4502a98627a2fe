// order-handler <command> <argument>: sends one menu action to the desktop
// client's notice port and exits, without waiting for an answer. Its output
// goes nowhere when the extension starts it; the lines are for a person
// running it by hand.

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>

#include "iconoverlay/lib/order-request.h"
#include "lib/util/native-string.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::printf("usage: %s <command> <args>", argv[0]);
        return 0;
    }
    // A listener gone before we wrote must not end us before the line below.
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_ALL, "");
    ustring command;
    ustring argument;
    CodePageToNativeStr(argv[1], command);
    CodePageToNativeStr(argv[2], argument);
    const IconOverlay::UiPort port = IconOverlay::ReadUiPort(IconOverlay::getClientConfPath());
    const IconOverlay::OrderRequest request = IconOverlay::MakeOrderRequest(
        std::string(command.c_str(), command.length()), std::string(argument.c_str(), argument.length()));
    if (!request.send)
        return 0;
    // A path too long for a request is not cut short or sent in part.
    if (request.too_long || IconOverlay::SendOrderRequest(port, request.message) != 0) {
        std::printf("send fail with port %lld\n", port.configured);
        return -1;
    }
    return 0;
}
