#pragma once

// The busy animation's frames: a counter that goes up by one before each frame picks LOADING1,
// LOADING2 or LOADING3 by its remainder modulo 3, so the first frame shown is LOADING2, then
// LOADING3, LOADING1, LOADING2 and so on. MainWindowEvents shows one frame at start and one at
// every expiry of the animation timer.

#include "app/window_controls.h"

namespace corvane {

class BusyAnimation {
 public:
  Picture NextFrame() {
    // Kept below 3, so that the order never skips a frame when a wider counter would wrap.
    counter_ = (counter_ + 1) % 3;
    switch (counter_) {
      case 0:
        return Picture::kLoading1;
      case 1:
        return Picture::kLoading2;
      default:
        return Picture::kLoading3;
    }
  }

 private:
  unsigned counter_ = 0;
};

}  // namespace corvane
