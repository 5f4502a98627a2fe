// A second X client: prints the CLIPBOARD text, a tab and the PRIMARY text.
#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QClipboard* clipboard = QGuiApplication::clipboard();
    std::printf("%s\t%s\n", clipboard->text(QClipboard::Clipboard).toUtf8().constData(),
                clipboard->text(QClipboard::Selection).toUtf8().constData());
    return 0;
}
