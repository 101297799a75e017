/*
 * Builds the main window on the primary monitor and runs it until the message loop ends. The
 * window is joined to a MainWindowFlow whose transport is wrapped in SampleFirmwareGuard, with a
 * configuration backup and an update history kept in the user's state folder. RunMainWindow runs
 * the whole of it inside RunReportingUnexpected, whose message is shown in an error box. Locals
 * end in reverse order, so the events go first and the window last.
 */
#include "app/win32/main_window_program_win32.h"

#include <memory>

#include "app/configuration_backup_file.h"
#include "app/main_window_events.h"
#include "app/main_window_flow.h"
#include "app/state_folder.h"
#include "app/stop_signals.h"
#include "app/update_history.h"
#include "app/win32/desktop_area_win32.h"
#include "app/win32/main_window_win32.h"
#include "app/win32/utf16_win32.h"
#include "app/window_texts.h"
#include "device/unexpected_error.h"
#include "update/flash_programming.h"
#include "update/sample_firmware_guard.h"

namespace corvane::win32 {
namespace {

int Run(HINSTANCE instance, ScsiTransport& transport, DiscoveryOs& os, Clock& clock,
        PassThroughAccess* access, PowerSource* power) {
  const std::unique_ptr<MainWindow> window = MainWindow::Create(instance, PrimaryDesktopArea());
  if (!window) {
    ::MessageBoxW(nullptr, Utf16(kWindowNotCreatedText).c_str(), Utf16(kWindowCaption).c_str(),
                  MB_TASKMODAL | MB_ICONERROR);
    return 1;
  }
  // Every request of the flow goes through this wrapper rather than straight to `transport`.
  SampleFirmwareGuard guarded(transport);
  MainWindowFlow flow(*window, guarded, os, clock, UpdateFirmwareWithCarriedImages);
  FileConfigurationBackup backup(UserStateFolder());
  flow.set_configuration_backup(&backup);
  FileUpdateHistory history(UserStateFolder());
  flow.set_update_history(&history);
  flow.set_pass_through_access(access);
  flow.set_power_source(power);
  // The console's Ctrl+C and Ctrl+Break (a window started from a console has one), then the
  // session: held from the earliest moment, let go last. A request to end closes the window once
  // the update has its result.
  StopSignalGuard stop_signals("CorvaneUpdateTool");
  // Captured by reference: `window` is declared first, so it outlives the guard and its handler.
  stop_signals.set_on_stop([&window] { ::PostMessageW(window->handle(), WM_CLOSE, 0, 0); });
  // The console signals are added first, then the window's session guard.
  InterruptionGuards guards;
  guards.Add(stop_signals);
  guards.Add(window->session_guard());
  flow.set_interruption_guard(&guards);
  MainWindowEvents events(flow, *window, *window);
  // Set before Start, so that messages that arrive during the first scan already reach the event
  // rules.
  window->set_events(&events);

  events.Start();
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 on failure; both end the loop.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // Keyboard messages for the window's dialog navigation are handled there and are neither
    // translated nor dispatched.
    if (window->TakeKeyboardMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // Detached before `events` is destroyed, so that a message from the window's destruction cannot
  // reach it.
  window->set_events(nullptr);
  return 0;
}

}  // namespace

int RunMainWindow(HINSTANCE instance, ScsiTransport& transport, DiscoveryOs& os, Clock& clock,
                  PassThroughAccess* access, PowerSource* power) {
  return RunReportingUnexpected([&] { return Run(instance, transport, os, clock, access, power); },
                                [](std::string_view message) {
                                  ::MessageBoxW(nullptr, Utf16(message).c_str(),
                                                Utf16(kWindowCaption).c_str(),
                                                MB_TASKMODAL | MB_ICONERROR);
                                });
}

}  // namespace corvane::win32
