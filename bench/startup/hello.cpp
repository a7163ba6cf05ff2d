// The baseline of the start-up bench: a Qt widgets program that shows one labelled window.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello"));
    label.resize(320, 200);
    label.show();
    return app.exec();
}
