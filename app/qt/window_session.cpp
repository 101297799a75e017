#include "app/qt/window_session.h"

#include <QGuiApplication>

namespace corvane {

WindowSession::WindowSession(WindowDevices devices)
    : window_(LayoutScaleFor(QGuiApplication::primaryScreen()), std::move(devices.make_monitor)),
      backup_(devices.backup_folder),
      history_(std::move(devices.backup_folder)),
      flow_(window_, devices.transport, devices.os, devices.clock,
            std::move(devices.update_firmware)),
      events_(flow_, window_, window_) {
  flow_.set_configuration_backup(&backup_);
  flow_.set_update_history(&history_);
  flow_.set_pass_through_access(devices.access);
  flow_.set_power_source(devices.power);
  // The signals first: they are held from the earliest moment, and let go last.
  guards_.Add(stop_signals_);
  if (devices.interruption_guard != nullptr) guards_.Add(*devices.interruption_guard);
  stop_signals_.set_on_stop([this] { window_.close(); });
  flow_.set_interruption_guard(&guards_);
  window_.set_events(&events_);
}

WindowSession::~WindowSession() {
  // However the window goes (the end of the session, not only its close box), its timers and
  // notices stop first.
  events_.Stop();
  window_.set_events(nullptr);
}

}  // namespace corvane
