#pragma once

// A protocol run on the simulator from the options editor's workbook: what
// the instrument sent in each run, read back by well and phase, and what the
// status line showed meanwhile.

#include "ProtocolFixture.h"
#include "excel/Application.h"
#include "excel/Range.h"

#include <map>

namespace runtest {

// A frame the instrument sent: its type and payload (up to ")").
struct SentFrame {
    std::string type;
    std::string payload;
};

class RunFixture : public PreparationTest {
protected:
    void SetUp() override {
        PreparationTest::SetUp();
        // Every text the status line showed: an info line takes the place
        // of the one before it.
        QAbstractItemModel* model = window->lstStatusLine->model();
        const auto record = [this, model](const QModelIndex& first, const QModelIndex& last) {
            for (int row = first.row(); row <= last.row(); ++row)
                shown << model->index(row, 0).data().toString();
        };
        QObject::connect(model, &QAbstractItemModel::dataChanged, window, record);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, window,
                         [model, record](const QModelIndex&, int first, int last) {
                             record(model->index(first, 0), model->index(last, 0));
                         });
        // The presence check's "Send status!" is answered before the run
        // goes on, as the instrument's one-second wait lets it be: the run
        // waits after the notice until the request has come, however slow
        // the machine.
        simulator.setCheckpointAwait('p', "B5p");
        // The protocol's shape as most cases want it: measured before the
        // injection and after it, counts only; wells A1, A2 and C12.
        selectOnly({0, 1, 2 * 12 + 11});
    }
    void TearDown() override {
        simulator.clearBreakpoints();
        PreparationTest::TearDown();
    }

    void run() {
        testsupport::ScriptedDialogs dialogs;
        window->JustOneProtocol();
    }

    // The frames the instrument sent in the runs of this test.
    std::vector<SentFrame> sent(const std::string& type, std::size_t run = 0) const {
        std::vector<SentFrame> result;
        const std::vector<sim::RunRecord> runs = simulator.runs();
        if (run >= runs.size())
            return result;
        for (const std::string& wire : runs[run].frames) {
            const std::size_t open = wire.find('(');
            if (open == std::string::npos || wire.size() < open + 4)
                continue;
            const std::string t = wire.substr(open + 2, 2);
            if (t != type)
                continue;
            const std::size_t close = wire.find(')', open);
            result.push_back({t, wire.substr(open + 4, close - open - 3)});
        }
        return result;
    }

    // The readings of a well as the instrument reported them, by tag and
    // sensor slot, each followed by ";".
    std::map<std::pair<int, int>, QString> reported(const QString& well,
                                                    std::size_t run = 0) const {
        std::map<std::pair<int, int>, QString> readings;
        for (const SentFrame& frame : sent("B4", run)) {
            const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
            if (r.well != well || r.tag == u'x' || !r.measurementsEnd)
                continue;
            readings[{r.tag.unicode() - 'A' + 1, r.sensor == u'P' ? 2 : 1}] +=
                r.measurements + u';';
        }
        return readings;
    }

    // The wells the instrument reported readings of (column 1-12), in order.
    QStringList reportedWells(std::size_t run = 0) const {
        QStringList wells;
        for (const SentFrame& frame : sent("B4", run)) {
            const auto r = modQlon::WellDataReport::Parse(QString::fromStdString(frame.payload));
            const std::optional<int> column = r.column();
            if (!r.measurementsEnd || r.tag == u'x' || !column || *column == 0)
                continue;
            if (wells.isEmpty() || wells.back() != r.well)
                wells << r.well;
        }
        return wells;
    }

    QVariant cell(const QString& address) const {
        return testsupport::Office().Range(address).Value();
    }
    QString cellText(const QString& address) const { return cell(address).toString(); }

    QString darkCurrents() const {
        QFile file(modQlon::DarkCurrentsFile.path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The status line's texts, one string.
    QString statusSeen() const { return shown.join(u'|'); }

    QStringList shown;
};

} // namespace runtest
