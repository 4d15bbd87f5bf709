#pragma once

// The 96-well map with which the operator picks the wells to measure: one
// small label per well, a button per plate row and column and one for the
// whole plate, and a legend. The map is the frame `fraSelectWells` itself;
// the options editor and the wizard each hold one.
//
// A well's selection lives in its label: Tag "True" and light blue when
// selected, Tag "False" and light grey when not (the design colour; the
// labels start with an empty Tag until a load or the wizard fills the map).
// lblWell(k) is the well of Common::WellIndex k: row * 12 + column.

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <array>

// A well's label: a click toggles the well.
class WellLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void Clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class WellMap : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int Rows = 8;
    static constexpr int Columns = 12;
    static constexpr int Wells = Rows * Columns;
    static inline const QColor SelectedColour{112, 208, 255};
    static inline const QColor UnselectedColour{224, 224, 224};

    explicit WellMap(QWidget* parent = nullptr);

    QLabel* lblSelectWells;
    QPushButton* cmdAllCells;
    std::array<QPushButton*, Rows> cmdRow;
    std::array<QPushButton*, Columns> cmdColumn;
    std::array<WellLabel*, Wells> lblWell;
    QLabel* shpSample;
    QLabel* lblSample;

    // A well's selection as its Tag reads ("True" selected).
    bool IsSelected(int index) const;
    // Sets a well's Tag and colour together (the load and the wizard fill
    // the map this way).
    void SetSelected(int index, bool selected);
    // The background colour a well shows.
    QColor WellColour(int index) const;

    // The click handlers.
    void lblWell_Click(int index);
    void cmdRow_Click(int index);
    void cmdColumn_Click(int index);
    void cmdAllCells_Click();

private:
    // Selects all wells of the list unless all of them are selected already,
    // in which case it deselects them.
    template <typename Indexes> void toggleAll(const Indexes& indexes);
};
