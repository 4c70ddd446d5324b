// Windows: the candidate panel's window, driven by a plain view model the
// platform draws; screens; and text measurement.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/geometry.h"

namespace vanterol_frontend::platform {

enum class FontWeight { regular, semibold };

struct FontSpec {
  double size = 13;
  FontWeight weight = FontWeight::regular;
  bool monospacedDigits = false;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// Styling roles; the platform picks the actual colours.
enum class ColorRole {
  clear,
  label,
  secondaryLabel,
  tertiaryLabel,
  accent,
  accentTint,  // the accent colour at opacity 0.15
  white,
  systemRed,
  separator,
};

struct LabelModel {
  std::string text;
  FontSpec font;
  ColorRole color = ColorRole::label;
  // Drawn as attributed text whose first UTF-16 unit has its own colour.
  std::optional<ColorRole> firstUnitColor;
  bool attributed = false;
  ColorRole background = ColorRole::clear;
  double cornerRadius = 0;
  bool truncatesTail = true;
  bool singleLine = true;
  friend bool operator==(const LabelModel&, const LabelModel&) = default;
};

struct ChipModel {
  LabelModel output;
  std::optional<LabelModel> input;  // a second line under the output
  double lineSpacing = 1;
  friend bool operator==(const ChipModel&, const ChipModel&) = default;
};

struct RowModel {
  LabelModel number;
  LabelModel text;
  bool selected = false;
  ColorRole background = ColorRole::clear;
  double cornerRadius = 5;
  double width = 0;
  double height = 30;
  double numberWidth = 16;
  double spacing = 8;
  double inset = 8;
  friend bool operator==(const RowModel&, const RowModel&) = default;
};

// The chrome the panel builds once, then the content of every update.
struct PanelChrome {
  int material = 5;  // the menu material
  bool blendsBehindWindow = true;
  bool alwaysActive = true;
  double cornerRadius = 10;
  double borderWidth = 0.5;
  ColorRole borderColor = ColorRole::separator;
  double rootSpacing = 6;
  double rootTopInset = 8, rootBottomInset = 8, rootSideInset = 4;
  double segmentSpacing = 6, segmentSideInset = 8;
  double candidateSpacing = 2, candidateSideInset = 4;
};

struct PanelViewModel {
  std::vector<ChipModel> chips;
  bool segmentStripHidden = true;
  bool separatorHidden = true;
  double separatorWidth = 0;
  std::vector<RowModel> rows;
  friend bool operator==(const PanelViewModel&, const PanelViewModel&) = default;
};

struct PanelWindowSettings {
  Rect contentRect;
  std::uint64_t styleMask = 0;
  bool bufferedBacking = true;
  bool deferred = false;
  bool floatingPanel = true;
  int level = 0;
  bool opaque = false;
  ColorRole background = ColorRole::clear;
  bool hasShadow = true;
  bool ignoresMouseEvents = true;
  std::uint64_t collectionBehavior = 0;
  PanelChrome chrome;
};

// A non-activating floating panel.
class PanelWindow {
 public:
  virtual ~PanelWindow() = default;
  virtual void setContent(const PanelViewModel& model) = 0;
  virtual void setContentSize(Size size) = 0;
  virtual Rect frame() const = 0;
  virtual void setFrameOrigin(Point origin) = 0;
  virtual bool isVisible() const = 0;
  // Brings the panel forward without activating the application.
  virtual void orderFrontRegardless() = 0;
  virtual void orderOut() = 0;
};

struct Screen {
  Rect frame;
  Rect visibleFrame;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::unique_ptr<PanelWindow> makePanel(const PanelWindowSettings& settings) = 0;
  virtual std::vector<Screen> screens() const = 0;
  virtual std::optional<Screen> mainScreen() const = 0;
  // The typographic width of `text` in `font`.
  virtual double measureText(std::string_view text, const FontSpec& font) const = 0;
};

}  // namespace vanterol_frontend::platform
