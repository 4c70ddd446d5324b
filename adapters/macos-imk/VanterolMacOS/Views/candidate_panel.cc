/*
 * Turns a render state into a view model of chips and rows, sizes the window to fit it and
 * positions that window by the caret. An update takes one page of entries, measures the width they
 * need, and only then builds the rows, which read that stored width. Placement works from the
 * window's current size, so an update has to come before showing for the panel to be placed by its
 * new content.
 */
#include "Views/candidate_panel.h"

#include <algorithm>
#include <cmath>

#include "Views/candidate_display_formatter.h"

namespace vanterol_frontend {

namespace {

using platform::ColorRole;
using platform::FontSpec;
using platform::FontWeight;

// Its size has to stay equal to the 15 used for chip output and row text below, or measured widths
// stop matching what is drawn.
constexpr FontSpec kMeasureFont{15, FontWeight::regular, false};
// Equals the chrome's default root spacing; the height sum in update relies on the two agreeing.
constexpr double kRootSpacing = 6;

platform::PanelWindowSettings windowSettings() {
  platform::PanelWindowSettings s;
  // A provisional size: update replaces it through setContentSize.
  s.contentRect = platform::makeRect(0, 0, 360, 120);
  s.styleMask = 128;  // non-activating, no title bar
  s.bufferedBacking = true;
  s.deferred = false;
  s.floatingPanel = true;
  s.level = 3;  // the floating level
  s.opaque = false;
  s.background = ColorRole::clear;
  s.hasShadow = true;
  s.ignoresMouseEvents = true;
  s.collectionBehavior = 257;  // all spaces, auxiliary beside full-screen windows
  return s;
}

}  // namespace

// Keeps a reference to the platform record, not a copy, so the record must outlive the panel.
CandidatePanel::CandidatePanel(const platform::Platform& platform)
    : platform_(platform), window_(platform.windows.makePanel(windowSettings())) {
  const std::string subsystem = platform.bundle.bundleIdentifier().value_or("");
  logger_ = platform.log.logger(subsystem, "panel");
  // The chrome is fixed in the settings; the content starts empty.
  model_.separatorWidth = panelWidth_ - 16;
  window_->setContent(model_);
}

// Serves both measuring and drawing, so decorations and hints count towards the width. Hints "ka"
// and "kha" in the flat surface append "  ka, kha".
std::string CandidatePanel::rowText(const MacosCandidateDisplayEntry& entry,
                                    MacosSurfaceMode mode) {
  std::string text = entry.fromModel ? "\u2726 " + entry.output : entry.output;
  if (mode == MacosSurfaceMode::flat) {
    text += "  ";
    if (entry.romanHints.empty()) {
      text += "\u2248";
    } else {
      for (std::size_t i = 0; i < entry.romanHints.size(); ++i) {
        if (i > 0) text += ", ";
        text += entry.romanHints[i];
      }
    }
  }
  return text;
}

void CandidatePanel::update(const MacosRenderState& state) {
  rebuildSegments(state.segments, state.surfaceMode);
  const std::uint64_t selection = state.selectedIndex.value_or(0);
  // Capped before the signed conversion: a huge index would otherwise turn negative and select the
  // first candidate instead of the last.
  const std::int64_t sel = selection > static_cast<std::uint64_t>(INT64_MAX)
                               ? INT64_MAX
                               : static_cast<std::int64_t>(selection);
  // With 23 candidates and selection 12, the page starts at 12 / 10 * 10 = 10, holds items 10 to
  // 19 and selects row 2.
  const auto page = CandidatePanelLayout::pageSlice(state.candidates, sel, pageSize);
  const auto metadata = CandidatePanelLayout::pageSlice(state.candidateDisplay, sel, pageSize);
  const auto entries = CandidateDisplayFormatter::displayEntries(page.rows, metadata.rows);

  // Must precede rebuildCandidates, whose rows take their width from panelWidth_.
  panelWidth_ = measuredPanelWidth(entries, state.segments, state.surfaceMode);
  model_.separatorWidth = panelWidth_ - 16;
  rebuildCandidates(entries, page.selected, state.surfaceMode);
  model_.segmentStripHidden = state.segments.empty();
  model_.separatorHidden = state.segments.empty();

  // An empty page still gets the height of one row. Three rows without segments need 8 + 8 + 90 +
  // 4 = 110; segments add 30 + 15 + 1 + 12 = 58, making 168.
  const double rows = static_cast<double>(std::max<std::size_t>(entries.size(), 1));
  double height = topInset + bottomInset + rows * rowHeight + (rows - 1) * candidateSpacing;
  if (!state.segments.empty()) height += rowHeight + romanRowHeight + 1 + 2 * kRootSpacing;
  window_->setContent(model_);
  window_->setContentSize({panelWidth_, height});
}

double CandidatePanel::measuredPanelWidth(const std::vector<MacosCandidateDisplayEntry>& entries,
                                          const std::vector<MacosSegmentEntry>& segments,
                                          MacosSurfaceMode mode) const {
  double widest = 0;
  for (const auto& entry : entries) {
    const double w = std::ceil(platform_.windows.measureText(rowText(entry, mode), kMeasureFont));
    // A text measuring 100.3 rounds up to 101 and asks for 141; the final 16 makes 157, which the
    // minimum raises to 180.
    widest = std::max(widest, w + 40);
  }
  if (!segments.empty()) {
    double chips = 0;
    for (const auto& segment : segments) {
      chips += std::ceil(platform_.windows.measureText(segment.output, kMeasureFont));
    }
    // The non-empty check above keeps size() - 1 from wrapping round. Three chips add 6 * 2 + 24 =
    // 36 to their texts.
    chips += 6 * static_cast<double>(segments.size() - 1) + 24;
    widest = std::max(widest, chips);
  }
  // Rows and separator later subtract the same 16 from the panel width.
  return std::max(std::min(widest + 16, maxPanelWidth), minPanelWidth);
}

void CandidatePanel::rebuildSegments(const std::vector<MacosSegmentEntry>& segments,
                                     MacosSurfaceMode mode) {
  model_.chips.clear();
  for (const auto& segment : segments) {
    model_.chips.push_back(makeChip(segment, mode == MacosSurfaceMode::phrase));
  }
}

platform::ChipModel CandidatePanel::makeChip(const MacosSegmentEntry& segment,
                                             bool asContext) const {
  platform::ChipModel chip;
  platform::LabelModel& out = chip.output;
  out.text = segment.output;
  out.font = {15, segment.focused ? FontWeight::semibold : FontWeight::regular, false};
  // Context outranks focus for colour and background, but not for weight: a focused chip in the
  // phrase surface is still semibold.
  out.color = asContext         ? ColorRole::secondaryLabel
              : segment.focused ? ColorRole::accent
                                : ColorRole::label;
  out.background = segment.focused && !asContext ? ColorRole::accentTint : ColorRole::clear;
  out.cornerRadius = 6;
  if (!segment.input.empty()) {
    platform::LabelModel in;
    in.text = segment.input;
    in.font = {11, FontWeight::regular, false};
    in.color = ColorRole::tertiaryLabel;
    chip.input = in;
  }
  return chip;
}

void CandidatePanel::rebuildCandidates(const std::vector<MacosCandidateDisplayEntry>& entries,
                                       std::size_t selectedRow, MacosSurfaceMode mode) {
  model_.rows.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The displayed number counts from 1, while the selection is compared from 0.
    model_.rows.push_back(makeCandidateRow(i + 1, entries[i], i == selectedRow, mode));
  }
}

platform::RowModel CandidatePanel::makeCandidateRow(std::size_t index,
                                                    const MacosCandidateDisplayEntry& entry,
                                                    bool selected, MacosSurfaceMode mode) const {
  platform::RowModel row;
  row.selected = selected;
  row.background = selected ? ColorRole::accent : ColorRole::clear;
  row.cornerRadius = 5;
  row.width = panelWidth_ - 16;
  row.height = rowHeight;

  // The tenth row of a full page has no number.
  row.number.text = index <= 9 ? std::to_string(index) : std::string();
  row.number.font = {12, FontWeight::regular, true};
  row.number.color = selected ? ColorRole::white : ColorRole::secondaryLabel;

  row.text.text = rowText(entry, mode);
  row.text.font = {15, selected ? FontWeight::semibold : FontWeight::regular, false};
  row.text.color = selected ? ColorRole::white : ColorRole::label;
  if (entry.fromModel) {
    row.text.attributed = true;
    // The first unit is the star that rowText puts before model candidates, a single UTF-16 unit,
    // so only the star turns red, even in a selected row.
    if (!entry.lexiconVerified) row.text.firstUnitColor = ColorRole::systemRed;
  }
  return row;
}

void CandidatePanel::show(const platform::Rect& caret) {
  std::optional<platform::Screen> screen;
  for (const auto& s : platform_.windows.screens()) {
    // Matched against the full frame, so a caret outside the visible area still finds its screen;
    // placement then uses the visible frame.
    if (s.frame.contains(caret.origin)) {
      screen = s;
      break;
    }
  }
  if (!screen) screen = platform_.windows.mainScreen();
  const platform::Rect area = screen ? screen->visibleFrame : caret;

  const platform::Size size = window_->frame().size;
  // Y grows upwards. With the caret spanning 100 to 120 and a panel 110 high, y is -16; if the
  // area starts at 0, the panel moves above the caret, to 126.
  double y = caret.minY() - 6 - size.height;
  if (area.minY() > y) y = caret.maxY() + 6;
  double x = caret.minX();
  // The far edge is applied last, so a panel larger than the area lines up with its right and top
  // edges.
  x = std::min(area.maxX() - size.width, std::max(x, area.minX()));
  y = std::min(area.maxY() - size.height, std::max(y, area.minY()));

  // Checked first so that the message is not built when nobody would receive it.
  if (logger_->isDefaultEnabled()) {
    logger_->logDefault("[DEBUG-macos-imk-runtime] caret=" + platform::describe(caret) +
                        " screen=" + platform::describe(area) +
                        " panel=" + platform::describe(size) +
                        " origin=" + platform::describe(platform::Point{x, y}));
  }
  window_->setFrameOrigin({x, y});
  // A visible panel is only moved, not ordered front again.
  if (!window_->isVisible()) window_->orderFrontRegardless();
}

void CandidatePanel::orderOut() { window_->orderOut(); }

}  // namespace vanterol_frontend
