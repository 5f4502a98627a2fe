#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/download-exchange.h"

// A download of the version the event database records, whatever the disk
// holds: a path whose local copy is missing or changed is brought back by
// a download handler, with the event rewritten into an ordinary server
// change of the recorded version. When that fails, the marked event and its
// record go back into the context, so that a retried or returned event is
// still a forced download and never passes for an echo.
class ForceDownloadHandler : public EventHandler {
public:
    int Handle() override;

    // The download's transport for a test; the connection's by default.
    void SetTransport(DownloadExchange::Transport transport) { this->transport = std::move(transport); }

protected:
    bool FilterEvent() override;

private:
    DownloadExchange::Transport transport;
};
