#include "ToolFixtures.h"
#include "service/frmCalibrateXYPosition.h"

#include <QTimer>

namespace servicetest {
namespace {

class XYCalibration : public ToolTest {};

} // namespace
} // namespace servicetest
