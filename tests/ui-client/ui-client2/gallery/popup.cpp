#include "tests/ui-client/ui-client2/gallery/popup.h"

#include <QVBoxLayout>

#include "ui-client/ui-client2/style/scaled.h"

#include "ui-client/ui-client2/popup/main-status-widget.h"

namespace {

std::unique_ptr<QWidget> StatusBlocks()
{
    auto column = std::make_unique<QWidget>();
    column->setStyleSheet("background-color: white;");
    auto* layout = new QVBoxLayout(column.get());
    const auto add = [&](void (*state)(MainStatusWidget&)) {
        auto* block = new MainStatusWidget(column.get());
        block->setServerName("nas.example");
        block->setFixedWidth(style::Scaled(350));
        state(*block);
        layout->addWidget(block);
    };
    add([](MainStatusWidget& b) { b.setUpToDate(); });
    add([](MainStatusWidget& b) { b.setSyncing(3, 2500000.0); });
    add([](MainStatusWidget& b) { b.setPause(); });
    add([](MainStatusWidget& b) { b.setConnecting(); });
    add([](MainStatusWidget& b) {
        b.setError("The server refused the login");
        b.showEditConnection();
    });
    return column;
}

} // namespace

void AddPopup(GalleryPieces& pieces)
{
    pieces.emplace("popup-status", StatusBlocks);
}
