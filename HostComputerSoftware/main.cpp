#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow frmMain;
    frmMain.setObjectName("frmMain");
    frmMain.setWindowTitle("NIVALO");
    frmMain.show();
    return app.exec();
}
