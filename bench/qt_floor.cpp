// The least a Qt program pays to start: QtCore loaded, a QCoreApplication
// made, nothing else. The one-shot's floor among Qt programs.
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return 0;
}
