#include "app/qt/device_helper_notice.h"

#include <QTimer>

#include "app/device_helper_text.h"
#include "app/window_texts.h"

namespace corvane {

DeviceHelperNotice::DeviceHelperNotice(DeviceHelperConnection& connection, WindowControls& window)
    : connection_(connection), window_(window) {
  // A loss is noticed inside a device request, in the middle of the flow: the box waits for the
  // event loop rather than opening under a request.
  connection_.set_loss_observer([this] { ShowSoon(); });
}

DeviceHelperNotice::~DeviceHelperNotice() { connection_.set_loss_observer(nullptr); }

void DeviceHelperNotice::Start() {
  if (!connection_.running()) ShowSoon();
}

void DeviceHelperNotice::ShowSoon() {
  const std::string text = DeviceHelperFailureText(connection_.failure());
  if (text.empty()) return;
  QTimer::singleShot(0, &context_,
                     [this, text] { window_.ShowWarningBox(text, kDeviceHelperCaption); });
}

}  // namespace corvane
