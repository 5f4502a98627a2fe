#pragma once

#include <QMessageBox>

// The product's name, the client's version and build and the maker's notice,
// with one OK. Modeless and without a parent.
class AboutWindow : public QMessageBox {
    Q_OBJECT
public:
    AboutWindow();
};
