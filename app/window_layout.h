#pragma once

// The window's fixed layout, the same for every front end: the client area, and each control in
// creation order (later controls of a kind lie above earlier ones; the list, the buttons and the
// progress bar lie above the pictures and labels) with its place at 96 dpi, whether it is shown
// at start, its text, font and colour. A front end builds its controls from this table and scales
// every number with LayoutScale; it keeps no layout numbers of its own.

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "app/window_texts.h"

namespace corvane {

inline constexpr int kClientWidth = 1500;
inline constexpr int kClientHeight = 966;

enum class ControlKind { kPicture, kLabel, kDropDownList, kButton, kProgressBar };

enum class Control {
  kBackgroundPicture,
  kAnimationPicture,
  kStatusText,
  kResultPicture,
  kSupportedProducts,
  kTechnicalSupport,
  kSupportTelephone,
  kSupportWeb,
  kSupportTicket,
  kDeviceList,
  kRefreshButton,
  kExitButton,
  kUpdateButton,
  kProgressBar,
};

// The desktop's colours that the window uses, by role; kGray is the fixed grey 128, 128, 128.
// The window's background is kButtonHighlight, its default text colour kMenuHighlight.
enum class ColorRole { kButtonHighlight, kMenuHighlight, kGray, kInactiveCaptionText, kWindowText };

enum class TextAlignment { kLeft, kCentre, kCentreBoth };

struct FontSpec {
  std::string_view family;  // a front end without it picks a plain sans-serif font
  int pixel_height = 0;     // the height of the letters at 96 dpi
  bool bold = false;
};

struct ControlLayout {
  Control control;
  ControlKind kind;
  int left, top, width, height;  // at 96 dpi, in the client area
  bool shown_at_start;
  std::string_view text;  // initial text; pictures and the status text start empty
  FontSpec font;
  ColorRole color;
  TextAlignment alignment;
  int tab_order;  // -1: not a tab stop
};

inline constexpr std::string_view kSansSerif = "MS Sans Serif";
// "Microsoft JhengHei" by its own name, as the hidden buttons ask for it.
inline constexpr std::string_view kButtonFontFamily = "\u5FAE\u8EDF\u6B63\u9ED1\u9AD4";

inline constexpr FontSpec kWindowFont{kSansSerif, 11};
inline constexpr FontSpec kStatusFont{kSansSerif, 21};
inline constexpr FontSpec kSupportFont{kSansSerif, 16};
inline constexpr FontSpec kSupportBoldFont{kSansSerif, 16, true};
inline constexpr FontSpec kButtonFont{kButtonFontFamily, 16};

// The status text alone shows the hand pointer over it, and its label keeps its size whatever
// its text.
inline constexpr std::array<ControlLayout, 14> kWindowLayout = {{
    {Control::kBackgroundPicture,
     ControlKind::kPicture,
     0,
     0,
     1500,
     603,
     true,
     {},
     kWindowFont,
     ColorRole::kMenuHighlight,
     TextAlignment::kLeft,
     -1},
    {Control::kAnimationPicture,
     ControlKind::kPicture,
     640,
     712,
     150,
     150,
     true,
     {},
     kWindowFont,
     ColorRole::kMenuHighlight,
     TextAlignment::kLeft,
     -1},
    {Control::kStatusText,
     ControlKind::kLabel,
     266,
     864,
     905,
     65,
     true,
     {},
     kStatusFont,
     ColorRole::kMenuHighlight,
     TextAlignment::kCentreBoth,
     -1},
    {Control::kResultPicture,
     ControlKind::kPicture,
     641,
     713,
     150,
     150,
     true,
     {},
     kWindowFont,
     ColorRole::kMenuHighlight,
     TextAlignment::kLeft,
     -1},
    {Control::kSupportedProducts, ControlKind::kLabel, 258, 609, 1015, 17, true,
     kSupportedProductsText, kWindowFont, ColorRole::kGray, TextAlignment::kCentre, -1},
    {Control::kTechnicalSupport, ControlKind::kLabel, 598, 928, 147, 33, true,
     kTechnicalSupportText, kSupportFont, ColorRole::kInactiveCaptionText, TextAlignment::kCentre,
     -1},
    {Control::kSupportTelephone, ControlKind::kLabel, 736, 928, 105, 33, true,
     kSupportTelephoneText, kSupportBoldFont, ColorRole::kInactiveCaptionText,
     TextAlignment::kCentre, -1},
    {Control::kSupportWeb, ControlKind::kLabel, 271, 928, 147, 33, true, kSupportWebText,
     kSupportFont, ColorRole::kInactiveCaptionText, TextAlignment::kCentre, -1},
    {Control::kSupportTicket, ControlKind::kLabel, 922, 928, 241, 33, true, kSupportTicketText,
     kSupportFont, ColorRole::kInactiveCaptionText, TextAlignment::kCentre, -1},
    {Control::kDeviceList, ControlKind::kDropDownList, 442, 633, 177, 22, false,
     kDeviceListInitialText, kWindowFont, ColorRole::kMenuHighlight, TextAlignment::kLeft, 0},
    {Control::kRefreshButton, ControlKind::kButton, 298, 659, 97, 25, false, kRefreshButtonText,
     kWindowFont, ColorRole::kMenuHighlight, TextAlignment::kCentre, 1},
    {Control::kExitButton, ControlKind::kButton, 306, 691, 80, 33, false, kExitButtonText,
     kButtonFont, ColorRole::kWindowText, TextAlignment::kCentre, 2},
    {Control::kUpdateButton, ControlKind::kButton, 306, 731, 80, 33, false, kUpdateButtonText,
     kButtonFont, ColorRole::kWindowText, TextAlignment::kCentre, 3},
    {Control::kProgressBar,
     ControlKind::kProgressBar,
     610,
     777,
     225,
     25,
     false,
     {},
     kWindowFont,
     ColorRole::kMenuHighlight,
     TextAlignment::kLeft,
     4},
}};

constexpr const ControlLayout& LayoutOf(Control control) {
  return kWindowLayout[static_cast<std::size_t>(control)];
}

// The factor by which every number of the layout is multiplied: the monitor's dpi over 96, made
// smaller where the window (client area plus the frame that the desktop draws around it, both in
// the monitor's pixels at that dpi) would not fit the desktop's work area, so that the whole
// layout shrinks alike and the status text stays readable and clickable. Never below
// kSmallestLayoutScale.
inline constexpr double kSmallestLayoutScale = 0.25;
inline double LayoutScale(int dpi, int work_width, int work_height, int frame_width,
                          int frame_height) {
  const double wanted = dpi / 96.0;
  const double fits = std::min(static_cast<double>(work_width - frame_width) / kClientWidth,
                               static_cast<double>(work_height - frame_height) / kClientHeight);
  return std::max(kSmallestLayoutScale, std::min(wanted, fits));
}

// A layout number at that scale, rounded to the nearest pixel.
inline int Scaled(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

}  // namespace corvane
