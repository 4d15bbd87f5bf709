#pragma once

// The protocol options editor: the in-memory protocol of the next run. There
// is one window for as long as the program runs; the first code that touches
// it creates it (hidden), and it stays loaded between uses until the main
// window's File > Close or shutdown unloads it.
//
// What is here so far are the controls that the Excel layer and the run
// engine read: the data-storage pointer labels, whose captions are the
// sheet-and-cell addresses where the next data of each measurement group go,
// and the data-storage orientation.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <array>

class frmNewOptions : public QDialog {
    Q_OBJECT
public:
    // The one editor; created without being shown when it is not loaded.
    static frmNewOptions& Instance();
    static bool IsLoaded();
    // Discards the window and all its state; the next Instance() makes a new
    // one with the controls at their design values.
    static void Unload();

    // Data-storage pointers, one quartet per measurement group: the next
    // readings and times of the group's first and second measurement.
    QLabel* lblNextPreInjectionData1;
    QLabel* lblNextPreInjectionTime1;
    QLabel* lblNextPreInjectionData2;
    QLabel* lblNextPreInjectionTime2;
    QLabel* lblNextPostInjection1Data1;
    QLabel* lblNextPostInjection1Time1;
    QLabel* lblNextPostInjection1Data2;
    QLabel* lblNextPostInjection1Time2;
    QLabel* lblNextPostInjection2Data1;
    QLabel* lblNextPostInjection2Time1;
    QLabel* lblNextPostInjection2Data2;
    QLabel* lblNextPostInjection2Time2;

    // The workbook's data-storage orientation: "D" an 8 x 12 block, "H" one
    // row of 96 cells.
    QLineEdit* txtDataStorageOrientation;

    // The twelve pointer labels in the order above; their object names are
    // the workbook names they mirror with "lbl" in front.
    std::array<QLabel*, 12> DataStoragePointerLabels() const;

private:
    explicit frmNewOptions(QWidget* parent = nullptr);
};
