/*
 * Builds a grid of clickable wells with buttons for rows, columns and the whole map, and keeps the
 * selection. The selection is held in the labels themselves, as Tag text that IsSelected reads and
 * SetSelected writes. A click on a well flips that one, while the buttons collect indexes and hand
 * them to toggleAll; both routes end in SetSelected, which also repaints.
 */
#include "protocols/WellMap.h"

#include "core/Common.h"
#include "protocols/ControlTag.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <vector>

namespace {

const QString ToolTip =
    QStringLiteral("To minimize measurement time, select only the wells you need to measure.");

// The style sheet is replaced as a whole, so the border has to be given again with each colour.
void paint(QLabel* label, const QColor& colour) {
    label->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid #808080;").arg(colour.name()));
}

} // namespace

// QLabel has no click signal of its own, so the left button's press serves as one; the event then
// goes on to the base class.
void WellLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit Clicked();
    QLabel::mousePressEvent(event);
}

WellMap::WellMap(QWidget* parent) : QGroupBox(parent) {
    setObjectName(QStringLiteral("fraSelectWells"));
    setToolTip(ToolTip);
    auto* outer = new QVBoxLayout(this);
    lblSelectWells = new QLabel(QStringLiteral("Select wells for measurement"), this);
    lblSelectWells->setObjectName(QStringLiteral("lblSelectWells"));
    outer->addWidget(lblSelectWells);

    // Grid row 0 and column 0 hold the buttons, so a well sits one row and one column further on:
    // row 0, column 0 is at cell 1, 1.
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    cmdAllCells = new QPushButton(QStringLiteral("All"), this);
    cmdAllCells->setObjectName(QStringLiteral("cmdAllCells"));
    grid->addWidget(cmdAllCells, 0, 0);
    connect(cmdAllCells, &QPushButton::clicked, this, &WellMap::cmdAllCells_Click);
    for (int column = 0; column < Columns; ++column) {
        auto* button = new QPushButton(QString::number(column + 1), this);
        button->setObjectName(QStringLiteral("cmdColumn%1").arg(column));
        button->setFixedSize(32, 24);
        grid->addWidget(button, 0, column + 1);
        // The column is captured by value; a reference to the loop variable would be dangling by
        // the time of the click.
        connect(button, &QPushButton::clicked, this, [this, column] { cmdColumn_Click(column); });
        cmdColumn[column] = button;
    }
    for (int row = 0; row < Rows; ++row) {
        // Rows are lettered from A, so row 2 shows C, while the columns are numbered from 1.
        auto* button = new QPushButton(QString(QChar(u'A' + row)), this);
        button->setObjectName(QStringLiteral("cmdRow%1").arg(row));
        button->setFixedSize(32, 24);
        grid->addWidget(button, row + 1, 0);
        connect(button, &QPushButton::clicked, this, [this, row] { cmdRow_Click(row); });
        cmdRow[row] = button;
    }
    cmdAllCells->setFixedSize(32, 24);
    for (int row = 0; row < Rows; ++row)
        for (int column = 0; column < Columns; ++column) {
            // The row and column handlers use the same index function, so the label stored under
            // this index is the one they will address.
            const int index = Common::WellIndex(static_cast<std::int16_t>(row),
                                                static_cast<std::int16_t>(column));
            auto* well = new WellLabel(this);
            well->setObjectName(QStringLiteral("lblWell%1").arg(index));
            well->setFixedSize(32, 24);
            // Only painted, with no WellColour property set yet; WellColour answers with the
            // unselected colour until SetSelected first runs.
            paint(well, UnselectedColour);
            grid->addWidget(well, row + 1, column + 1);
            connect(well, &WellLabel::Clicked, this, [this, index] { lblWell_Click(index); });
            lblWell[index] = well;
        }
    outer->addLayout(grid);

    auto* legend = new QHBoxLayout;
    shpSample = new QLabel(this);
    shpSample->setObjectName(QStringLiteral("shpSample"));
    shpSample->setFixedSize(32, 16);
    paint(shpSample, SelectedColour);
    lblSample = new QLabel(QStringLiteral("= selected"), this);
    lblSample->setObjectName(QStringLiteral("lblSample"));
    lblSample->setToolTip(ToolTip);
    legend->addWidget(shpSample);
    legend->addWidget(lblSample);
    legend->addStretch();
    outer->addLayout(legend);
}

bool WellMap::IsSelected(int index) const {
    // A Tag is read back as a Boolean: "True" (in any case) means selected.
    return TagOf(lblWell[index]).compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

// Tag, property and paint must change together: IsSelected reads the Tag, WellColour reads the
// property, and the operator sees the paint. Setting one alone would make them disagree.
void WellMap::SetSelected(int index, bool selected) {
    SetTag(lblWell[index], selected ? QStringLiteral("True") : QStringLiteral("False"));
    lblWell[index]->setProperty("WellColour", selected ? SelectedColour : UnselectedColour);
    paint(lblWell[index], selected ? SelectedColour : UnselectedColour);
}

QColor WellMap::WellColour(int index) const {
    const QVariant colour = lblWell[index]->property("WellColour");
    return colour.isValid() ? colour.value<QColor>() : UnselectedColour;
}

void WellMap::lblWell_Click(int index) {
    SetSelected(index, !IsSelected(index));
}

// Selects the whole group unless all of it is already selected, in which case it clears it. With
// two of three wells selected, the first press selects the third and a second press clears all
// three. The state has to be settled before the second loop starts, since that loop changes what
// IsSelected returns.
template <typename Indexes> void WellMap::toggleAll(const Indexes& indexes) {
    bool allSelected = true;
    for (int index : indexes)
        if (!IsSelected(index)) {
            allSelected = false;
            break;
        }
    for (int index : indexes)
        SetSelected(index, !allSelected);
}

void WellMap::cmdRow_Click(int row) {
    std::vector<int> wells;
    for (int column = 0; column < Columns; ++column)
        wells.push_back(
            Common::WellIndex(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)));
    toggleAll(wells);
}

void WellMap::cmdColumn_Click(int column) {
    std::vector<int> wells;
    for (int row = 0; row < Rows; ++row)
        wells.push_back(
            Common::WellIndex(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)));
    toggleAll(wells);
}

void WellMap::cmdAllCells_Click() {
    std::vector<int> wells;
    // Needs a label in each slot below Wells, because toggleAll uses every index without a check.
    for (int index = 0; index < Wells; ++index)
        wells.push_back(index);
    toggleAll(wells);
}
