#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace dvtest {

// Offscreen Qt starts no URL handler of the desktop: what a widget asks the
// desktop to open is recorded here instead, for as long as this lives.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler("file"); }
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

} // namespace dvtest
